#pragma once
// The counting pass of BuildHistogram: bins, minimum, maximum, zeros and the single-precision sum
// of a plane's samples. Included by the file of each vector level (see base/VectorLevel.h);
// everything here but the record of the statistics has internal linkage, so that code compiled
// for wider registers is never called from another file's build.
#include <cstdint>

struct SSampleStats {
    uint16_t minimum = 65535;
    uint16_t maximum = 0;
    // The smallest v - 1 in 16 bits: zeros wrap to 65535, so this is the smallest non-zero
    // sample less one, or 65535 when every sample is 0.
    uint16_t minimumNonZeroLessOne = 65535;
    int64_t zeros = 0;
};

namespace {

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

    // For adding `count` samples at once: the shift of the sum's unit when every addition on the
    // way keeps the sum inside its present binade above 2^24 (17 or more: no sample changes the
    // sum any more), else -1.
    int SpanShift(int count) const {
        if (m_value < kExactLimit) return -1;
        const int exponent = 63 - __builtin_clzll(m_value);
        const int shift = exponent - 23;
        if (shift >= 17) return shift;
        const uint64_t unit = uint64_t(1) << shift;
        return m_value + uint64_t(count) * (65535 + unit) < (uint64_t(2) << exponent) ? shift : -1;
    }
    // Whether the sum holds an odd number of units of 1 << shift.
    uint32_t UnitParity(int shift) const { return uint32_t(m_value >> shift) & 1; }
    void AddUnits(uint64_t units, int shift) { m_value += units << shift; }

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
    SSampleStats span;
    span.minimumNonZeroLessOne = stats.minimumNonZeroLessOne;
    AddStats(samples, kSpan, span);
    stats.minimum = span.minimum < stats.minimum ? span.minimum : stats.minimum;
    stats.maximum = span.maximum > stats.maximum ? span.maximum : stats.maximum;
    stats.minimumNonZeroLessOne = span.minimumNonZeroLessOne;
    stats.zeros += span.zeros;
    return SSpanStats{span.minimum, span.maximum};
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

// The samples after the last whole span, one by one.
inline void CountLastSamples(const uint16_t* samples, int count, int shift, uint32_t* bins,
                             SSampleStats& stats, CSampleSum& sum) {
    for (int k = 0; k < count; ++k)
        ++bins[samples[k] >> shift];
    AddStats(samples, count, stats);
    int b = 0;
    for (; b + CSampleSum::kBlock <= count; b += CSampleSum::kBlock)
        sum.AddBlock(samples + b);
    sum.AddSamples(samples + b, count - b);
}

inline float CountSamplesByShift(const uint16_t* samples, int64_t count, int binCount, int shift,
                                 uint32_t* bins, SSampleStats& stats) {
    CSampleSum sum;
    int64_t i = 0;
    for (; i + kSpan <= count; i += kSpan) {
        const uint16_t* span = samples + i;
        CountSpan(span, shift, SpanStats(span, stats), binCount, bins);
        for (int b = 0; b < kSpan; b += CSampleSum::kBlock)
            sum.AddBlock(span + b);
    }
    CountLastSamples(samples + i, int(count - i), shift, bins, stats, sum);
    return sum.GetValue();
}

} // namespace

// The builds of the power-of-two counting pass for each vector level (CountSamplesByShift is the
// portable one, which the baseline build runs where it has no SSE2): counts samples of width
// 1 << shift into `bins` (zeroed by the caller), gathers their statistics into `stats` and returns
// their float sum in pixel order.
float CountSamplesByShiftBaseline(const uint16_t* samples, int64_t count, int binCount, int shift,
                                  uint32_t* bins, SSampleStats& stats);
float CountSamplesByShiftAvx2(const uint16_t* samples, int64_t count, int binCount, int shift, uint32_t* bins,
                              SSampleStats& stats);
float CountSamplesByShiftAvx512(const uint16_t* samples, int64_t count, int binCount, int shift,
                                uint32_t* bins, SSampleStats& stats);
