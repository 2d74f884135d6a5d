#pragma once
// The histogram's counting pass over spans of 256 samples, written once over a group of 32 16-bit
// lanes (one AVX-512 register, two AVX2 or four SSE2 registers) and included by the file of each
// of those vector levels; everything here has internal linkage.
//
// Per span:
// - the smallest and the largest sample, and from them the zeros and the smallest non-zero
//   sample only where the span holds a zero;
// - the bins: a sky frame's span falls into a few neighbouring bins, so the counts of the first
//   kWindow bins from the span's smallest one are popcounts of lane compares (the last bin of a
//   span that fits the window is what the others leave), and samples beyond the window are
//   counted one by one;
// - the float sum: when the whole span keeps the running sum inside one binade above 2^24, every
//   addition rounds the sample to a whole number of the sum's units, a tie to the even total (see
//   CSampleSum). The units rounded half down are summed in the lanes; a tie gains a unit exactly
//   when the total before it plus its rounded-down units is odd, and leaves the total even, so
//   only the parity of the units between ties is followed, one bit a lane in compare masks.
//   Other spans are added block by block as the baseline does.
//
// A group G offers: V (32 lanes), Load, Set, Add, Sub, And, Min, Max, ShiftRight (by a count in
// an SSE register), the masks Equal, Above (unsigned), Odd and Zero (bit j for lane j), the
// counts EqualCount and ZeroCount, Smallest and Largest of the lanes, the 32-bit accumulator
// Wide with WideZero, AddPairs (adds lane pairs, each below 32768) and WideSum, and the bit
// operations PrefixParity (bit j: parity of bits 0 .. j) and TiesGainingUnits (as the one below).
#include <cstdint>
#include <emmintrin.h>

#include "image/HistogramCounting.h"

namespace {

constexpr int kGroupLanes = 32;
constexpr int kGroups = 8;
constexpr int kWideSpan = kGroupLanes * kGroups;
constexpr int kWindow = 4;
// Spans taken together under one check of the sum's binade, so that the units of the spans add
// up without waiting for each other.
constexpr int kRun = 8 * kWideSpan;

// The constants of rounding samples to units of 1 << shift.
template <class G> struct TUnitRounding {
    explicit TUnitRounding(int shift)
        : count(_mm_cvtsi32_si128(shift)), low(G::Set(uint16_t((1u << shift) - 1))),
          half(G::Set(uint16_t(1u << (shift - 1)))), belowHalf(G::Set(uint16_t((1u << (shift - 1)) - 1))) {}
    __m128i count;
    typename G::V low, half, belowHalf;
};

// The ties among 64 samples that gain a unit, and the parity `p` of the sum's units after them
// (before them on entry). With o the odd rounded-down units and t the ties (a bit a sample) and
// x the prefix parity of o: the total before the first tie plus its units has the parity of x
// there and of p; before each later tie, that of x there and at the tie before (the total is
// even after a tie). So the ties that gain a unit are the changes in the sequence of x at the
// ties, starting from p, and the parity after the 64 samples is that of x at the end and at the
// last tie (or of x at the end and p without ties).
inline uint64_t TiesGainingUnits(uint64_t t, uint64_t x, uint64_t& p) {
    if (t == 0) {
        p ^= x >> 63;
        return 0;
    }
    uint64_t gained = 0, previous = p;
    for (uint64_t rest = t; rest != 0; rest &= rest - 1) {
        const uint64_t atTie = (x >> __builtin_ctzll(rest)) & 1;
        gained += atTie ^ previous;
        previous = atTie;
    }
    p = (x >> 63) ^ previous;
    return gained;
}

// Bit j of the result is the parity of bits 0 .. j of `bits`.
inline uint64_t PrefixParityByShifts(uint64_t bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// PrefixParity and TiesGainingUnits for groups without BMI2 or carry-less multiplication.
struct SPortableBitOps {
    static uint64_t PrefixParity(uint64_t bits) { return PrefixParityByShifts(bits); }
    static uint64_t TiesGainingUnits(uint64_t t, uint64_t x, uint64_t& p) {
        return ::TiesGainingUnits(t, x, p);
    }
};

// Units of the sum over one span inside a binade with unit 1 << shift (1 <= shift <= 16); `p` is
// the parity of the sum's units before the span and becomes the parity after it.
template <class G> uint64_t SpanUnits(const typename G::V* v, const TUnitRounding<G>& r, uint64_t& p) {
    using V = typename G::V;
    const V one = G::Set(1);
    typename G::Wide total = G::WideZero();
    uint64_t ties[kGroups / 2], odd[kGroups / 2];
    for (int k = 0; k < kGroups; ++k) {
        // (v + half - 1) >> shift without leaving 16 bits; at most 32767, so adding lane pairs
        // widens it to 32 bits.
        const V rest = G::And(v[k], r.low);
        const V units =
            G::Add(G::ShiftRight(v[k], r.count), G::ShiftRight(G::Add(rest, r.belowHalf), r.count));
        total = G::AddPairs(total, units);
        const uint64_t tie = G::Equal(rest, r.half);
        const uint64_t oddUnits = G::Odd(units, one);
        if (k % 2 == 0) {
            ties[k / 2] = tie;
            odd[k / 2] = oddUnits;
        } else {
            ties[k / 2] |= tie << 32;
            odd[k / 2] |= oddUnits << 32;
        }
    }
    uint64_t units = G::WideSum(total);
    for (int k = 0; k < kGroups / 2; ++k)
        units += G::TiesGainingUnits(ties[k], G::PrefixParity(odd[k]), p);
    return units;
}

template <class G>
void CountSpanBins(const typename G::V* v, const uint16_t* samples, int shift, uint16_t smallest,
                   uint16_t largest, uint32_t* bins) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const int base = smallest >> shift;
    const int range = (largest >> shift) - base + 1;
    if (range == 1) {
        bins[base] += kWideSpan;
        return;
    }
    typename G::V b[kGroups];
    for (int k = 0; k < kGroups; ++k)
        b[k] = G::ShiftRight(v[k], count);
    const int window = range < kWindow ? range : kWindow;
    // When the span fits the window its last bin holds what the others leave.
    const int compared = range <= kWindow ? range - 1 : kWindow;
    int counted = 0;
    for (int j = 0; j < compared; ++j) {
        const typename G::V bin = G::Set(uint16_t(base + j));
        int n = 0;
        for (int k = 0; k < kGroups; ++k)
            n += G::EqualCount(b[k], bin);
        bins[base + j] += uint32_t(n);
        counted += n;
    }
    if (range <= kWindow) {
        bins[base + range - 1] += uint32_t(kWideSpan - counted);
        return;
    }
    const typename G::V lastInWindow = G::Set(uint16_t(base + window - 1));
    for (int k = 0; k < kGroups; ++k)
        for (uint32_t m = G::Above(b[k], lastInWindow); m != 0; m &= m - 1)
            ++bins[samples[k * kGroupLanes + __builtin_ctz(m)] >> shift];
}

template <class G>
void AddSpanStats(const typename G::V* v, uint16_t smallest, uint16_t largest, SSampleStats& stats) {
    if (smallest < stats.minimum) stats.minimum = smallest;
    if (largest > stats.maximum) stats.maximum = largest;
    if (smallest != 0) {
        const uint16_t lessOne = uint16_t(smallest - 1);
        if (lessOne < stats.minimumNonZeroLessOne) stats.minimumNonZeroLessOne = lessOne;
        return;
    }
    const typename G::V one = G::Set(1);
    typename G::V lessOne = G::Set(65535);
    int zeros = 0;
    for (int k = 0; k < kGroups; ++k) {
        lessOne = G::Min(lessOne, G::Sub(v[k], one));
        zeros += G::ZeroCount(v[k]);
    }
    const uint16_t smallestLessOne = G::Smallest(lessOne);
    if (smallestLessOne < stats.minimumNonZeroLessOne) stats.minimumNonZeroLessOne = smallestLessOne;
    stats.zeros += zeros;
}

// Loads a span and counts its bins and statistics.
template <class G>
void CountWideSpan(const uint16_t* span, int shift, uint32_t* bins, SSampleStats& stats, typename G::V* v) {
    for (int k = 0; k < kGroups; ++k)
        v[k] = G::Load(span + k * kGroupLanes);
    const typename G::V lo = G::Min(G::Min(G::Min(v[0], v[1]), G::Min(v[2], v[3])),
                                    G::Min(G::Min(v[4], v[5]), G::Min(v[6], v[7])));
    const typename G::V hi = G::Max(G::Max(G::Max(v[0], v[1]), G::Max(v[2], v[3])),
                                    G::Max(G::Max(v[4], v[5]), G::Max(v[6], v[7])));
    const uint16_t smallest = G::Smallest(lo), largest = G::Largest(hi);
    AddSpanStats<G>(v, smallest, largest, stats);
    CountSpanBins<G>(v, span, shift, smallest, largest, bins);
}

// Adds a span to the sum on its own.
template <class G> void AddSpanToSum(const uint16_t* span, const typename G::V* v, CSampleSum& sum) {
    const int unitShift = sum.SpanShift(kWideSpan);
    if (unitShift < 0) {
        for (int b = 0; b < kWideSpan; b += CSampleSum::kBlock)
            sum.AddBlock(span + b);
    } else if (unitShift <= 16) {
        uint64_t parity = sum.UnitParity(unitShift);
        sum.AddUnits(SpanUnits<G>(v, TUnitRounding<G>(unitShift), parity), unitShift);
    }
}

// The counting pass of CountSamplesByShift in groups.
template <class G>
float CountSamplesInSpans(const uint16_t* samples, int64_t count, int shift, uint32_t* bins,
                          SSampleStats& stats) {
    CSampleSum sum;
    typename G::V v[kGroups];
    int64_t i = 0;
    for (; i + kRun <= count; i += kRun) {
        const int unitShift = sum.SpanShift(kRun);
        if (unitShift >= 1 && unitShift <= 16) {
            const TUnitRounding<G> rounding(unitShift);
            uint64_t parity = sum.UnitParity(unitShift);
            uint64_t units = 0;
            for (int s = 0; s < kRun; s += kWideSpan) {
                CountWideSpan<G>(samples + i + s, shift, bins, stats, v);
                units += SpanUnits<G>(v, rounding, parity);
            }
            sum.AddUnits(units, unitShift);
            continue;
        }
        for (int s = 0; s < kRun; s += kWideSpan) {
            CountWideSpan<G>(samples + i + s, shift, bins, stats, v);
            if (unitShift < 0) AddSpanToSum<G>(samples + i + s, v, sum);
        }
    }
    for (; i + kWideSpan <= count; i += kWideSpan) {
        CountWideSpan<G>(samples + i, shift, bins, stats, v);
        AddSpanToSum<G>(samples + i, v, sum);
    }
    CountLastSamples(samples + i, int(count - i), shift, bins, stats, sum);
    return sum.GetValue();
}

} // namespace
