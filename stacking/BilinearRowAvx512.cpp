// The bilinear row in AVX-512 registers (16 float lanes, gathers, mask registers); this file is
// compiled for AVX-512 (F and BW) on x86-64 (elsewhere it is a second portable build). The build forbids
// contraction into fused multiply-adds: every lane rounds each product and sum as the portable
// row does.
#include "stacking/BilinearRow.h"

#if defined(__AVX512F__)
// GCC 12's AVX-512 headers fill "undefined" register operands from themselves, which its
// uninitialised-value analysis reports wherever such an intrinsic is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "stacking/BilinearRowKernel.h"

namespace {

struct SAvx512Lanes {
    using F = __m512;
    using I = __m512i;
    using M = __mmask16;
    static constexpr int kLanes = 16;
    static F Set(float v) { return _mm512_set1_ps(v); }
    static I SetInt(int v) { return _mm512_set1_epi32(v); }
    static I Lanes() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static F Load(const float* p) { return _mm512_loadu_ps(p); }
    static void Store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F ToFloat(I a) { return _mm512_cvtepi32_ps(a); }
    static I Truncate(F a) { return _mm512_cvttps_epi32(a); }
    static I AddInt(I a, I b) { return _mm512_add_epi32(a, b); }
    static I SubInt(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I MulInt(I a, I b) { return _mm512_mullo_epi32(a, b); }
    static I LowWord(I a) { return _mm512_and_si512(a, _mm512_set1_epi32(0xFFFF)); }
    static I HighWord(I a) { return _mm512_srli_epi32(a, 16); }
    static I GatherPairs(const uint16_t* base, I at) { return _mm512_i32gather_epi32(at, base, 2); }
    static I PairsNear(const uint16_t* run, I offsets) {
        // Dword k of `even` is the pair at offset 2 k, of `odd` the pair at 2 k + 1.
        const I even = _mm512_loadu_si512(run), odd = _mm512_loadu_si512(run + 1);
        const I index = _mm512_srli_epi32(offsets, 1);
        const __mmask16 isOdd = _mm512_test_epi32_mask(offsets, _mm512_set1_epi32(1));
        return _mm512_mask_blend_epi32(isOdd, _mm512_permutexvar_epi32(index, even),
                                       _mm512_permutexvar_epi32(index, odd));
    }
    static F GatherFloats(const float* base, I at) { return _mm512_i32gather_ps(at, base, 4); }
    static M AtLeast(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static M Below(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static M NotZero(F a) { return _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_NEQ_UQ); }
    static M IntNotZero(I a) { return _mm512_test_epi32_mask(a, a); }
    // low <= a <= high
    static M IntInRange(I a, I low, I high) {
        return _mm512_kand(_mm512_cmpge_epi32_mask(a, low), _mm512_cmple_epi32_mask(a, high));
    }
    static M And(M a, M b) { return _mm512_kand(a, b); }
    static bool None(M a) { return a == 0; }
    static M IntEqual(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static I Select(M m, I a, I b) { return _mm512_mask_blend_epi32(m, a, b); }
    static F Keep(F a, M m) { return _mm512_maskz_mov_ps(m, a); }
    static I KeepInt(I a, M m) { return _mm512_maskz_mov_epi32(m, a); }
};

} // namespace

void AddBilinearRowAvx512(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                          float* weightSums) {
    BilinearRow<SAvx512Lanes>(frame, rowX, rowY, width, sums, weightSums);
}

#else

void AddBilinearRowAvx512(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                          float* weightSums) {
    AddBilinearRowAvx2(frame, rowX, rowY, width, sums, weightSums);
}

#endif
