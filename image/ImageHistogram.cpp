/*
 * Counts the samples of 16-bit and float planes into bins and derives statistics and levels from
 * them. BuildHistogram clears the histogram, allocates its bins, picks a counting pass by bin
 * width and vector level, and turns the bins, SSampleStats and float sum that the pass delivers
 * into minimum, maximum, mean and mode. GetPercentileLevel and GetBackgroundRange only read a
 * finished histogram; before a build they find no bins and fall back to bin 0. CImageHistogram
 * owns its bin array on the heap, while CFloatHistogram holds a fixed one and needs no allocation.
 */
#include "image/ImageHistogram.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "base/VectorLevel.h"
#include "image/HistogramCounting.h"

namespace {

// The mode scan and its refinement look at the first 512 bins at most.
constexpr int kModeBins = 512;

// The trailing parentheses zero the array, which the counting passes need because they add to the
// bins. The caller owns the result and releases it with delete[].
uint32_t* AllocateBins(int count) {
    uint32_t* bins = new (std::nothrow) uint32_t[size_t(count)]();
    if (!bins) ThrowOutOfMemory();
    return bins;
}

// Samples are taken in chunks that stay in the first-level cache while they are counted, their
// statistics gathered and their sum taken.
constexpr int kChunk = 2048;
// CountSamples hands a chunk to the sum in whole blocks, so a chunk that was no multiple of the
// block would be read past its end.
static_assert(kChunk % CSampleSum::kBlock == 0 && kChunk < 65536);

// Counts samples into four interleaved sub-histograms (consecutive samples of a smooth image
// hit the same bin; separate counters keep the increments independent), then sums them.
// `binOf` maps a sample to its bin. Returns the float sum of the samples in pixel order.
template <class FBinOf>
float CountSamples(const uint16_t* samples, int64_t count, int binCount, FBinOf binOf, uint32_t* bins,
                   SSampleStats& stats) {
    // The padding keeps the four counters of one bin off the same 4 KiB alias.
    const size_t stride = size_t(binCount) + 16;
    // One allocation holds all four sub-histograms, zeroed; its failure is turned into the same
    // exception as that of AllocateBins.
    std::vector<uint32_t> lanes;
    try {
        lanes.assign(stride * 4, 0);
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
    uint32_t* lane0 = lanes.data();
    uint32_t* lane1 = lane0 + stride;
    uint32_t* lane2 = lane1 + stride;
    uint32_t* lane3 = lane2 + stride;
    auto countBins = [&](const uint16_t* chunk, int n) {
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            ++lane0[binOf(chunk[k])];
            ++lane1[binOf(chunk[k + 1])];
            ++lane2[binOf(chunk[k + 2])];
            ++lane3[binOf(chunk[k + 3])];
        }
        // The up to three samples left over go to the first lane; the lanes are summed in the end,
        // so it does not matter which one counts a sample.
        for (; k < n; ++k)
            ++lane0[binOf(chunk[k])];
    };

    CSampleSum sum;
    int64_t i = 0;
    for (; i + kChunk <= count; i += kChunk) {
        const uint16_t* chunk = samples + i;
        countBins(chunk, kChunk);
        AddStats(chunk, kChunk, stats);
        // Blocks are added in pixel order, since every float addition rounds and another order
        // could give another sum.
        for (int b = 0; b < kChunk; b += CSampleSum::kBlock)
            sum.AddBlock(chunk + b);
    }
    // Fewer than kChunk samples are left, so the count fits an int; with none left the calls below
    // get a length of 0.
    const int rest = int(count - i);
    const uint16_t* chunk = samples + i;
    countBins(chunk, rest);
    AddStats(chunk, rest, stats);
    int b = 0;
    for (; b + CSampleSum::kBlock <= rest; b += CSampleSum::kBlock)
        sum.AddBlock(chunk + b);
    sum.AddSamples(chunk + b, rest - b);

    // The bins are assigned here rather than added to, so this pass overwrites whatever they held.
    for (int bin = 0; bin < binCount; ++bin)
        bins[bin] = lane0[bin] + lane1[bin] + lane2[bin] + lane3[bin];
    return sum.GetValue();
}

} // namespace

// The default count is only a placeholder until SetBinCount has checked the argument; if that
// throws, no bins have been allocated yet.
CImageHistogram::CImageHistogram(int binCount) : m_binCount(kDefaultBinCount) {
    SetBinCount(binCount);
}

// The assignment deletes the old bins, which works here because the member initializers have
// already set m_bins to null.
CImageHistogram::CImageHistogram(const CImageHistogram& other) {
    *this = other;
}

CImageHistogram& CImageHistogram::operator=(const CImageHistogram& other) {
    if (this == &other) return *this;
    // The new bins are allocated and filled before the old ones are deleted, so a failed
    // allocation leaves this histogram unchanged.
    uint32_t* bins = nullptr;
    if (other.m_bins) {
        bins = AllocateBins(other.m_binCount);
        std::memcpy(bins, other.m_bins, sizeof(uint32_t) * size_t(other.m_binCount));
    }
    delete[] m_bins;
    m_bins = bins;
    m_binCount = other.m_binCount;
    m_minimum = other.m_minimum;
    m_maximum = other.m_maximum;
    m_mean = other.m_mean;
    m_peak = other.m_peak;
    return *this;
}

CImageHistogram::CImageHistogram(CImageHistogram&& other) noexcept
    : m_binCount(other.m_binCount), m_bins(std::exchange(other.m_bins, nullptr)), m_minimum(other.m_minimum),
      m_maximum(other.m_maximum), m_mean(other.m_mean), m_peak(other.m_peak) {
    // The bins have already been taken over, so this only zeroes the source's statistics; its bin
    // count stays and it can be built again.
    other.Clear();
}

CImageHistogram& CImageHistogram::operator=(CImageHistogram&& other) noexcept {
    if (this == &other) return *this;
    delete[] m_bins;
    m_bins = std::exchange(other.m_bins, nullptr);
    m_binCount = other.m_binCount;
    m_minimum = other.m_minimum;
    m_maximum = other.m_maximum;
    m_mean = other.m_mean;
    m_peak = other.m_peak;
    // By now other.m_bins is null, so clearing the source cannot free the bins just taken over.
    other.Clear();
    return *this;
}

CImageHistogram::~CImageHistogram() {
    delete[] m_bins;
}

void CImageHistogram::Clear() {
    delete[] m_bins;
    m_bins = nullptr;
    m_minimum = m_maximum = m_mean = 0;
    m_peak = 0.0f;
}

void CImageHistogram::SetBinCount(int binCount) {
    // The limits keep the bin width 65536 / n between 1 and 65536, so no division by it or by the
    // count meets a zero.
    if (binCount < 1 || binCount > 65536) ThrowMessage("Invalid histogram bin count.");
    Clear();
    m_binCount = binCount;
}

uint32_t CImageHistogram::GetBin(int index) const {
    if (!m_bins || index < 0 || index >= m_binCount) return 0;
    return m_bins[index];
}

int CImageHistogram::GetBinLevel(int index) const {
    // With 512 bins the width is 128 and half of it 64, so bin 3 gives 3 x 128 + 64 = 448.
    return index * GetBinWidth() + 32768 / m_binCount;
}

float SumSamples(const uint16_t* samples, int64_t count) {
    // The same sequence of blocks as the counting loop of BuildHistogram.
    CSampleSum sum;
    int64_t i = 0;
    for (; i + CSampleSum::kBlock <= count; i += CSampleSum::kBlock)
        sum.AddBlock(samples + i);
    sum.AddSamples(samples + i, int(count - i));
    return sum.GetValue();
}

void BuildHistogram(CImageHistogram& histogram, const CImagePlane16& plane) {
    // Clearing first means that an empty plane leaves no bins or statistics of an earlier build
    // behind.
    histogram.Clear();
    if (plane.IsEmpty()) return;

    const int n = histogram.m_binCount;
    const int w = 65536 / n;
    uint32_t* bins = AllocateBins(n);
    // The histogram owns the bins from here on, so they are not leaked if the counting pass throws
    // for lack of memory.
    histogram.m_bins = bins;

    SSampleStats stats;
    const int64_t count = plane.GetPixelCount();
    float sum;
    if ((w & (w - 1)) == 0) {
        const int shift = __builtin_ctz(unsigned(w));
        switch (GetVectorLevel()) {
        case vectorAvx512:
            sum = CountSamplesByShiftAvx512(plane.pixels, count, n, shift, bins, stats);
            break;
        case vectorAvx2:
            sum = CountSamplesByShiftAvx2(plane.pixels, count, n, shift, bins, stats);
            break;
        default:
            sum = CountSamplesByShiftBaseline(plane.pixels, count, n, shift, bins, stats);
            break;
        }
    } else {
        // A width that does not divide 65536 leaves a few top samples past the last bin.
        const uint32_t last = uint32_t(n - 1);
        // With n = 1000 the width is 65, and sample 65535 would fall into bin 1008; the minimum
        // puts it into bin 999.
        sum = CountSamples(
            plane.pixels, count, n, [w, last](uint32_t v) { return std::min(v / uint32_t(w), last); }, bins,
            stats);
    }

    // Zeros far below every other sample are missing data (padding, uncovered canvas).
    const int64_t nonZero = count - stats.zeros;
    // The smallest non-zero sample is kept less one because a zero then wraps to 65535 and cannot
    // win the minimum. 65536, one past the largest sample, stands for a plane without non-zero
    // samples.
    const uint32_t minimumNonZero = nonZero > 0 ? uint32_t(stats.minimumNonZeroLessOne) + 1 : 65536u;
    const uint32_t maximum = stats.maximum;
    uint32_t minimum = stats.minimum;
    int64_t divisor = count;
    // With 512 bins the limit is 256: zeros are dropped when the next sample is 300 and kept when
    // it is 256. Beyond the limit bin 0 holds nothing but zeros, so it can be emptied whole. The
    // sum needs no correction, as zeros add nothing to it.
    if (minimum == 0 && minimumNonZero > uint32_t(2 * w)) {
        bins[0] = 0;
        minimum = nonZero > 0 ? minimumNonZero : 0;
        divisor = nonZero;
    }
    // A plane of zeros only may leave no samples to divide by; its sum is 0, so dividing by 1
    // gives mean 0.
    if (divisor == 0) divisor = 1;
    // The float sum drifts on large planes; the mean is kept inside the samples' range.
    const float quotient = sum / float(divisor);
    // The cap comes before the conversion, because converting a float outside the integer's range
    // is undefined.
    uint32_t mean = quotient >= 65535.0f ? 65535u : uint32_t(quotient);
    mean = std::clamp(mean, minimum, maximum);
    histogram.m_minimum = uint16_t(minimum);
    histogram.m_maximum = uint16_t(maximum);
    histogram.m_mean = uint16_t(mean);

    const int modeBins = std::min(n, kModeBins);
    int mode = -1;
    uint32_t best = 0;
    for (int b = 0; b < modeBins; ++b) {
        // The strict comparison lets the lowest of equally full bins win, and an empty bin can
        // never become the mode.
        if (bins[b] > best) {
            best = bins[b];
            mode = b;
        }
    }
    // No sample in the scanned bins: the peak keeps the 0 that Clear gave it.
    if (mode < 0) return;

    float s1 = 0.0f;
    float s0 = 0.0f;
    // The peak is the mean index of the bins up to two either side of the mode, weighted by count,
    // times the width. With width 128 and counts 30 and 10 in bins 10 and 11 that is 410 / 40 =
    // 10.25, or level 1312. No half width is added, so dividing by the width leads back to bin 10.
    for (int b = std::max(0, mode - 2); b <= std::min(modeBins - 1, mode + 2); ++b) {
        s1 += float(b) * float(bins[b]);
        s0 += float(bins[b]);
    }
    histogram.m_peak = s0 > 0.0f ? float(w) * s1 / s0 : float(w) * float(mode);
}

int HistogramLevelAt(const std::vector<int64_t>& bins, int64_t position) {
    // For counts 2, 0, 3 the running total is 2, 2, 5, so position 2 passes the first two levels
    // and returns 2, the third of the sorted samples 0, 0, 2, 2, 2.
    int64_t seen = 0;
    for (size_t v = 0; v < bins.size(); ++v) {
        seen += bins[v];
        if (seen > position) return int(v);
    }
    return 0;
}

uint16_t GetPercentileLevel(const CImageHistogram& histogram, float fraction) {
    const int n = histogram.GetBinCount();
    const uint32_t* bins = histogram.GetBins();
    int i = 0;
    if (bins) {
        uint64_t total = 0;
        for (int b = 0; b < n; ++b)
            total += bins[b];
        float target = float(total) * fraction;
        // The target shrinks by each bin passed: counts 10, 30, 60 and fraction 0.5 give 50, 40,
        // 10 and stop at bin 2. The index stops at n - 1, so float rounding cannot carry it past
        // the last bin.
        while (float(bins[i]) < target && i < n - 1) {
            target -= float(bins[i]);
            ++i;
        }
    }
    return uint16_t(histogram.GetBinLevel(i));
}

void GetBackgroundRange(const CImageHistogram& histogram, uint16_t& low, uint16_t& high) {
    const int n = histogram.GetBinCount();
    const int w = histogram.GetBinWidth();
    const float peak = histogram.GetPeak();
    int k = peak > 0.0f ? int(peak) / w : 0;
    k = std::min(k, n - 1);
    // The division truncates, so a peak bin of fewer than 8 samples gives threshold 0 and the
    // walks below pass any bin that is not empty.
    const uint32_t threshold = histogram.GetBin(k) / 8;

    // The walk ends on the first bin at or below the threshold, or at bin 0, and that bin itself
    // names the lower level.
    int lo = k;
    while (lo > 0 && histogram.GetBin(lo) > threshold)
        --lo;

    // The top bin is the last one a level can name.
    const int limit = k + std::min(2 * lo, 6);
    int hi = k;
    while (hi < n - 1 && histogram.GetBin(hi) > threshold && hi < limit)
        ++hi;

    low = uint16_t(histogram.GetBinLevel(lo));
    high = uint16_t(histogram.GetBinLevel(hi));
}

void CFloatHistogram::Clear() {
    std::memset(m_bins, 0, sizeof(m_bins));
    m_count = 0;
    m_minimum = m_maximum = m_mean = 0.0f;
}

void BuildFloatHistogram(CFloatHistogram& histogram, const CImagePlaneFloat& plane) {
    histogram.Clear();
    if (plane.IsEmpty()) return;
    const int64_t count = plane.GetPixelCount();
    uint32_t counted = 0;
    float sum = 0.0f;
    float minimum = 1.0f;
    float maximum = 0.0f;
    for (int64_t i = 0; i < count; ++i) {
        const float v = plane.pixels[i];
        // Written as a negation so that NaN, for which every comparison is false, is skipped too.
        if (!(v > 0.0f)) continue;
        ++counted;
        sum += v;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        // The scaled value is compared before it is converted, since turning infinity into an int
        // is undefined. A sample of 0.25 scales to 128 and is counted in bin 128.
        const float scaled = v * 512.0f;
        // Samples of 1 and above (infinity included) go to the top bin.
        const int bin = scaled < 511.0f ? int(scaled) : 511;
        ++histogram.m_bins[bin];
    }
    // Without positive samples the cleared zeros stay, and the mean is not divided by 0.
    if (counted == 0) return;
    histogram.m_count = counted;
    histogram.m_minimum = minimum;
    histogram.m_maximum = maximum;
    histogram.m_mean = sum / float(counted);
}

float GetFloatPercentile(const CFloatHistogram& histogram, float fraction) {
    const float rank = float(histogram.m_count) * fraction;
    uint32_t remaining = 0;
    // 4294967296 is 2^32, the first value a uint32_t cannot hold; a count near the maximum can
    // round up to it as a float. A rank that is negative or NaN leaves 0 and so selects bin 0.
    if (rank >= 4294967296.0f)
        remaining = UINT32_MAX;
    else if (rank > 0.0f)
        remaining = uint32_t(rank);
    int i = 0;
    // The rank is at most the count of all bins, but its float rounding may exceed it.
    while (i < CFloatHistogram::kBinCount - 1 && remaining > histogram.m_bins[i]) {
        // The loop condition guarantees that the bin is smaller than what remains, so the unsigned
        // subtraction cannot wrap. With counts 4 and 6, rank 5 leaves 1 and stops at bin 1, while
        // rank 4 stops at bin 0.
        remaining -= histogram.m_bins[i];
        ++i;
    }
    return (float(i) + 0.5f) / 512.0f;
}
