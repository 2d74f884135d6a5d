#include "stacking/StackRejection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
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

// The kept samples (values within low..high) add up in frame order, as the plain mean adds them.
SPixelResult MeanOfKept(std::span<const SPixelSample> samples, float low, float high) {
    SPixelResult result;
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

// The rows combined at a time: their samples of every frame fill about kSubBandBytes, at least
// one row and at most the band.
constexpr int64_t kSubBandBytes = int64_t(512) << 10;

int SubBandRows(int width, int frames, int bandRows) {
    const int64_t rowBytes = int64_t(width) * std::max(frames, 1) * int64_t(2 * sizeof(float));
    return int(std::clamp<int64_t>(kSubBandBytes / rowBytes, 1, std::max(bandRows, 1)));
}

struct SContribution {
    const SStackingFrame* frame = nullptr;
    int index = 0;
    bool asDrops = false;
};

// A sample is usable where the frame covered the pixel (weight above 0) and the value is finite
// (a corrupt brightness factor makes it not).
inline bool IsUsable(float weight, float value) {
    return (weight > 0.0f) & (value - value == 0.0f);
}

// `value` where `mask` has all bits set, `other` where it has none; written with integer
// operations so that the loops stay free of branches and vectorise.
inline float SelectFloat(int32_t mask, float value, float other) {
    return std::bit_cast<float>((std::bit_cast<int32_t>(value) & mask) |
                                (std::bit_cast<int32_t>(other) & ~mask));
}

// `value` where `mask` has all bits set, +0 where it has none.
inline double MaskDouble(double value, int64_t mask) {
    return std::bit_cast<double>(std::bit_cast<int64_t>(value) & mask);
}

// std::clamp(value, low, high) for low <= high, written as a maximum and a minimum, which
// vectorise.
inline double Clamp(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

// The comparators of Batcher's odd-even merge sort for `count` values: the network for the next
// power of two with every comparator that reaches past `count` left out, which sorts as if the
// missing values were +infinity at the end (a comparator leaves the larger value at its higher
// index, so those never move).
std::vector<std::pair<int, int>> SortingNetwork(int count) {
    std::vector<std::pair<int, int>> comparators;
    int size = 1;
    while (size < count)
        size *= 2;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < k && i + j + k < size; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < count)
                        comparators.emplace_back(i + j, i + j + k);
    return comparators;
}

} // namespace

CBandCombiner::CBandCombiner(int frames, const SRejectionSettings& settings)
    : m_settings(settings), m_frames(std::max(frames, 0)), m_gathered(size_t(m_frames)),
      m_sorted(size_t(m_frames)), m_values(size_t(m_frames) * kChunk) {
    if (settings.method == rejectionMedian || settings.method == rejectionWinsorized) {
        m_network = SortingNetwork(m_frames);
        m_columns.resize(size_t(m_frames) * kChunk);
    }
    if (settings.method == rejectionWinsorized) {
        m_doubleValues.resize(size_t(m_frames) * kChunk);
        m_masks.resize(size_t(m_frames) * kChunk);
    }
}

void CBandCombiner::Combine(const SRejectionBand& band, size_t first, size_t count, float* outStacked,
                            float* outWeights, SChannelStackCounts& counts) {
    if (band.frames != m_frames) ThrowMessage("The band's frames differ from the combination's.");
    for (size_t done = 0; done < count; done += kChunk)
        CombineChunk(band, first + done, int(std::min<size_t>(kChunk, count - done)), outStacked + done,
                     outWeights + done, counts);
}

// The chunk's statistics are gathered frame by frame across its pixels, which the compiler turns
// into vector code, while each pixel still sums its own samples in frame order. Every sum is
// written as an unconditional addition of the sample or of 0, so that no branch or conditional
// arithmetic keeps the loops from vectorising; adding +0 to a sum changes nothing that the
// results show. Pixels that keep every sample (too few for the method, no spread, or plain sky
// that sigma clipping surely leaves alone, see SigmaKeepsAll) are finished from the chunk's sums;
// the median and winsorized clipping sort the chunk's pixels together through the sorting
// network; the remaining pixels go through CombinePixel one by one.
void CBandCombiner::CombineChunk(const SRejectionBand& band, size_t first, int count, float* outStacked,
                                 float* outWeights, SChannelStackCounts& counts) {
    alignas(16) int n[kChunk] = {};
    alignas(16) float sum[kChunk] = {}, sumProducts[kChunk] = {}, sumWeights[kChunk] = {};
    alignas(16) float lowest[kChunk], highest[kChunk];
    for (int x = 0; x < kChunk; ++x) {
        lowest[x] = INFINITY;
        highest[x] = -INFINITY;
    }
    const int32_t method = m_settings.method;
    const bool sigma = method == rejectionSigma;
    const bool sorts = method == rejectionMedian || method == rejectionWinsorized;
    // The chunk's values, frame by frame; NaN where a frame has no usable sample.
    float* const values = m_values.data();
    for (int k = 0; k < band.frames; ++k) {
        const float* p = band.products + size_t(k) * band.stride + first;
        const float* w = band.weights + size_t(k) * band.stride + first;
        float* v = values + size_t(k) * kChunk;
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const float value = p[x] / w[x];
            const int32_t use = -int32_t(IsUsable(w[x], value));
            v[x] = SelectFloat(use, value, NAN);
            n[x] -= use;
            sum[x] += SelectFloat(use, value, 0.0f);
            lowest[x] = std::min(lowest[x], SelectFloat(use, value, INFINITY));
            highest[x] = std::max(highest[x], SelectFloat(use, value, -INFINITY));
            sumProducts[x] += SelectFloat(use, p[x], 0.0f);
            sumWeights[x] += SelectFloat(use, w[x], 0.0f);
        }
    }
    alignas(16) int keepsAll[kChunk];
#pragma omp simd
    for (int x = 0; x < count; ++x)
        keepsAll[x] = int(n[x] < kMinSamples || lowest[x] == highest[x]);
    if (sigma) {
        alignas(16) float mean[kChunk], squares[kChunk] = {};
        alignas(16) float medianAtMost[kChunk], medianAtLeast[kChunk];
        alignas(16) int below[kChunk] = {}, above[kChunk] = {};
#pragma omp simd
        for (int x = 0; x < count; ++x)
            mean[x] = sum[x] / float(std::max(n[x], 1));
        for (int k = 0; k < band.frames; ++k) {
            const float* v = values + size_t(k) * kChunk;
#pragma omp simd
            for (int x = 0; x < count; ++x) {
                const float d = SelectFloat(-int32_t(v[x] == v[x]), v[x] - mean[x], 0.0f);
                squares[x] += d * d;
            }
        }
        const float kappaLow = m_settings.kappaLow, kappaHigh = m_settings.kappaHigh;
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const float deviation = std::sqrt(squares[x] / float(std::max(n[x] - 1, 1)));
            // A margin well beyond the rounding of these float sums leaves near cases to the
            // full clipping.
            const float margin = 1e-4f * (std::fabs(mean[x]) + deviation * (kappaLow + kappaHigh)) + 1e-3f;
            medianAtMost[x] = lowest[x] + kappaLow * deviation - margin;
            medianAtLeast[x] = highest[x] - kappaHigh * deviation + margin;
        }
        for (int k = 0; k < band.frames; ++k) {
            const float* v = values + size_t(k) * kChunk;
#pragma omp simd
            for (int x = 0; x < count; ++x) {
                // NaN compares false: unusable samples count on neither side.
                below[x] += int(v[x] <= medianAtMost[x]);
                above[x] += int(v[x] >= medianAtLeast[x]);
            }
        }
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const int half = n[x] / 2 + 1;
            keepsAll[x] |= int((below[x] >= half) & (above[x] >= half));
        }
    }
    if (method == rejectionNone) {
#pragma omp simd
        for (int x = 0; x < count; ++x)
            keepsAll[x] = 1;
    }
    if (sorts) SortChunk(count);
    if (method == rejectionWinsorized) WinsorizedKeepsAll(count, n, keepsAll);

    int64_t samples = 0, rejected = 0;
    for (int x = 0; x < count; ++x) {
        samples += n[x];
        // The median of fewer than kMinSamples samples is their weighted mean, as everywhere.
        if (keepsAll[x] && (method != rejectionMedian || n[x] < kMinSamples)) {
            outStacked[x] = NormalizedSample(sumProducts[x], sumWeights[x]);
            outWeights[x] = sumWeights[x];
            continue;
        }
        if (method == rejectionMedian) {
            // The usable values sorted, the others (+infinity) after them.
            const float* column = m_columns.data() + x;
            const int middle = n[x] / 2;
            const double median = n[x] % 2 ? double(column[size_t(middle) * kChunk])
                                           : (double(column[size_t(middle - 1) * kChunk]) +
                                              double(column[size_t(middle) * kChunk])) *
                                                 0.5;
            outStacked[x] = NormalizedSample(float(median), 1.0f);
            outWeights[x] = sumWeights[x];
            continue;
        }
        int gathered = 0;
        for (int k = 0; k < band.frames; ++k) {
            const size_t slot = size_t(k) * band.stride + first + size_t(x);
            const float v = values[size_t(k) * kChunk + size_t(x)];
            if (v == v)
                m_gathered[size_t(gathered++)] = SPixelSample{v, band.products[slot], band.weights[slot]};
        }
        const std::span<const SPixelSample> pixel(m_gathered.data(), size_t(gathered));
        SPixelResult result;
        if (sorts) {
            for (int i = 0; i < gathered; ++i)
                m_sorted[size_t(i)] = m_columns[size_t(i) * kChunk + size_t(x)];
            result = CombineSortedPixel(pixel, m_settings, m_sorted.data());
        } else
            result = CombinePixel(pixel, m_settings, m_sorted.data());
        outStacked[x] = result.stacked;
        outWeights[x] = result.weight;
        rejected += gathered - result.kept;
    }
    counts.samples += samples;
    counts.rejected += rejected;
}

// Winsorized clipping: marks the pixels of the chunk whose first round of clipping rejects
// nothing (so that they keep every sample), computing that round for all of them together: the
// same double arithmetic in the same order as ClipSorted and WinsorizedDeviation, lane by lane,
// with a lane's sums taking 0 for the slots past its samples. Needs the sorted columns.
// For every lane of the chunk's double values: the mean of its samples clamped to
// low[x] .. high[x] and the sum of their squared distances from it, in sample order (the
// arithmetic of DeviationOf and of a round of WinsorizedDeviation).
void CBandCombiner::ClampedSpread(int rows, int count, const int* n, const double* low, const double* high,
                                  double* squares) {
    alignas(16) double sum[kChunk] = {}, mean[kChunk];
    const double* const values = m_doubleValues.data();
    const int64_t* const masks = m_masks.data();
    for (int k = 0; k < rows; ++k) {
        const double* v = values + size_t(k) * kChunk;
        const int64_t* m = masks + size_t(k) * kChunk;
#pragma omp simd
        for (int x = 0; x < count; ++x)
            sum[x] += MaskDouble(Clamp(v[x], low[x], high[x]), m[x]);
    }
#pragma omp simd
    for (int x = 0; x < count; ++x) {
        mean[x] = sum[x] / double(std::max(n[x], 1));
        squares[x] = 0.0;
    }
    for (int k = 0; k < rows; ++k) {
        const double* v = values + size_t(k) * kChunk;
        const int64_t* m = masks + size_t(k) * kChunk;
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const double d = Clamp(v[x], low[x], high[x]) - mean[x];
            squares[x] += MaskDouble(d * d, m[x]);
        }
    }
}

void CBandCombiner::WinsorizedKeepsAll(int count, const int* n, int* keepsAll) {
    alignas(16) double median[kChunk], sigma[kChunk], squares[kChunk];
    alignas(16) double low[kChunk], high[kChunk];
    alignas(16) int active[kChunk], running[kChunk];
    const float* const columns = m_columns.data();
    int rows = 0;
    for (int x = 0; x < count; ++x) {
        active[x] = int(!keepsAll[x] && n[x] >= kMinSamples);
        if (active[x]) rows = std::max(rows, n[x]);
        // The median of each lane's sorted run.
        const int middle = std::max(n[x], 1) / 2;
        const double upper = double(columns[size_t(middle) * kChunk + size_t(x)]);
        median[x] =
            n[x] % 2 ? upper
                     : (double(columns[size_t(std::max(middle - 1, 0)) * kChunk + size_t(x)]) + upper) * 0.5;
    }
    if (rows == 0) return;
    // The values as doubles, and the slots past each lane's samples masked out (all bits clear).
    double* const values = m_doubleValues.data();
    int64_t* const masks = m_masks.data();
    for (int k = 0; k < rows; ++k) {
        const float* c = columns + size_t(k) * kChunk;
        double* v = values + size_t(k) * kChunk;
        int64_t* m = masks + size_t(k) * kChunk;
        for (int x = 0; x < count; ++x) {
            m[x] = k < n[x] ? ~int64_t(0) : int64_t(0);
            v[x] = k < n[x] ? double(c[x]) : 0.0;
        }
    }
    // DeviationOf: the mean, then the squares about it (clamping to the whole range changes no value).
#pragma omp simd
    for (int x = 0; x < count; ++x) {
        low[x] = -INFINITY;
        high[x] = INFINITY;
    }
    ClampedSpread(rows, count, n, low, high, squares);
    int anyRunning = 0;
    for (int x = 0; x < count; ++x) {
        sigma[x] = std::sqrt(squares[x] / double(std::max(n[x] - 1, 1)));
        running[x] = int(active[x] && sigma[x] > 0.0);
        anyRunning |= running[x];
    }
    // WinsorizedDeviation, each lane until it settles.
    for (int round = 0; round < kMaxWinsorRounds && anyRunning; ++round) {
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            low[x] = median[x] - kWinsorBound * sigma[x];
            high[x] = median[x] + kWinsorBound * sigma[x];
        }
        ClampedSpread(rows, count, n, low, high, squares);
        anyRunning = 0;
        for (int x = 0; x < count; ++x) {
            if (!running[x]) continue;
            const double next = kWinsorCorrection * std::sqrt(squares[x] / double(std::max(n[x] - 1, 1)));
            const bool settled = std::fabs(next - sigma[x]) <= 0.0005 * sigma[x];
            sigma[x] = next;
            running[x] = int(!settled && next > 0.0);
            anyRunning |= running[x];
        }
    }
    // ClipSorted's first round: nothing is rejected without a spread, or when the lowest and the
    // highest sample lie within the bounds.
    for (int x = 0; x < count; ++x) {
        if (!active[x]) continue;
        if (!(sigma[x] > 0.0)) {
            keepsAll[x] = 1;
            continue;
        }
        const double lowest = double(columns[size_t(x)]);
        const double highest = double(columns[size_t(n[x] - 1) * kChunk + size_t(x)]);
        keepsAll[x] = int(!(lowest < median[x] - double(m_settings.kappaLow) * sigma[x]) &&
                          !(highest > median[x] + double(m_settings.kappaHigh) * sigma[x]));
    }
}

// Sorts every pixel's values of the chunk into m_columns (frame slot k of pixel x at
// k x kChunk + x), the usable ones first in ascending order, through the sorting network, which
// runs across the chunk's pixels in vector code.
void CBandCombiner::SortChunk(int count) {
    float* const columns = m_columns.data();
    const float* const values = m_values.data();
    for (int k = 0; k < m_frames; ++k) {
        const float* v = values + size_t(k) * kChunk;
        float* c = columns + size_t(k) * kChunk;
#pragma omp simd
        for (int x = 0; x < count; ++x)
            c[x] = SelectFloat(-int32_t(v[x] == v[x]), v[x], INFINITY);
    }
    for (const auto& [i, j] : m_network) {
        float* a = columns + size_t(i) * kChunk;
        float* b = columns + size_t(j) * kChunk;
#pragma omp simd
        for (int x = 0; x < count; ++x) {
            const float low = std::min(a[x], b[x]), high = std::max(a[x], b[x]);
            a[x] = low;
            b[x] = high;
        }
    }
}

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
    const int count = int(samples.size());
    const bool sorts = count >= kMinSamples &&
                       (settings.method == rejectionMedian || settings.method == rejectionWinsorized ||
                        (settings.method == rejectionSigma && !SigmaKeepsAll(samples, settings)));
    if (!sorts) return MeanOfKept(samples, -INFINITY, INFINITY);
    SortValues(samples, sorted);
    return CombineSortedPixel(samples, settings, sorted);
}

SPixelResult CombineSortedPixel(std::span<const SPixelSample> samples, const SRejectionSettings& settings,
                                const float* sorted) {
    const int count = int(samples.size());
    const bool clips = settings.method == rejectionSigma || settings.method == rejectionWinsorized;
    if (settings.method == rejectionMedian && count >= kMinSamples) {
        SPixelResult result;
        for (const SPixelSample& sample : samples)
            result.weight += sample.weight;
        const float median = float(MedianOf(sorted, count));
        result.stacked = NormalizedSample(median, 1.0f);
        result.kept = count;
        return result;
    }
    if (!clips || count < kMinSamples) return MeanOfKept(samples, -INFINITY, INFINITY);
    int first = 0, last = count;
    ClipSorted(sorted, first, last, settings);
    return MeanOfKept(samples, sorted[first], sorted[last - 1]);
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
    // The samples of a few rows at a time, which stay in the processor's cache from the kernels
    // to the combination: per thread and frame, the products (value x weight) and the weights.
    const int subRows = SubBandRows(width, frameCount, bandRows);
    const size_t subPixels = size_t(subRows) * size_t(width);
    const int threads = ParallelTeamSize(bandPixels);
    std::vector<std::vector<float>> sampleBuffers(static_cast<size_t>(threads));
    for (std::vector<float>& buffer : sampleBuffers)
        buffer.resize(2 * size_t(frameCount) * subPixels);
    std::vector<CBandCombiner> combiners(size_t(threads), CBandCombiner(frameCount, options.rejection));
    std::vector<CFrameStrip> strips(static_cast<size_t>(frameCount));
    int64_t totalSamples = 0, totalRejected = 0;
    CImagePlane16 prepared;
    // When one band holds the whole canvas, every frame stays borrowed (with a prepared plane of
    // its own) until the canvas is combined, and the strips read its rows in place: copying them
    // would take as much memory and cost the time of the copy.
    const bool inPlace = bandRows >= height;
    std::vector<std::unique_ptr<CFrameChannelSource>> lent;
    std::vector<CImagePlane16> preparedPlanes(inPlace ? size_t(frameCount) : 0);

    for (int bandTop = 0, band = 0; bandTop < height; bandTop += bandRows, ++band) {
        const int rows = std::min(bandRows, height - bandTop);
        for (int step = 0; step < frameCount; ++step) {
            // Every other band walks the frames backwards, starting with those borrowed last.
            const int k = band % 2 ? frameCount - 1 - step : step;
            const SContribution& c = contributions[size_t(k)];
            if (options.progress)
                options.progress(FormatString("Stacking %s", c.frame->record->node->GetName()));
            if (inPlace) {
                lent.push_back(std::make_unique<CFrameChannelSource>(*c.frame, channel, c.index, options,
                                                                     state, preparedPlanes[size_t(k)]));
                lent.back()->CopyRows(bandTop, rows, width, c.asDrops, strips[size_t(k)], true);
                continue;
            }
            CFrameChannelSource source(*c.frame, channel, c.index, options, state, prepared);
            source.CopyRows(bandTop, rows, width, c.asDrops, strips[size_t(k)]);
        }

        const int subBands = (rows + subRows - 1) / subRows;
        std::vector<SChannelStackCounts> threadCounts(static_cast<size_t>(threads));
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        for (int b = 0; b < subBands; ++b) {
            const int thread = omp_get_thread_num();
            const int top = bandTop + b * subRows;
            const int count = std::min(subRows, bandTop + rows - top);
            float* const products = sampleBuffers[size_t(thread)].data();
            float* const sampleWeights = products + size_t(frameCount) * subPixels;
            // The kernels add to zeroed planes.
            std::memset(products, 0, 2 * size_t(frameCount) * subPixels * sizeof(float));
            for (int k = 0; k < frameCount; ++k) {
                TPlaneView<float> sum(products + size_t(k) * subPixels, width, count);
                TPlaneView<float> weight(sampleWeights + size_t(k) * subPixels, width, count);
                strips[size_t(k)].AddTo(sum.Plane(), weight.Plane(), SCanvasRows{top, height});
            }
            const SRejectionBand samples{products, sampleWeights, subPixels, frameCount};
            combiners[size_t(thread)].Combine(samples, 0, size_t(count) * size_t(width), stacked.Row(top),
                                              weights.Row(top), threadCounts[size_t(thread)]);
        }
        lent.clear();
        for (const SChannelStackCounts& c : threadCounts) {
            totalSamples += c.samples;
            totalRejected += c.rejected;
        }
    }
    counts.samples = totalSamples;
    counts.rejected = totalRejected;
}
