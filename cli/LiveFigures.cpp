#include "cli/LiveFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/NodeInfo.h"
#include "cli/RunSummary.h"
#include "image/ImageHistogram.h"
#include "image/ImagePlane.h"
#include "workspace/ImageNode.h"

namespace {

// Gives the plane back to the node however the measurement ends.
class CChannelImage {
public:
    CChannelImage(IImageNode& node, int index) : m_node(node) { m_node.GetChannelImage(index, m_plane); }
    ~CChannelImage() { m_node.ReleaseChannelImage(m_plane); }
    CChannelImage(const CChannelImage&) = delete;
    CChannelImage& operator=(const CChannelImage&) = delete;
    const CImagePlane16& Plane() const { return m_plane; }

private:
    IImageNode& m_node;
    CImagePlane16 m_plane;
};

} // namespace

double EstimateSignalToNoise(IImageNode& stack) {
    if (stack.GetChannelCount() <= 0) return 0.0;
    CChannelImage image(stack, 0);
    const CImagePlane16& plane = image.Plane();
    if (plane.IsEmpty()) return 0.0;
    // Every other pixel of every other row, counted by level: the medians below are exact and
    // cost a pass over the counts instead of sorting millions of samples after every frame.
    std::vector<int64_t> levels(65536, 0);
    int64_t samples = 0;
    for (int y = 0; y < plane.height; y += 2) {
        const uint16_t* row = plane.Row(y);
        for (int x = 0; x < plane.width; x += 2)
            if (row[x] != 0) ++levels[row[x]]; // 0: outside every frame
    }
    for (int64_t n : levels)
        samples += n;
    if (samples < 16) return 0.0;
    // The sky's noise: the standard deviation of the pixels within five median absolute
    // deviations of the median (stars clipped), which unlike the deviation itself is not
    // quantised to whole levels.
    const int median = HistogramLevelAt(levels, samples / 2);
    std::vector<int64_t> deviations(65536, 0);
    for (int v = 0; v < 65536; ++v)
        deviations[size_t(std::abs(v - median))] += levels[size_t(v)];
    const double limit = 5.0 * std::max(1.4826 * HistogramLevelAt(deviations, samples / 2), 1.0);
    // Integer sums: exact for any canvas.
    using Wide = unsigned __int128;
    Wide sum = 0, squares = 0;
    int64_t count = 0;
    for (int v = 0; v < 65536; ++v)
        if (levels[size_t(v)] != 0 && std::abs(v - median) <= limit) {
            sum += Wide(levels[size_t(v)]) * unsigned(v);
            squares += Wide(levels[size_t(v)]) * (uint64_t(v) * uint64_t(v));
            count += levels[size_t(v)];
        }
    if (count < 2) return 0.0;
    const double mean = double(sum) / double(count);
    const double variance = std::max(double(squares) / double(count) - mean * mean, 0.0);
    return variance > 0.0 ? mean / std::sqrt(variance) : 0.0;
}

std::string DescribeLiveFrame(IImageNode& stack, IImageNode* frame) {
    const OrderedJson node = NodeToJson(stack);
    const OrderedJson* record = nullptr;
    if (node.contains("frames") && !node["frames"].empty()) {
        record = &node["frames"].back();
        if (frame)
            for (const OrderedJson& r : node["frames"])
                if (r.value("id", 0) == frame->GetId()) record = &r;
    }
    std::string text = (frame ? frame->GetName() : stack.GetName()).Std() + ":";
    char part[160];
    if (record) {
        std::snprintf(part, sizeof part, " %d stars", record->value("stars", 0));
        text += part;
        // Figures the analysis could not measure are 0 and are not shown.
        const double fwhm =
            record->contains("fwhm") && (*record)["fwhm"].is_number() ? (*record)["fwhm"].get<double>() : 0.0;
        if (fwhm > 0.0) {
            std::snprintf(part, sizeof part, ", FWHM %.2f px", fwhm);
            text += part;
        }
        double background = record->contains("background") && (*record)["background"].is_number()
                                ? (*record)["background"].get<double>()
                                : 0.0;
        if (background <= 0.0) background = record->value("histogramPeak", 0.0);
        std::snprintf(part, sizeof part, ", background %.1f", background);
        text += part;
    }
    const OrderedJson summary = StackSummaryToJson(stack);
    for (const OrderedJson& left : summary["leftOut"])
        if (frame && left.value("id", 0) == frame->GetId())
            text += "; left out (" + left["reason"].get<std::string>() + ")";
    std::snprintf(part, sizeof part, "; stacked %d of %d, SNR %.1f", summary.value("stacked", 0),
                  summary.value("frames", 0), EstimateSignalToNoise(stack));
    text += part;
    return text;
}
