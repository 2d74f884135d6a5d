#pragma once
// CPlaneNode: a node kind for the display and export tests. Each channel has a kind and a plane
// of its own; GetChannelImage lends that plane's pixels (owns false, id "ch<i>") the way the
// image store lends buffers, and the node logs every borrow and return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "workspace/ImageNode.h"

class CPlaneNode : public IImageNode {
public:
    explicit CPlaneNode(NodeId id = 10) : IImageNode(id) {}
    ~CPlaneNode() override { EXPECT_EQ(m_lent, 0) << "planes still borrowed when the node dies"; }

    // Adds a channel whose plane is width x height pixels of `fill`.
    CPlaneNode& AddChannel(int kind, int width, int height, uint16_t fill = 0) {
        SChannel channel;
        channel.kind = kind;
        channel.plane.Allocate(CString(), width, height);
        for (int64_t i = 0; i < channel.plane.GetPixelCount(); ++i)
            channel.plane.pixels[i] = fill;
        m_channels.push_back(std::move(channel));
        return *this;
    }
    // The source pixels of a channel, for a test to fill.
    CImagePlane16& Source(int index) { return m_channels[size_t(index)].plane; }

    int GetChannelCount() override { return int(m_channels.size()); }
    void GetChannelInfo(int index, SChannelInfo& info) override {
        info.kind = m_channels[size_t(index)].kind;
        info.exposure = 60;
    }
    void GetChannelImage(int index, CImagePlane16& plane) override {
        if (index == m_failOnGet) ThrowMessage("channel not readable");
        const CImagePlane16& source = m_channels[size_t(index)].plane;
        plane.Adopt(CString(("ch" + std::to_string(index)).c_str()), source.width, source.height,
                    source.pixels);
        m_log.push_back("get " + std::to_string(index));
        ++m_lent;
    }
    void ReleaseChannelImage(CImagePlane16& plane) override {
        m_log.push_back("release " + std::string(plane.id.c_str()));
        plane.Reset();
        --m_lent;
    }
    ImageNodeType GetNodeType() override { return typeStack; }

    std::string Log() const {
        std::string text;
        for (const std::string& entry : m_log)
            text += (text.empty() ? "" : ", ") + entry;
        return text;
    }

    int m_failOnGet = -1; // channel whose borrow throws
    int m_lent = 0;

private:
    struct SChannel {
        int kind = channelNone;
        CImagePlane16 plane;
    };
    std::vector<SChannel> m_channels;
    std::vector<std::string> m_log;
};
