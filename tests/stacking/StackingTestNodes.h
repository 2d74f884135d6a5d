#pragma once
// A frame node for the stacking tests: it lends one 16-bit plane it owns as its channel 0 (or
// has no channels), counts how often the plane is borrowed and given back, and can be told to
// throw when asked for its plane. Safe to use from several analysis threads at once.
#include <atomic>
#include <utility>

#include "base/Exception.h"
#include "tests/fixtures/StarField.h"
#include "workspace/ImageNode.h"

class CPlaneNode : public IImageNode {
public:
    CPlaneNode(NodeId id, const CString& name, CImagePlane16&& plane, int channels = 1)
        : IImageNode(id), m_name(name), m_plane(std::move(plane)), m_channels(channels) {}

    CString GetName() override { return m_name; }
    int GetChannelCount() override { return m_channels; }
    void GetChannelImage(int index, CImagePlane16& plane) override {
        ++m_gets;
        if (m_throwOnGet) throw CException(errorGeneral, CString("cannot read ") + m_name);
        if (index != 0 || index >= m_channels || m_plane.IsEmpty()) {
            plane.Reset();
            return;
        }
        plane.Adopt(m_plane.id, m_plane.width, m_plane.height, m_plane.pixels);
        plane.scaleX = m_scaleX;
        plane.scaleY = m_scaleY;
    }
    void ReleaseChannelImage(CImagePlane16& plane) override {
        ++m_releases;
        plane.Reset();
    }
    ImageNodeType GetNodeType() override { return typeFITSImage; }

    void SetScale(float x, float y) {
        m_scaleX = x;
        m_scaleY = y;
    }
    const CImagePlane16& GetOwnPlane() const { return m_plane; }

    std::atomic<int> m_gets{0};
    std::atomic<int> m_releases{0};
    bool m_throwOnGet = false;

private:
    CString m_name;
    CImagePlane16 m_plane;
    int m_channels;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
};

// A plane of `width` x `height` filled with `value`.
inline CImagePlane16 FlatPlane(int width, int height, uint16_t value) {
    CImagePlane16 plane;
    plane.Allocate("flat", width, height);
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
        plane.pixels[i] = value;
    return plane;
}
