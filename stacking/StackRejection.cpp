#include "stacking/StackRejection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <omp.h>
#include <sys/mman.h>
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

// Sorts the samples' values into `sorted`. Up to kRankSortLimit values each go straight to
// their rank (the values below it, and equal ones of lower index), which has no branches to
// mispredict on noisy sky; more values are sorted by std::sort. Values are finite.
constexpr int kRankSortLimit = 64;

void SortValues(std::span<const SPixelSample> samples, float* sorted) {
    const int count = int(samples.size());
    if (count > kRankSortLimit) {
        for (int i = 0; i < count; ++i)
            sorted[i] = samples[size_t(i)].value;
        std::sort(sorted, sorted + count);
        return;
    }
    float values[kRankSortLimit];
    for (int i = 0; i < count; ++i)
        values[i] = samples[size_t(i)].value;
    for (int i = 0; i < count; ++i) {
        const float v = values[i];
        int rank = 0;
#pragma omp simd reduction(+ : rank)
        for (int j = 0; j < count; ++j)
            rank += int(values[j] < v) + int((values[j] == v) & (j < i));
        sorted[rank] = v;
    }
}

// Whether the first round of sigma clipping surely rejects nothing, found without sorting: the
// median must lie within kappaLow sigma above the lowest sample and kappaHigh sigma below the
// highest, and counting the samples on each side of those bounds shows it does. Pixels of plain
// sky (nearly all of them) pass, and their samples need no sorting. A small margin leaves the
// cases within rounding of a bound to the full clipping, so the result is the same either way.
bool SigmaKeepsAll(std::span<const SPixelSample> samples, const SRejectionSettings& settings) {
    const int count = int(samples.size());
    float lowest = samples[0].value, highest = samples[0].value;
    double sum = 0.0;
    for (const SPixelSample& sample : samples) {
        lowest = std::min(lowest, sample.value);
        highest = std::max(highest, sample.value);
        sum += sample.value;
    }
    if (lowest == highest) return true; // no spread: ClipSorted stops at once
    const double mean = sum / count;
    double squares = 0.0;
    for (const SPixelSample& sample : samples)
        squares += (sample.value - mean) * (sample.value - mean);
    const double sigma = std::sqrt(squares / (count - 1));
    const double margin = 1e-9 * (std::fabs(mean) + sigma * double(settings.kappaLow + settings.kappaHigh));
    const double medianAtMost = double(lowest) + double(settings.kappaLow) * sigma - margin;
    const double medianAtLeast = double(highest) - double(settings.kappaHigh) * sigma + margin;
    // The median is at most a bound when more than half the samples are, and at least one when
    // more than half are at least it (for an even count both middle samples then are).
    int below = 0, above = 0;
    for (const SPixelSample& sample : samples) {
        below += int(double(sample.value) <= medianAtMost);
        above += int(double(sample.value) >= medianAtLeast);
    }
    const int half = count / 2 + 1;
    return below >= half && above >= half;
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

// The band's sample buffer: anonymous memory that the system hands out zeroed, so the first band
// needs no clearing of up to a gigabyte. Zero() clears it again for the next band.
class CSampleBuffer {
public:
    explicit CSampleBuffer(size_t floats) : m_bytes(std::max<size_t>(floats, 1) * sizeof(float)) {
        void* memory = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) ThrowOutOfMemory();
        m_floats = static_cast<float*>(memory);
    }
    ~CSampleBuffer() { munmap(m_floats, m_bytes); }
    CSampleBuffer(const CSampleBuffer&) = delete;
    CSampleBuffer& operator=(const CSampleBuffer&) = delete;

    float* Get() const { return m_floats; }
    void Zero() { std::memset(m_floats, 0, m_bytes); }

private:
    size_t m_bytes;
    float* m_floats = nullptr;
};

struct SContribution {
    const SStackingFrame* frame = nullptr;
    int index = 0;
    bool asDrops = false;
};

// The samples of a band: frame k's product and weight of band pixel i at k x stride + i.
struct SBandSamples {
    const float* products;
    const float* weights;
    size_t stride;
    int frames;
};

struct SRowScratch {
    SPixelSample* gathered; // one per frame
    float* sorted;          // one per frame
    float* values;          // kCombineChunk per frame
};

// Pixels combined together: the statistics of a chunk are gathered frame by frame across its
// pixels, which the compiler turns into vector code, while each pixel still sums its own samples
// in frame order.
constexpr int kCombineChunk = 64;

// A sample is usable where the frame covered the pixel (weight above 0) and the value is finite
// (a corrupt brightness factor makes it not).
inline bool IsUsable(float weight, float value) {
    return (weight > 0.0f) & (value - value == 0.0f);
}

// Combines `count` pixels starting at band pixel `first`. Pixels that keep every sample (too few
// for the method, or plain sky that sigma clipping surely leaves alone, see SigmaKeepsAll) are
// finished here; the others go through CombinePixel one by one.
void CombineChunk(const SBandSamples& band, size_t first, int count, const SRejectionSettings& settings,
                  const SRowScratch& scratch, float* outStacked, float* outWeights, int64_t& samples,
                  int64_t& rejected) {
    int n[kCombineChunk] = {};
    float sum[kCombineChunk] = {}, sumProducts[kCombineChunk] = {}, sumWeights[kCombineChunk] = {};
    float lowest[kCombineChunk], highest[kCombineChunk], mean[kCombineChunk], squares[kCombineChunk] = {};
    for (int x = 0; x < kCombineChunk; ++x) {
        lowest[x] = INFINITY;
        highest[x] = -INFINITY;
    }
    // The chunk's values, frame by frame; NaN where a frame has no usable sample.
    float* const values = scratch.values;
    for (int k = 0; k < band.frames; ++k) {
        const float* p = band.products + size_t(k) * band.stride + first;
        const float* w = band.weights + size_t(k) * band.stride + first;
        float* v = values + size_t(k) * kCombineChunk;
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const float value = p[x] / w[x];
            const bool use = IsUsable(w[x], value);
            v[x] = use ? value : NAN;
            n[x] += int(use);
            sum[x] = use ? sum[x] + value : sum[x];
            lowest[x] = use ? std::min(lowest[x], value) : lowest[x];
            highest[x] = use ? std::max(highest[x], value) : highest[x];
            sumProducts[x] = use ? sumProducts[x] + p[x] : sumProducts[x];
            sumWeights[x] = use ? sumWeights[x] + w[x] : sumWeights[x];
        }
    }
    const bool sigma = settings.method == rejectionSigma;
    const bool clips = sigma || settings.method == rejectionWinsorized || settings.method == rejectionMedian;
    int below[kCombineChunk] = {}, above[kCombineChunk] = {};
    if (sigma) {
        float medianAtMost[kCombineChunk], medianAtLeast[kCombineChunk];
#pragma omp simd
        for (int x = 0; x < count; ++x)
            mean[x] = n[x] > 0 ? sum[x] / float(n[x]) : 0.0f;
        for (int k = 0; k < band.frames; ++k) {
            const float* v = values + size_t(k) * kCombineChunk;
#pragma omp simd
            for (int x = 0; x < count; ++x) {
                const float d = v[x] == v[x] ? v[x] - mean[x] : 0.0f;
                squares[x] += d * d;
            }
        }
        for (int x = 0; x < count; ++x) {
            const float deviation = n[x] > 1 ? std::sqrt(squares[x] / float(n[x] - 1)) : 0.0f;
            // A margin well beyond the rounding of these float sums leaves near cases to the
            // full clipping.
            const float margin =
                1e-4f * (std::fabs(mean[x]) + deviation * (settings.kappaLow + settings.kappaHigh)) + 1e-3f;
            medianAtMost[x] = lowest[x] + settings.kappaLow * deviation - margin;
            medianAtLeast[x] = highest[x] - settings.kappaHigh * deviation + margin;
        }
        for (int k = 0; k < band.frames; ++k) {
            const float* v = values + size_t(k) * kCombineChunk;
#pragma omp simd
            for (int x = 0; x < count; ++x) {
                // NaN compares false: unusable samples count on neither side.
                below[x] += int(v[x] <= medianAtMost[x]);
                above[x] += int(v[x] >= medianAtLeast[x]);
            }
        }
    }
    for (int x = 0; x < count; ++x) {
        samples += n[x];
        const int half = n[x] / 2 + 1;
        const bool keepsAll = !clips || n[x] < kMinSamples || lowest[x] == highest[x] ||
                              (sigma && below[x] >= half && above[x] >= half);
        if (keepsAll && settings.method != rejectionMedian) {
            outStacked[x] = NormalizedSample(sumProducts[x], sumWeights[x]);
            outWeights[x] = sumWeights[x];
            continue;
        }
        int gathered = 0;
        for (int k = 0; k < band.frames; ++k) {
            const size_t slot = size_t(k) * band.stride + first + size_t(x);
            const float v = values[size_t(k) * kCombineChunk + size_t(x)];
            if (v == v)
                scratch.gathered[gathered++] = SPixelSample{v, band.products[slot], band.weights[slot]};
        }
        const SPixelResult result = CombinePixel(
            std::span<const SPixelSample>(scratch.gathered, size_t(gathered)), settings, scratch.sorted);
        outStacked[x] = result.stacked;
        outWeights[x] = result.weight;
        rejected += gathered - result.kept;
    }
}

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
        SortValues(samples, sorted);
        for (const SPixelSample& sample : samples)
            result.weight += sample.weight;
        const float median = float(MedianOf(sorted, count));
        result.stacked = NormalizedSample(median, 1.0f);
        result.kept = count;
        return result;
    }
    float low = -INFINITY, high = INFINITY;
    const bool clips = settings.method == rejectionSigma || settings.method == rejectionWinsorized;
    if (clips && count >= kMinSamples &&
        !(settings.method == rejectionSigma && SigmaKeepsAll(samples, settings))) {
        SortValues(samples, sorted);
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
    // Zeroed when mapped, and again before every later band: the kernels add to them.
    const size_t sampleCount = size_t(bandPixels) * size_t(frameCount);
    CSampleBuffer productBuffer(sampleCount), weightBuffer(sampleCount);
    float* const products = productBuffer.Get();
    float* const sampleWeights = weightBuffer.Get();

    const int threads = ParallelTeamSize(bandPixels);
    std::vector<SPixelSample> pixelSamples(size_t(threads) * size_t(frameCount));
    std::vector<float> sortScratch(size_t(threads) * size_t(frameCount));
    std::vector<float> chunkValues(size_t(threads) * size_t(frameCount) * kCombineChunk);
    int64_t totalSamples = 0, totalRejected = 0;
    CImagePlane16 prepared;

    for (int bandTop = 0, band = 0; bandTop < height; bandTop += bandRows, ++band) {
        const int rows = std::min(bandRows, height - bandTop);
        if (band > 0) {
            productBuffer.Zero();
            weightBuffer.Zero();
        }
        const SCanvasRows canvasRows{bandTop, height};
        for (int step = 0; step < frameCount; ++step) {
            // Every other band walks the frames backwards, starting with those borrowed last.
            const int k = band % 2 ? frameCount - 1 - step : step;
            const SContribution& c = contributions[size_t(k)];
            if (options.progress)
                options.progress(FormatString("Stacking %s", c.frame->record->node->GetName()));
            CPlaneView sum(products + size_t(k) * size_t(bandPixels), width, rows);
            CPlaneView weight(sampleWeights + size_t(k) * size_t(bandPixels), width, rows);
            CFrameChannelSource source(*c.frame, channel, c.index, options, state, prepared);
            source.AddTo(sum.Plane(), weight.Plane(), c.asDrops, canvasRows);
        }

        const SBandSamples samplesOfBand{products, sampleWeights, size_t(bandPixels), frameCount};
        int64_t bandSamples = 0, bandRejected = 0;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1) reduction(+ : bandSamples, bandRejected)
        for (int r = 0; r < rows; ++r) {
            const int thread = omp_get_thread_num();
            SRowScratch scratch{pixelSamples.data() + size_t(thread) * size_t(frameCount),
                                sortScratch.data() + size_t(thread) * size_t(frameCount),
                                chunkValues.data() + size_t(thread) * size_t(frameCount) * kCombineChunk};
            float* outStacked = stacked.Row(bandTop + r);
            float* outWeights = weights.Row(bandTop + r);
            for (int x = 0; x < width; x += kCombineChunk)
                CombineChunk(samplesOfBand, size_t(r) * size_t(width) + size_t(x),
                             std::min(kCombineChunk, width - x), options.rejection, scratch, outStacked + x,
                             outWeights + x, bandSamples, bandRejected);
        }
        totalSamples += bandSamples;
        totalRejected += bandRejected;
    }
    counts.samples = totalSamples;
    counts.rejected = totalRejected;
}
