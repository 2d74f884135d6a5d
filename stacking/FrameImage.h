#pragma once
// CFrameImage: the working context of one frame during a stack's analysis and alignment. It
// borrows the frame node's channel 0 plane on first use, builds the plane's 512-bin histogram on
// first use, and gives the plane back to the node when it is destroyed (on every exit, an
// exception included) or released earlier.
//
// Threading: one CFrameImage belongs to one thread. Different frames may be worked on by
// different threads at once, as far as the node's GetChannelImage and ReleaseChannelImage allow
// that (frame nodes lend their planes through the image store, which serialises them).
#include "image/ImageHistogram.h"
#include "image/ImagePlane.h"

class IImageNode;

class CFrameImage {
public:
    explicit CFrameImage(IImageNode* node) : m_node(node) {}
    ~CFrameImage() { Release(); }
    CFrameImage(const CFrameImage&) = delete;
    CFrameImage& operator=(const CFrameImage&) = delete;

    IImageNode* GetNode() const { return m_node; }
    // The node's channel 0 plane, asked for again while it is empty. A node without channels
    // (or without a node) leaves it empty: width 0, height 0, scale 1.0 by 1.0.
    const CImagePlane16& GetPlane();
    // The plane's 512-bin histogram, built once the plane has pixels.
    const CImageHistogram& GetHistogram();
    // The frame's half extents in node units: (width x scale x / 2, height x scale y / 2).
    void GetCenter(float& centerX, float& centerY);
    // Gives a borrowed plane back to the node and frees the histogram bins.
    void Release();

private:
    IImageNode* m_node;
    CImagePlane16 m_plane;
    CImageHistogram m_histogram;
};
