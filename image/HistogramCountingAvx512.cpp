// The histogram's counting pass in AVX-512 registers on x86-64 (elsewhere another baseline build).
//
// The samples are taken in spans of 256 held in eight registers. Per span:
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
//   only the parity of the units between ties is followed, one bit a lane in the compare masks.
//   Other spans are added block by block as the baseline does.
#include "image/HistogramCounting.h"

#if defined(__AVX512BW__)
#include <immintrin.h>

namespace {

constexpr int kLanes = 32;
constexpr int kVectors = 8;
constexpr int kWideSpan = kLanes * kVectors;
constexpr int kWindow = 4;

// The halves of a register, with the zero-masking forms: the plain ones of some compilers start
// from an uninitialised register and warn about it.
__m256i LowerHalf(__m512i v) {
    return _mm512_maskz_extracti64x4_epi64(0xFF, v, 0);
}

__m256i UpperHalf(__m512i v) {
    return _mm512_maskz_extracti64x4_epi64(0xFF, v, 1);
}

uint32_t SumOfDwords(__m512i v) {
    const __m256i half = _mm256_add_epi32(LowerHalf(v), UpperHalf(v));
    __m128i quarter = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    quarter = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, _MM_SHUFFLE(1, 0, 3, 2)));
    quarter = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(quarter));
}

uint16_t SmallestWord(__m512i v) {
    const __m256i half = _mm256_min_epu16(LowerHalf(v), UpperHalf(v));
    const __m128i quarter = _mm_min_epu16(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return uint16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(quarter)));
}

uint16_t LargestWord(__m512i v) {
    return uint16_t(~SmallestWord(_mm512_xor_si512(v, _mm512_set1_epi32(-1))));
}

int Popcount(__mmask32 m) {
    return __builtin_popcount(uint32_t(m));
}

// Bit j of the result is the parity of bits 0 .. j of `bits`: the carry-less product with all ones.
uint64_t PrefixParity(uint64_t bits) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(bits)), _mm_set1_epi64x(-1), 0x00);
    return uint64_t(_mm_cvtsi128_si64(product));
}

// Units of the sum over one span inside a binade with unit 1 << shift (1 <= shift <= 16); `p` is
// the parity of the sum's units before the span and becomes the parity after it.
//
// Over 64 samples with o the odd rounded-down units and t the ties (a bit a sample), and x the
// prefix parity of o: the total before the first tie, plus its units, has the parity of x there
// and the span's starting parity; before each later tie, that of x there and x at the tie before
// (the total is even after a tie). So the ties that gain a unit are the changes in the sequence
// of x at the ties, starting from the starting parity, and the parity after the 64 samples is
// that of x at the end and at the last tie (or the starting parity without ties).
// The constants of rounding samples to units of 1 << shift.
struct SUnitRounding {
    explicit SUnitRounding(int shift)
        : count(_mm_cvtsi32_si128(shift)), low(_mm512_set1_epi16(short((1u << shift) - 1))),
          half(_mm512_set1_epi16(short(1u << (shift - 1)))),
          belowHalf(_mm512_set1_epi16(short((1u << (shift - 1)) - 1))) {}
    __m128i count;
    __m512i low, half, belowHalf;
};

uint64_t SpanUnits(const __m512i* v, const SUnitRounding& r, uint64_t& p) {
    const __m512i one = _mm512_set1_epi16(1);
    __m512i total = _mm512_setzero_si512();
    uint64_t ties[kVectors / 2], odd[kVectors / 2];
    for (int k = 0; k < kVectors; ++k) {
        // (v + half - 1) >> shift without leaving 16 bits; at most 32767, so the pairwise
        // multiply-add by one widens it to 32 bits.
        const __m512i rest = _mm512_and_si512(v[k], r.low);
        const __m512i units = _mm512_add_epi16(
            _mm512_srl_epi16(v[k], r.count), _mm512_srl_epi16(_mm512_add_epi16(rest, r.belowHalf), r.count));
        total = _mm512_add_epi32(total, _mm512_madd_epi16(units, one));
        const uint64_t tie = uint32_t(_mm512_cmpeq_epi16_mask(rest, r.half));
        const uint64_t oddUnits = uint32_t(_mm512_test_epi16_mask(units, one));
        if (k % 2 == 0) {
            ties[k / 2] = tie;
            odd[k / 2] = oddUnits;
        } else {
            ties[k / 2] |= tie << 32;
            odd[k / 2] |= oddUnits << 32;
        }
    }
    uint64_t units = SumOfDwords(total);
    for (int k = 0; k < kVectors / 2; ++k) {
        const uint64_t t = ties[k];
        const uint64_t x = PrefixParity(odd[k]);
        const uint64_t atTies = _pext_u64(x, t);
        const uint64_t changes =
            (atTies ^ (atTies << 1)) & _bzhi_u64(~uint64_t(0), unsigned(__builtin_popcountll(t)));
        const uint64_t any = t != 0;
        units += uint64_t(__builtin_popcountll(changes ^ (p & any)));
        const uint64_t atLastTie = (x >> (63 - __builtin_clzll(t | 1))) & 1;
        p = (x >> 63) ^ (any ? atLastTie : p);
    }
    return units;
}

void CountSpanBins(const __m512i* v, const uint16_t* samples, int shift, uint16_t smallest, uint16_t largest,
                   uint32_t* bins) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    const int base = smallest >> shift;
    const int range = (largest >> shift) - base + 1;
    if (range == 1) {
        bins[base] += kWideSpan;
        return;
    }
    __m512i b[kVectors];
    for (int k = 0; k < kVectors; ++k)
        b[k] = _mm512_srl_epi16(v[k], count);
    const int window = range < kWindow ? range : kWindow;
    // When the span fits the window its last bin holds what the others leave.
    const int compared = range <= kWindow ? range - 1 : kWindow;
    int counted = 0;
    for (int j = 0; j < compared; ++j) {
        const __m512i bin = _mm512_set1_epi16(short(base + j));
        int n = 0;
        for (int k = 0; k < kVectors; ++k)
            n += Popcount(_mm512_cmpeq_epi16_mask(b[k], bin));
        bins[base + j] += uint32_t(n);
        counted += n;
    }
    if (range <= kWindow) {
        bins[base + range - 1] += uint32_t(kWideSpan - counted);
        return;
    }
    const __m512i lastInWindow = _mm512_set1_epi16(short(base + window - 1));
    for (int k = 0; k < kVectors; ++k)
        for (uint32_t m = _mm512_cmpgt_epu16_mask(b[k], lastInWindow); m != 0; m &= m - 1)
            ++bins[samples[k * kLanes + __builtin_ctz(m)] >> shift];
}

void AddSpanStats(const __m512i* v, uint16_t smallest, uint16_t largest, SSampleStats& stats) {
    if (smallest < stats.minimum) stats.minimum = smallest;
    if (largest > stats.maximum) stats.maximum = largest;
    if (smallest != 0) {
        const uint16_t lessOne = uint16_t(smallest - 1);
        if (lessOne < stats.minimumNonZeroLessOne) stats.minimumNonZeroLessOne = lessOne;
        return;
    }
    const __m512i one = _mm512_set1_epi16(1);
    __m512i lessOne = _mm512_set1_epi32(-1);
    int zeros = 0;
    for (int k = 0; k < kVectors; ++k) {
        lessOne = _mm512_min_epu16(lessOne, _mm512_sub_epi16(v[k], one));
        zeros += Popcount(_mm512_testn_epi16_mask(v[k], v[k]));
    }
    const uint16_t smallestLessOne = SmallestWord(lessOne);
    if (smallestLessOne < stats.minimumNonZeroLessOne) stats.minimumNonZeroLessOne = smallestLessOne;
    stats.zeros += zeros;
}

// Loads a span and counts its bins and statistics.
void CountWideSpan(const uint16_t* span, int shift, uint32_t* bins, SSampleStats& stats, __m512i* v) {
    for (int k = 0; k < kVectors; ++k)
        v[k] = _mm512_loadu_si512(span + k * kLanes);
    const __m512i lo =
        _mm512_min_epu16(_mm512_min_epu16(_mm512_min_epu16(v[0], v[1]), _mm512_min_epu16(v[2], v[3])),
                         _mm512_min_epu16(_mm512_min_epu16(v[4], v[5]), _mm512_min_epu16(v[6], v[7])));
    const __m512i hi =
        _mm512_max_epu16(_mm512_max_epu16(_mm512_max_epu16(v[0], v[1]), _mm512_max_epu16(v[2], v[3])),
                         _mm512_max_epu16(_mm512_max_epu16(v[4], v[5]), _mm512_max_epu16(v[6], v[7])));
    const uint16_t smallest = SmallestWord(lo), largest = LargestWord(hi);
    AddSpanStats(v, smallest, largest, stats);
    CountSpanBins(v, span, shift, smallest, largest, bins);
}

// Adds a span to the sum on its own.
void AddSpanToSum(const uint16_t* span, const __m512i* v, CSampleSum& sum) {
    const int unitShift = sum.SpanShift(kWideSpan);
    if (unitShift < 0) {
        for (int b = 0; b < kWideSpan; b += CSampleSum::kBlock)
            sum.AddBlock(span + b);
    } else if (unitShift <= 16) {
        uint64_t parity = sum.UnitParity(unitShift);
        sum.AddUnits(SpanUnits(v, SUnitRounding(unitShift), parity), unitShift);
    }
}

// Spans taken together under one check of the sum's binade, so that the units of the spans add
// up without waiting for each other.
constexpr int kRunSpans = 8;
constexpr int kRun = kRunSpans * kWideSpan;

} // namespace

float CountSamplesByShiftAvx512(const uint16_t* samples, int64_t count, int binCount, int shift,
                                uint32_t* bins, SSampleStats& stats) {
    (void)binCount; // samples of a power-of-two width always fall inside the bins
    CSampleSum sum;
    __m512i v[kVectors];
    int64_t i = 0;
    for (; i + kRun <= count; i += kRun) {
        const int unitShift = sum.SpanShift(kRun);
        if (unitShift >= 1 && unitShift <= 16) {
            const SUnitRounding rounding(unitShift);
            uint64_t parity = sum.UnitParity(unitShift);
            uint64_t units = 0;
            for (int s = 0; s < kRun; s += kWideSpan) {
                CountWideSpan(samples + i + s, shift, bins, stats, v);
                units += SpanUnits(v, rounding, parity);
            }
            sum.AddUnits(units, unitShift);
            continue;
        }
        for (int s = 0; s < kRun; s += kWideSpan) {
            CountWideSpan(samples + i + s, shift, bins, stats, v);
            if (unitShift < 0) AddSpanToSum(samples + i + s, v, sum);
        }
    }
    for (; i + kWideSpan <= count; i += kWideSpan) {
        CountWideSpan(samples + i, shift, bins, stats, v);
        AddSpanToSum(samples + i, v, sum);
    }
    CountLastSamples(samples + i, int(count - i), shift, bins, stats, sum);
    return sum.GetValue();
}

#else

float CountSamplesByShiftAvx512(const uint16_t* samples, int64_t count, int binCount, int shift,
                                uint32_t* bins, SSampleStats& stats) {
    return CountSamplesByShift(samples, count, binCount, shift, bins, stats);
}

#endif
