// The histogram's counting pass in AVX-512 registers on x86-64 (elsewhere another baseline build):
// a group of 32 samples is one register, its compares are mask registers.
#include "image/HistogramCounting.h"

#if defined(__AVX512BW__)
#include <immintrin.h>

#include "image/HistogramSpansKernel.h"

namespace {

struct SWordGroup512 {
    using V = __m512i;
    using Wide = __m512i;

    static V Load(const uint16_t* p) { return _mm512_loadu_si512(p); }
    static V Set(uint16_t value) { return _mm512_set1_epi16(short(value)); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Min(V a, V b) { return _mm512_min_epu16(a, b); }
    static V Max(V a, V b) { return _mm512_max_epu16(a, b); }
    static V ShiftRight(V a, __m128i count) { return _mm512_srl_epi16(a, count); }
    static uint32_t Equal(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static uint32_t Above(V a, V b) { return _mm512_cmpgt_epu16_mask(a, b); }
    static uint32_t Odd(V a, V one) { return _mm512_test_epi16_mask(a, one); }
    static int EqualCount(V a, V b) { return __builtin_popcount(Equal(a, b)); }
    static int ZeroCount(V a) { return __builtin_popcount(uint32_t(_mm512_testn_epi16_mask(a, a))); }

    // The halves of a register, with the zero-masking forms: the plain ones of some compilers
    // start from an uninitialised register and warn about it.
    static __m256i LowerHalf(V v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 0); }
    static __m256i UpperHalf(V v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 1); }
    static uint16_t Smallest(V v) {
        const __m256i half = _mm256_min_epu16(LowerHalf(v), UpperHalf(v));
        const __m128i quarter =
            _mm_min_epu16(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
        return uint16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(quarter)));
    }
    static uint16_t Largest(V v) { return uint16_t(~Smallest(_mm512_xor_si512(v, _mm512_set1_epi32(-1)))); }

    static Wide WideZero() { return _mm512_setzero_si512(); }
    static Wide AddPairs(Wide total, V a) { return _mm512_add_epi32(total, _mm512_madd_epi16(a, Set(1))); }
    static uint32_t WideSum(Wide v) {
        const __m256i half = _mm256_add_epi32(LowerHalf(v), UpperHalf(v));
        __m128i quarter = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
        quarter = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, _MM_SHUFFLE(1, 0, 3, 2)));
        quarter = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, _MM_SHUFFLE(2, 3, 0, 1)));
        return uint32_t(_mm_cvtsi128_si32(quarter));
    }

    // The carry-less product with all ones.
    static uint64_t PrefixParity(uint64_t bits) {
        const __m128i product =
            _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(bits)), _mm_set1_epi64x(-1), 0x00);
        return uint64_t(_mm_cvtsi128_si64(product));
    }
    // TiesGainingUnits without a loop: the values of x at the ties are gathered into the low bits.
    static uint64_t TiesGainingUnits(uint64_t t, uint64_t x, uint64_t& p) {
        const uint64_t atTies = _pext_u64(x, t);
        const uint64_t changes =
            (atTies ^ (atTies << 1)) & _bzhi_u64(~uint64_t(0), unsigned(__builtin_popcountll(t)));
        const uint64_t any = t != 0;
        const uint64_t gained = uint64_t(__builtin_popcountll(changes ^ (p & any)));
        const uint64_t atLastTie = (x >> (63 - __builtin_clzll(t | 1))) & 1;
        p = (x >> 63) ^ (any ? atLastTie : p);
        return gained;
    }
};

} // namespace

float CountSamplesByShiftAvx512(const uint16_t* samples, int64_t count, int binCount, int shift,
                                uint32_t* bins, SSampleStats& stats) {
    (void)binCount; // samples of a power-of-two width always fall inside the bins
    return CountSamplesInSpans<SWordGroup512>(samples, count, shift, bins, stats);
}

#else

float CountSamplesByShiftAvx512(const uint16_t* samples, int64_t count, int binCount, int shift,
                                uint32_t* bins, SSampleStats& stats) {
    return CountSamplesByShift(samples, count, binCount, shift, bins, stats);
}

#endif
