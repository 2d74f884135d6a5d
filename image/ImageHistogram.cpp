#include "image/ImageHistogram.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/Exception.h"

namespace {

// The mode scan and its refinement look at the first 512 bins at most.
constexpr int kModeBins = 512;

uint32_t* AllocateBins(int count) {
    uint32_t* bins = new (std::nothrow) uint32_t[size_t(count)]();
    if (!bins) ThrowOutOfMemory();
    return bins;
}

// The running single-precision sum of 16-bit samples taken in pixel order, exactly as a plain
// float loop computes it, without its latency chain. Every value such a sum takes is a whole
// number and is kept exactly in m_value. While the sum stays inside one binade its unit in the
// last place is fixed, and each addition rounds the sample to a whole number of units (ties to
// an even total), so a block is added in integers; the compiler vectorises the common block
// without ties. Blocks that may cross into the next binade are added as floats one by one.
class CSampleSum {
public:
    static constexpr int kBlock = 32;

    // Adds exactly kBlock samples.
    void AddBlock(const uint16_t* samples) {
        if (m_value + uint64_t(kBlock) * 65535 <= kExactLimit) {
            uint32_t total = 0;
            for (int k = 0; k < kBlock; ++k)
                total += samples[k];
            m_value += total;
            return;
        }
        if (m_value >= kExactLimit) {
            const int exponent = 63 - __builtin_clzll(m_value);
            const int shift = exponent - 23; // the sum's unit in the last place is 1 << shift
            if (shift >= 17) return;         // every sample is below half a unit: nothing changes
            const uint64_t unit = uint64_t(1) << shift;
            if (m_value + uint64_t(kBlock) * (65535 + unit) < (uint64_t(2) << exponent)) {
                uint32_t units = 0;
                if (!RoundedUnits(samples, shift, units))
                    units = TiedUnits(samples, shift, uint32_t(m_value >> shift));
                m_value += uint64_t(units) << shift;
                return;
            }
        }
        AddSamples(samples, kBlock);
    }

    void AddSamples(const uint16_t* samples, int count) {
        float sum = float(m_value);
        for (int k = 0; k < count; ++k)
            sum += float(samples[k]);
        m_value = uint64_t(sum);
    }

    float GetValue() const { return float(m_value); }

private:
    static constexpr uint64_t kExactLimit = uint64_t(1) << 24;

    // Units the sum gains over the block when each sample rounds to the nearest unit on its
    // own; false when a sample lies exactly half-way (its rounding depends on the sum so far).
    static bool RoundedUnits(const uint16_t* samples, int shift, uint32_t& units) {
        const uint32_t half = (uint32_t(1) << shift) >> 1;
        const uint32_t mask = (uint32_t(1) << shift) - 1;
        uint32_t total = 0;
        uint32_t ties = 0;
        for (int k = 0; k < kBlock; ++k) {
            const uint32_t v = samples[k];
            total += (v + half - 1) >> shift;
            ties |= uint32_t((v & mask) == half);
        }
        units = total;
        return ties == 0;
    }

    // The same for a block holding ties: a tie rounds to the even total, so it gains a unit
    // exactly when the total including its rounded-down units is odd, and leaves the total
    // even either way. Only the parity of the total is carried from sample to sample.
    static uint32_t TiedUnits(const uint16_t* samples, int shift, uint32_t startUnits) {
        const uint32_t half = (uint32_t(1) << shift) >> 1;
        const uint32_t mask = (uint32_t(1) << shift) - 1;
        uint32_t total = 0, ups = 0;
        uint32_t parity = startUnits & 1;
        for (int k = 0; k < kBlock; ++k) {
            const uint32_t v = samples[k];
            const uint32_t units = (v + half - 1) >> shift;
            const uint32_t tie = uint32_t((v & mask) == half);
            total += units;
            parity ^= units & 1;
            ups += parity & tie;
            parity &= tie ^ 1;
        }
        return total + ups;
    }

    uint64_t m_value = 0;
};

struct SSampleStats {
    uint16_t minimum = 65535;
    uint16_t maximum = 0;
    // The smallest v - 1 in 16 bits: zeros wrap to 65535, so this is the smallest non-zero
    // sample less one, or 65535 when every sample is 0.
    uint16_t minimumNonZeroLessOne = 65535;
    int64_t zeros = 0;
};

// Statistics of `count` samples. Written with plain conditionals on 16-bit values so that the
// compiler vectorises the loop when `count` is a constant.
inline void AddStats(const uint16_t* samples, int count, SSampleStats& stats) {
    uint16_t lo = stats.minimum, hi = stats.maximum, loLessOne = stats.minimumNonZeroLessOne;
    uint16_t zeros = 0; // count is at most kChunk
    for (int k = 0; k < count; ++k) {
        const uint16_t v = samples[k];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        const uint16_t lessOne = uint16_t(v - 1);
        loLessOne = lessOne < loLessOne ? lessOne : loLessOne;
        zeros = uint16_t(zeros + (v == 0));
    }
    stats.minimum = lo;
    stats.maximum = hi;
    stats.minimumNonZeroLessOne = loLessOne;
    stats.zeros += zeros;
}

// Samples are taken in chunks that stay in the first-level cache while they are counted, their
// statistics gathered and their sum taken.
constexpr int kChunk = 2048;
static_assert(kChunk % CSampleSum::kBlock == 0 && kChunk < 65536);

// Counts samples into four interleaved sub-histograms (consecutive samples of a smooth image
// hit the same bin; separate counters keep the increments independent), then sums them.
// `binOf` maps a sample to its bin. Returns the float sum of the samples in pixel order.
template <class FBinOf>
float CountSamples(const uint16_t* samples, int64_t count, int binCount, FBinOf binOf, uint32_t* bins,
                   SSampleStats& stats) {
    // The padding keeps the four counters of one bin off the same 4 KiB alias.
    const size_t stride = size_t(binCount) + 16;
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
        for (; k < n; ++k)
            ++lane0[binOf(chunk[k])];
    };

    CSampleSum sum;
    int64_t i = 0;
    for (; i + kChunk <= count; i += kChunk) {
        const uint16_t* chunk = samples + i;
        countBins(chunk, kChunk);
        AddStats(chunk, kChunk, stats);
        for (int b = 0; b < kChunk; b += CSampleSum::kBlock)
            sum.AddBlock(chunk + b);
    }
    const int rest = int(count - i);
    const uint16_t* chunk = samples + i;
    countBins(chunk, rest);
    AddStats(chunk, rest, stats);
    int b = 0;
    for (; b + CSampleSum::kBlock <= rest; b += CSampleSum::kBlock)
        sum.AddBlock(chunk + b);
    sum.AddSamples(chunk + b, rest - b);

    for (int bin = 0; bin < binCount; ++bin)
        bins[bin] = lane0[bin] + lane1[bin] + lane2[bin] + lane3[bin];
    return sum.GetValue();
}

// Counts the samples of power-of-two bin width 1 << shift. A sky frame holds long runs of
// samples within a few bins of each other, so each span of samples is counted into the eight
// bins from its smallest sample's bin with vector compares, and only the samples beyond those
// eight are counted one by one.
constexpr int kSpan = 256;
static_assert(kSpan % CSampleSum::kBlock == 0);

struct SSpanStats {
    uint16_t minimum;
    uint16_t maximum;
};

inline SSpanStats SpanStats(const uint16_t* samples, SSampleStats& stats) {
    uint16_t lo = 65535, hi = 0, loLessOne = stats.minimumNonZeroLessOne;
    uint16_t zeros = 0;
    for (int k = 0; k < kSpan; ++k) {
        const uint16_t v = samples[k];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        const uint16_t lessOne = uint16_t(v - 1);
        loLessOne = lessOne < loLessOne ? lessOne : loLessOne;
        zeros = uint16_t(zeros + (v == 0));
    }
    stats.minimum = lo < stats.minimum ? lo : stats.minimum;
    stats.maximum = hi > stats.maximum ? hi : stats.maximum;
    stats.minimumNonZeroLessOne = loLessOne;
    stats.zeros += zeros;
    return SSpanStats{lo, hi};
}

inline void CountSpan(const uint16_t* samples, int shift, const SSpanStats& span, int binCount,
                      uint32_t* bins) {
    const uint16_t base = uint16_t(span.minimum >> shift);
    const uint16_t b1 = uint16_t(base + 1), b2 = uint16_t(base + 2), b3 = uint16_t(base + 3);
    const uint16_t b4 = uint16_t(base + 4), b5 = uint16_t(base + 5), b6 = uint16_t(base + 6);
    const uint16_t b7 = uint16_t(base + 7);
    uint16_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, c7 = 0;
    for (int k = 0; k < kSpan; ++k) {
        const uint16_t b = uint16_t(samples[k] >> shift);
        c0 = uint16_t(c0 + (b == base));
        c1 = uint16_t(c1 + (b == b1));
        c2 = uint16_t(c2 + (b == b2));
        c3 = uint16_t(c3 + (b == b3));
        c4 = uint16_t(c4 + (b == b4));
        c5 = uint16_t(c5 + (b == b5));
        c6 = uint16_t(c6 + (b == b6));
        c7 = uint16_t(c7 + (b == b7));
    }
    const uint16_t counts[8] = {c0, c1, c2, c3, c4, c5, c6, c7};
    for (int i = 0; i < 8 && base + i < binCount; ++i)
        bins[base + i] += counts[i];
    if ((span.maximum >> shift) - base < 8) return;
    for (int k = 0; k < kSpan; ++k) {
        const uint32_t b = uint32_t(samples[k] >> shift);
        if (b - base >= 8) ++bins[b];
    }
}

float CountSamplesByShift(const uint16_t* samples, int64_t count, int binCount, int shift, uint32_t* bins,
                          SSampleStats& stats) {
    CSampleSum sum;
    int64_t i = 0;
    for (; i + kSpan <= count; i += kSpan) {
        const uint16_t* span = samples + i;
        CountSpan(span, shift, SpanStats(span, stats), binCount, bins);
        for (int b = 0; b < kSpan; b += CSampleSum::kBlock)
            sum.AddBlock(span + b);
    }
    const int rest = int(count - i);
    const uint16_t* span = samples + i;
    for (int k = 0; k < rest; ++k)
        ++bins[span[k] >> shift];
    AddStats(span, rest, stats);
    int b = 0;
    for (; b + CSampleSum::kBlock <= rest; b += CSampleSum::kBlock)
        sum.AddBlock(span + b);
    sum.AddSamples(span + b, rest - b);
    return sum.GetValue();
}

} // namespace

CImageHistogram::CImageHistogram(int binCount) : m_binCount(kDefaultBinCount) {
    SetBinCount(binCount);
}

CImageHistogram::CImageHistogram(const CImageHistogram& other) {
    *this = other;
}

CImageHistogram& CImageHistogram::operator=(const CImageHistogram& other) {
    if (this == &other) return *this;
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
    if (binCount < 1 || binCount > 65536) ThrowMessage("Invalid histogram bin count.");
    Clear();
    m_binCount = binCount;
}

uint32_t CImageHistogram::GetBin(int index) const {
    if (!m_bins || index < 0 || index >= m_binCount) return 0;
    return m_bins[index];
}

int CImageHistogram::GetBinLevel(int index) const {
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
    histogram.Clear();
    if (plane.IsEmpty()) return;

    const int n = histogram.m_binCount;
    const int w = 65536 / n;
    uint32_t* bins = AllocateBins(n);
    histogram.m_bins = bins;

    SSampleStats stats;
    const int64_t count = plane.GetPixelCount();
    float sum;
    if ((w & (w - 1)) == 0) {
        sum = CountSamplesByShift(plane.pixels, count, n, __builtin_ctz(unsigned(w)), bins, stats);
    } else {
        // A width that does not divide 65536 leaves a few top samples past the last bin.
        const uint32_t last = uint32_t(n - 1);
        sum = CountSamples(
            plane.pixels, count, n, [w, last](uint32_t v) { return std::min(v / uint32_t(w), last); }, bins,
            stats);
    }

    // Zeros far below every other sample are missing data (padding, uncovered canvas).
    const int64_t nonZero = count - stats.zeros;
    const uint32_t minimumNonZero = nonZero > 0 ? uint32_t(stats.minimumNonZeroLessOne) + 1 : 65536u;
    const uint32_t maximum = stats.maximum;
    uint32_t minimum = stats.minimum;
    int64_t divisor = count;
    if (minimum == 0 && minimumNonZero > uint32_t(2 * w)) {
        bins[0] = 0;
        minimum = nonZero > 0 ? minimumNonZero : 0;
        divisor = nonZero;
    }
    if (divisor == 0) divisor = 1;
    // The float sum drifts on large planes; the mean is kept inside the samples' range.
    const float quotient = sum / float(divisor);
    uint32_t mean = quotient >= 65535.0f ? 65535u : uint32_t(quotient);
    mean = std::clamp(mean, minimum, maximum);
    histogram.m_minimum = uint16_t(minimum);
    histogram.m_maximum = uint16_t(maximum);
    histogram.m_mean = uint16_t(mean);

    const int modeBins = std::min(n, kModeBins);
    int mode = -1;
    uint32_t best = 0;
    for (int b = 0; b < modeBins; ++b) {
        if (bins[b] > best) {
            best = bins[b];
            mode = b;
        }
    }
    if (mode < 0) return;

    float s1 = 0.0f;
    float s0 = 0.0f;
    for (int b = std::max(0, mode - 2); b <= std::min(modeBins - 1, mode + 2); ++b) {
        s1 += float(b) * float(bins[b]);
        s0 += float(bins[b]);
    }
    histogram.m_peak = s0 > 0.0f ? float(w) * s1 / s0 : float(w) * float(mode);
}

int HistogramLevelAt(const std::vector<int64_t>& bins, int64_t position) {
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
    const uint32_t threshold = histogram.GetBin(k) / 8;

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
        if (!(v > 0.0f)) continue;
        ++counted;
        sum += v;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        const float scaled = v * 512.0f;
        // Samples of 1 and above (infinity included) go to the top bin.
        const int bin = scaled < 511.0f ? int(scaled) : 511;
        ++histogram.m_bins[bin];
    }
    if (counted == 0) return;
    histogram.m_count = counted;
    histogram.m_minimum = minimum;
    histogram.m_maximum = maximum;
    histogram.m_mean = sum / float(counted);
}

float GetFloatPercentile(const CFloatHistogram& histogram, float fraction) {
    const float rank = float(histogram.m_count) * fraction;
    uint32_t remaining = 0;
    if (rank >= 4294967296.0f)
        remaining = UINT32_MAX;
    else if (rank > 0.0f)
        remaining = uint32_t(rank);
    int i = 0;
    // The rank is at most the count of all bins, but its float rounding may exceed it.
    while (i < CFloatHistogram::kBinCount - 1 && remaining > histogram.m_bins[i]) {
        remaining -= histogram.m_bins[i];
        ++i;
    }
    return (float(i) + 0.5f) / 512.0f;
}
