#include "stacking/StackRejection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <omp.h>
#include <vector>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Parallel.h"

namespace {

constexpr int kMaxRounds = 5;
constexpr int kMinSamples = 3;
// Winsorized clipping: samples beyond 1.5 sigma of the median are pulled in to that bound,
// and the spread of the result, times 1.134 to undo the narrowing for normal noise, is the
// sigma of the clipping; repeated until it settles.
constexpr double kWinsorBound = 1.5;
constexpr double kWinsorCorrection = 1.134;
constexpr int kMaxWinsorRounds = 10;

// A run of the sorted samples: its median, mean and standard deviation (n - 1).
double MedianOf(const float* sorted, int count) {
    return count % 2 ? double(sorted[count / 2])
                     : (double(sorted[count / 2 - 1]) + double(sorted[count / 2])) * 0.5;
}

double DeviationOf(const float* sorted, int count) {
    if (count < 2) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += sorted[i];
    const double mean = sum / count;
    double squares = 0.0;
    for (int i = 0; i < count; ++i)
        squares += (sorted[i] - mean) * (sorted[i] - mean);
    return std::sqrt(squares / (count - 1));
}

double WinsorizedDeviation(const float* sorted, int count, double median, double sigma) {
    for (int round = 0; round < kMaxWinsorRounds && sigma > 0.0; ++round) {
        const double low = median - kWinsorBound * sigma, high = median + kWinsorBound * sigma;
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += std::clamp(double(sorted[i]), low, high);
        const double mean = sum / count;
        double squares = 0.0;
        for (int i = 0; i < count; ++i) {
            const double d = std::clamp(double(sorted[i]), low, high) - mean;
            squares += d * d;
        }
        const double next = kWinsorCorrection * std::sqrt(squares / (count - 1));
        const bool settled = std::fabs(next - sigma) <= 0.0005 * sigma;
        sigma = next;
        if (settled) break;
    }
    return sigma;
}

// Narrows [first, last) of the sorted samples round by round until a round rejects nothing,
// fewer than kMinSamples are left, or kMaxRounds have run.
void ClipSorted(const float* sorted, int& first, int& last, const SRejectionSettings& settings) {
    for (int round = 0; round < kMaxRounds && last - first >= kMinSamples; ++round) {
        const float* run = sorted + first;
        const int count = last - first;
        const double median = MedianOf(run, count);
        double sigma = DeviationOf(run, count);
        if (settings.method == rejectionWinsorized) sigma = WinsorizedDeviation(run, count, median, sigma);
        if (!(sigma > 0.0)) return;
        const double low = median - double(settings.kappaLow) * sigma;
        const double high = median + double(settings.kappaHigh) * sigma;
        int newFirst = first, newLast = last;
        while (newFirst < newLast && double(sorted[newFirst]) < low)
            ++newFirst;
        while (newLast > newFirst && double(sorted[newLast - 1]) > high)
            --newLast;
        if (newFirst == first && newLast == last) return;
        first = newFirst;
        last = newLast;
    }
}

// A view of rows inside a larger buffer as a float plane, for the kernels; the buffer stays
// its owner's.
class CPlaneView {
public:
    CPlaneView(float* pixels, int width, int height) {
        m_plane.width = width;
        m_plane.height = height;
        m_plane.pixels = pixels;
    }
    ~CPlaneView() { m_plane.pixels = nullptr; }
    CPlaneView(const CPlaneView&) = delete;
    CPlaneView& operator=(const CPlaneView&) = delete;
    CImagePlaneFloat& Plane() { return m_plane; }

private:
    CImagePlaneFloat m_plane;
};

struct SContribution {
    const SStackingFrame* frame = nullptr;
    int index = 0;
    bool asDrops = false;
};

} // namespace

const char* RejectionMethodName(int32_t method) {
    switch (method) {
    case rejectionSigma:
        return "sigma";
    case rejectionWinsorized:
        return "winsorized";
    case rejectionMedian:
        return "median";
    default:
        return "none";
    }
}

int32_t RejectionMethodFromName(const char* name) {
    for (int32_t method = 0; method < kRejectionMethodCount; ++method)
        if (CString(name).EqualsNoCase(RejectionMethodName(method))) return method;
    return -1;
}

SPixelResult CombinePixel(std::span<const SPixelSample> samples, const SRejectionSettings& settings,
                          float* sorted) {
    SPixelResult result;
    const int count = int(samples.size());
    if (count == 0) return result;
    if (settings.method == rejectionMedian && count >= kMinSamples) {
        for (int i = 0; i < count; ++i)
            sorted[i] = samples[size_t(i)].value;
        std::sort(sorted, sorted + count);
        for (const SPixelSample& sample : samples)
            result.weight += sample.weight;
        const float median = float(MedianOf(sorted, count));
        result.stacked = NormalizedSample(median, 1.0f);
        result.kept = count;
        return result;
    }
    float low = -INFINITY, high = INFINITY;
    if (settings.method != rejectionNone && settings.method != rejectionMedian && count >= kMinSamples) {
        for (int i = 0; i < count; ++i)
            sorted[i] = samples[size_t(i)].value;
        std::sort(sorted, sorted + count);
        int first = 0, last = count;
        ClipSorted(sorted, first, last, settings);
        low = sorted[first];
        high = sorted[last - 1];
    }
    // The kept samples add up in frame order, as the plain mean adds them.
    float sum = 0.0f, weight = 0.0f;
    for (const SPixelSample& sample : samples) {
        if (!(sample.value >= low && sample.value <= high)) continue;
        sum += sample.product;
        weight += sample.weight;
        ++result.kept;
    }
    result.stacked = NormalizedSample(sum, weight);
    result.weight = weight;
    return result;
}

int RejectionBandRows(int width, int height, int frames, int64_t budgetBytes) {
    if (width <= 0 || height <= 0) return 0;
    const int64_t rowBytes = int64_t(width) * std::max(frames, 1) * int64_t(2 * sizeof(float));
    const int64_t rows = budgetBytes / rowBytes;
    return int(std::clamp<int64_t>(rows, 1, height));
}

void StackChannelWithRejection(std::span<const SStackingFrame> frames, const SStackingChannel& channel,
                               const SStackOptions& options, const SStackPassState& state,
                               CImagePlaneFloat& stacked, CImagePlaneFloat& weights,
                               SChannelStackCounts& counts, int64_t budgetBytes) {
    counts = SChannelStackCounts();
    if (stacked.width != weights.width || stacked.height != weights.height)
        ThrowMessage("Image planes differ in size.");
    if (stacked.IsEmpty()) return;
    const int width = stacked.width, height = stacked.height;
    std::memset(stacked.pixels, 0, size_t(stacked.GetPixelCount()) * sizeof(float));
    std::memset(weights.pixels, 0, size_t(weights.GetPixelCount()) * sizeof(float));

    std::vector<SContribution> contributions;
    SStackOptions listing = options;
    listing.progress = nullptr;
    ForEachFrameChannel(frames, channel, listing, [&](const SStackingFrame& frame, int index, bool asDrops) {
        contributions.push_back(SContribution{&frame, index, asDrops});
    });
    const int frameCount = int(contributions.size());
    if (frameCount == 0) return;

    const int bandRows =
        RejectionBandRows(width, height, frameCount, budgetBytes > 0 ? budgetBytes : kRejectionSampleBudget);
    const int64_t bandPixels = int64_t(width) * bandRows;
    // Per frame: the band's products (value x weight) and weights, as the kernels accumulate
    // them into zeroed planes.
    std::vector<float> products, sampleWeights;
    try {
        products.resize(size_t(bandPixels) * size_t(frameCount));
        sampleWeights.resize(size_t(bandPixels) * size_t(frameCount));
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }

    const int threads = ParallelTeamSize(bandPixels);
    std::vector<SPixelSample> pixelSamples(size_t(threads) * size_t(frameCount));
    std::vector<float> scratch(size_t(threads) * size_t(frameCount));
    int64_t totalSamples = 0, totalRejected = 0;
    CImagePlane16 prepared;

    for (int bandTop = 0, band = 0; bandTop < height; bandTop += bandRows, ++band) {
        const int rows = std::min(bandRows, height - bandTop);
        std::fill(products.begin(), products.end(), 0.0f);
        std::fill(sampleWeights.begin(), sampleWeights.end(), 0.0f);
        const SCanvasRows canvasRows{bandTop, height};
        for (int step = 0; step < frameCount; ++step) {
            // Every other band walks the frames backwards, starting with those borrowed last.
            const int k = band % 2 ? frameCount - 1 - step : step;
            const SContribution& c = contributions[size_t(k)];
            if (options.progress)
                options.progress(FormatString("Stacking %s", c.frame->record->node->GetName()));
            CPlaneView sum(products.data() + size_t(k) * size_t(bandPixels), width, rows);
            CPlaneView weight(sampleWeights.data() + size_t(k) * size_t(bandPixels), width, rows);
            CFrameChannelSource source(*c.frame, channel, c.index, options, state, prepared);
            source.AddTo(sum.Plane(), weight.Plane(), c.asDrops, canvasRows);
        }

        int64_t bandSamples = 0, bandRejected = 0;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1) reduction(+ : bandSamples, bandRejected)
        for (int r = 0; r < rows; ++r) {
            const int thread = omp_get_thread_num();
            SPixelSample* gathered = pixelSamples.data() + size_t(thread) * size_t(frameCount);
            float* sorted = scratch.data() + size_t(thread) * size_t(frameCount);
            float* outStacked = stacked.Row(bandTop + r);
            float* outWeights = weights.Row(bandTop + r);
            for (int x = 0; x < width; ++x) {
                const int64_t at = int64_t(r) * width + x;
                int n = 0;
                for (int k = 0; k < frameCount; ++k) {
                    const size_t slot = size_t(k) * size_t(bandPixels) + size_t(at);
                    const float w = sampleWeights[slot];
                    if (!(w > 0.0f)) continue;
                    const float p = products[slot];
                    const float v = p / w;
                    // A sample made unusable by a corrupt brightness factor is no sample.
                    if (!std::isfinite(v)) continue;
                    gathered[n++] = SPixelSample{v, p, w};
                }
                const SPixelResult result = CombinePixel(std::span<const SPixelSample>(gathered, size_t(n)),
                                                         options.rejection, sorted);
                outStacked[x] = result.stacked;
                outWeights[x] = result.weight;
                bandSamples += n;
                bandRejected += n - result.kept;
            }
        }
        totalSamples += bandSamples;
        totalRejected += bandRejected;
    }
    counts.samples = totalSamples;
    counts.rejected = totalRejected;
}
