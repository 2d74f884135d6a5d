// The histogram's counting pass in AVX2 registers on x86-64 (elsewhere another baseline build): a
// group of 32 samples is two registers, their compares become bit masks through the byte masks.
#include "image/HistogramCounting.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "image/HistogramSpansKernel.h"

namespace {

// AVX2 brings neither BMI2 nor carry-less multiplication.
struct SWordGroup256 : SPortableBitOps {
    struct V {
        __m256i lo, hi;
    };
    using Wide = __m256i;

    template <class F> static V Each(V a, V b, F f) { return V{f(a.lo, b.lo), f(a.hi, b.hi)}; }
    static V Load(const uint16_t* p) {
        return V{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16))};
    }
    static V Set(uint16_t value) {
        return V{_mm256_set1_epi16(short(value)), _mm256_set1_epi16(short(value))};
    }
    static V Add(V a, V b) {
        return Each(a, b, [](__m256i x, __m256i y) { return _mm256_add_epi16(x, y); });
    }
    static V Sub(V a, V b) {
        return Each(a, b, [](__m256i x, __m256i y) { return _mm256_sub_epi16(x, y); });
    }
    static V And(V a, V b) {
        return Each(a, b, [](__m256i x, __m256i y) { return _mm256_and_si256(x, y); });
    }
    static V Min(V a, V b) {
        return Each(a, b, [](__m256i x, __m256i y) { return _mm256_min_epu16(x, y); });
    }
    static V Max(V a, V b) {
        return Each(a, b, [](__m256i x, __m256i y) { return _mm256_max_epu16(x, y); });
    }
    static V ShiftRight(V a, __m128i count) {
        return V{_mm256_srl_epi16(a.lo, count), _mm256_srl_epi16(a.hi, count)};
    }

    // One bit a lane from lane-wise compares: packing keeps each 128-bit half in place, so the
    // quarters are put back in order before the byte mask is taken.
    static uint32_t Bits(__m256i lo, __m256i hi) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
        return uint32_t(_mm256_movemask_epi8(packed));
    }
    static uint32_t Equal(V a, V b) {
        return Bits(_mm256_cmpeq_epi16(a.lo, b.lo), _mm256_cmpeq_epi16(a.hi, b.hi));
    }
    // a > b exactly when a - b does not saturate to 0.
    static uint32_t Above(V a, V b) {
        const __m256i zero = _mm256_setzero_si256();
        return ~Bits(_mm256_cmpeq_epi16(_mm256_subs_epu16(a.lo, b.lo), zero),
                     _mm256_cmpeq_epi16(_mm256_subs_epu16(a.hi, b.hi), zero));
    }
    static uint32_t Odd(V a, V one) { return Equal(And(a, one), one); }
    // Each lane has two bits in a byte mask.
    static int EqualCount(V a, V b) {
        return (__builtin_popcount(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a.lo, b.lo)))) +
                __builtin_popcount(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi16(a.hi, b.hi))))) /
               2;
    }
    static int ZeroCount(V a) { return EqualCount(a, Set(0)); }

    static uint16_t Smallest(V v) {
        const __m256i both = _mm256_min_epu16(v.lo, v.hi);
        const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        return uint16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(half)));
    }
    static uint16_t Largest(V v) {
        const __m256i ones = _mm256_set1_epi32(-1);
        return uint16_t(~Smallest(V{_mm256_xor_si256(v.lo, ones), _mm256_xor_si256(v.hi, ones)}));
    }

    static Wide WideZero() { return _mm256_setzero_si256(); }
    static Wide AddPairs(Wide total, V a) {
        const __m256i one = _mm256_set1_epi16(1);
        return _mm256_add_epi32(total,
                                _mm256_add_epi32(_mm256_madd_epi16(a.lo, one), _mm256_madd_epi16(a.hi, one)));
    }
    static uint32_t WideSum(Wide v) {
        __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
        half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
        return uint32_t(_mm_cvtsi128_si32(half));
    }
};

} // namespace

float CountSamplesByShiftAvx2(const uint16_t* samples, int64_t count, int binCount, int shift, uint32_t* bins,
                              SSampleStats& stats) {
    (void)binCount; // samples of a power-of-two width always fall inside the bins
    return CountSamplesInSpans<SWordGroup256>(samples, count, shift, bins, stats);
}

#else

float CountSamplesByShiftAvx2(const uint16_t* samples, int64_t count, int binCount, int shift, uint32_t* bins,
                              SSampleStats& stats) {
    return CountSamplesByShift(samples, count, binCount, shift, bins, stats);
}

#endif
