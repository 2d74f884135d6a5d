/*
 * Copies the node's channel histograms at refresh and draws them as one-pixel columns with a
 * logarithmic height. RefreshValue prefers a luminance channel and otherwise stores red, green and
 * blue in that order; the mode it sets tells Paint how many histograms to expect.
 * HistogramColumnHeight maps bins to a column, and LayerColumn sorts the three colour heights into
 * layers that Paint stacks from the bottom.
 */
#include "ui/controls/HistogramControl.h"

#include <algorithm>
#include <cmath>

#include "ui/framework/DrawPrimitives.h"
#include "workspace/ImageNode.h"

namespace {

constexpr int kColumns = 256;
const SColor kFrame(145, 145, 145);
const SColor kWhite(255, 255, 255);

// One column from the bottom row up: white to the lowest height, then the mix of the two
// higher channels to the middle one, then the highest channel's colour.
struct SColumnLayers {
    int heights[3];    // lowest, middle, highest
    SColor colours[3]; // white, mixed, single
};

SColumnLayers LayerColumn(int red, int green, int blue) {
    const SColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255);
    SColumnLayers layers;
    layers.colours[0] = kWhite;
    // Each branch finds the lowest channel, whose height becomes the white part. Red 10, green 30,
    // blue 20 takes this one: white to 10, cyan to 20, green to 30. If it fails, red is above at
    // least one other channel, so comparing blue with green is enough to find the lowest.
    if (green >= red && blue >= red) {
        // Green and blue remain.
        layers.heights[0] = red;
        layers.colours[1] = SColor(0, 255, 255);
        layers.heights[1] = std::min(green, blue);
        layers.heights[2] = std::max(green, blue);
        layers.colours[2] = green >= blue ? kGreen : kBlue;
    } else if (blue < green) {
        // Red and green remain.
        layers.heights[0] = blue;
        layers.colours[1] = SColor(255, 255, 0);
        layers.heights[1] = std::min(red, green);
        layers.heights[2] = std::max(red, green);
        layers.colours[2] = red >= green ? kRed : kGreen;
    } else {
        // Red and blue remain.
        layers.heights[0] = green;
        layers.colours[1] = SColor(255, 0, 255);
        layers.heights[1] = std::min(red, blue);
        layers.heights[2] = std::max(red, blue);
        layers.colours[2] = red >= blue ? kRed : kBlue;
    }
    return layers;
}

} // namespace

int HistogramColumnHeight(const CImageHistogram& histogram, int column, int limit) {
    const int n = histogram.GetBinCount();
    if (!histogram.HasBins() || n <= 0) return 0;
    // Neighbouring columns share a bound, so over the 256 columns each bin is counted once. With
    // 65536 bins a column sums 256 of them; with 100 bins some columns hold none and stay at
    // height 0. The product is taken in 64 bits so that large bin counts do not overflow.
    const int first = int(int64_t(column) * n / kColumns);
    const int end = std::min(n, int(int64_t(column + 1) * n / kColumns));
    uint64_t e = 0;
    for (int bin = first; bin < end; ++bin)
        e += histogram.GetBin(bin);
    if (e == 0) return 0;
    // A count of 1 gives height 0 and 1000 gives 41. Zero has returned above, as it has no
    // logarithm.
    const int height = int(6.0 * std::log(double(e)));
    return std::clamp(height, 0, std::max(limit, 0));
}

void CHistogramControl::Bind(const CString& name, int) {
    m_property = name;
}

void CHistogramControl::RefreshValue() {
    m_histograms.clear();
    IImageNode* node = GetNode();
    if (!node) return;
    const int luminance = node->FindChannel(channelLuminance);
    if (luminance >= 0) {
        m_mode = histogramLuminance;
        m_histograms.emplace_back();
        node->GetChannelHistogram(luminance, m_histograms.back());
        return;
    }
    m_mode = histogramColour;
    for (int kind : {channelRed, channelGreen, channelBlue}) {
        // An entry is added even when the channel is missing, because Paint needs three and takes
        // them by position.
        m_histograms.emplace_back();
        const int channel = node->FindChannel(kind);
        if (channel >= 0) node->GetChannelHistogram(channel, m_histograms.back());
    }
}

void CHistogramControl::Paint(CDrawContext& dc, const SRect& r) {
    // 256 columns plus one frame pixel on each side, whatever the width of the rectangle.
    FrameRectColor(dc, SRect(r.left, r.top, r.left + 258, r.bottom), kFrame, 1);
    const int limit = r.bottom - r.top - 2;
    const int base = r.bottom - 1;
    for (int c = 0; c < kColumns; ++c) {
        const int x = r.left + c + 1;
        if (m_mode == histogramLuminance) {
            if (m_histograms.empty()) continue;
            const int h = HistogramColumnHeight(m_histograms[0], c, limit);
            FillRectColor(dc, SRect(x, base - h, x + 1, base), kWhite);
            continue;
        }
        if (m_histograms.size() < 3) continue;
        const SColumnLayers layers = LayerColumn(HistogramColumnHeight(m_histograms[0], c, limit),
                                                 HistogramColumnHeight(m_histograms[1], c, limit),
                                                 HistogramColumnHeight(m_histograms[2], c, limit));
        int below = 0;
        for (int layer = 0; layer < 3; ++layer) {
            const int h = layers.heights[layer];
            // A layer no higher than what is already drawn is skipped, so equal channels leave
            // only the white part.
            if (h > below) FillRectColor(dc, SRect(x, base - h, x + 1, base - below), layers.colours[layer]);
            below = std::max(below, h);
        }
    }
}
