#pragma once
// Frame nodes for the stacking tests: a node with any number of channels, each an owned 16-bit
// plane with a weight plane (1 x 1 holding the exposure for a raw frame, or full size for a
// child stack), lent to the caller without copying and counted, so a test can check that every
// borrowed plane was given back.
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "base/Format.h"
#include "image/ImageHistogram.h"
#include "image/ImagePlane.h"
#include "workspace/ImageNode.h"

class CCombinationTestNode : public IImageNode {
public:
    explicit CCombinationTestNode(const CString& name, bool isCCD = false)
        : IImageNode(0), m_name(name), m_isCCD(isCCD) {}

    // Adds a channel of `kind` holding a copy of `plane` (its scale included) and weights of
    // one pixel (the exposure) or a copy of `weights`.
    void AddRawChannel(int kind, const CImagePlane16& plane, float exposure) {
        SChannel& channel = NewChannel(kind, plane);
        channel.weights.Allocate(CString("w"), 1, 1);
        channel.weights.pixels[0] = exposure;
        channel.info.exposure = int(exposure);
    }
    void AddStackChannel(int kind, const CImagePlane16& plane, const CImagePlaneFloat& weights) {
        SChannel& channel = NewChannel(kind, plane);
        CopyPlane(weights, channel.weights);
    }
    // A channel whose weight plane is `width` x `height` of ones.
    void AddChannelWithWeights(int kind, const CImagePlane16& plane, int width, int height) {
        SChannel& channel = NewChannel(kind, plane);
        channel.weights.Allocate(CString("w"), width, height);
        for (int64_t i = 0; i < channel.weights.GetPixelCount(); ++i)
            channel.weights.pixels[i] = 1.0f;
    }

    CString GetName() override { return m_name; }
    ImageNodeType GetNodeType() override { return typeFITSImage; }
    int GetChannelCount() override { return int(m_channels.size()); }
    void GetChannelInfo(int index, SChannelInfo& info) override { info = m_channels[size_t(index)]->info; }
    void GetChannelHistogram(int index, CImageHistogram& histogram) override {
        BuildHistogram(histogram, m_channels[size_t(index)]->plane);
    }
    void GetChannelImage(int index, CImagePlane16& plane) override {
        if (m_failRead) ThrowMessage(FormatString("%s cannot be read", m_name));
        ++m_imagesLent;
        ++m_imageRequests;
        Lend(m_channels[size_t(index)]->plane, plane);
    }
    void GetChannelWeights(int index, CImagePlaneFloat& plane) override {
        ++m_weightsLent;
        Lend(m_channels[size_t(index)]->weights, plane);
    }
    void ReleaseChannelImage(CImagePlane16& plane) override {
        --m_imagesLent;
        plane.Reset();
    }
    void ReleaseChannelWeights(CImagePlaneFloat& plane) override {
        --m_weightsLent;
        plane.Reset();
    }
    bool GetPropertyBool(const CString& name) override {
        if (name.EqualsNoCase("isCCDImage")) return m_isCCD;
        return IImageNode::GetPropertyBool(name);
    }

    int m_imagesLent = 0; // planes handed out and not given back
    int m_weightsLent = 0;
    int m_imageRequests = 0;
    bool m_failRead = false; // GetChannelImage throws, as for a frame whose file went away

private:
    struct SChannel {
        SChannelInfo info;
        CImagePlane16 plane;
        CImagePlaneFloat weights;
    };

    SChannel& NewChannel(int kind, const CImagePlane16& plane) {
        m_channels.push_back(std::make_unique<SChannel>());
        SChannel& channel = *m_channels.back();
        channel.info.kind = kind;
        CopyPlane(plane, channel.plane);
        channel.plane.id = CString("frame");
        return channel;
    }
    template <class T> static void Lend(const TImagePlane<T>& source, TImagePlane<T>& plane) {
        if (source.IsEmpty()) {
            plane.Reset();
            return;
        }
        plane.Adopt(source.id, source.width, source.height, source.pixels);
        plane.scaleX = source.scaleX;
        plane.scaleY = source.scaleY;
    }

    CString m_name;
    bool m_isCCD;
    std::vector<std::unique_ptr<SChannel>> m_channels;
};
