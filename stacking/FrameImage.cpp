#include "stacking/FrameImage.h"

#include "workspace/ImageNode.h"

const CImagePlane16& CFrameImage::GetPlane() {
    if (m_plane.IsEmpty() && m_node) {
        // A node may hand back a zero-sized plane that still points somewhere; forget it first
        // so the retry cannot leak or free pixels that belong to the node.
        if (m_plane.pixels) Release();
        m_node->GetChannelImage(0, m_plane);
    }
    return m_plane;
}

const CImageHistogram& CFrameImage::GetHistogram() {
    if (!m_histogram.HasBins()) BuildHistogram(m_histogram, GetPlane());
    return m_histogram;
}

void CFrameImage::GetCenter(float& centerX, float& centerY) {
    const CImagePlane16& plane = GetPlane();
    centerX = float(plane.width) * plane.scaleX / 2.0f;
    centerY = float(plane.height) * plane.scaleY / 2.0f;
}

void CFrameImage::Release() {
    if (m_plane.pixels) {
        if (m_node) m_node->ReleaseChannelImage(m_plane);
        // Pixels the node still leaves here are either its own (never freed by us) or a copy
        // it handed over (ours to free).
        if (m_plane.owns)
            m_plane.Free();
        else
            m_plane.Reset();
    }
    m_histogram.Clear();
}
