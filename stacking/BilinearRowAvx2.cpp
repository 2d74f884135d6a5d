// The bilinear row in AVX2 registers (8 float lanes, gathers); this file is compiled for AVX2 on
// x86-64 (elsewhere it is a second portable build). AVX2 alone brings no fused multiply-add, and
// the build forbids contraction anyway: every lane rounds each product and sum as the portable
// row does.
#include "stacking/BilinearRow.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "stacking/BilinearRowKernel.h"

namespace {

struct SAvx2Lanes {
    using F = __m256;
    using I = __m256i;
    using M = __m256i; // all ones where set
    static constexpr int kLanes = 8;
    static F Set(float v) { return _mm256_set1_ps(v); }
    static I SetInt(int v) { return _mm256_set1_epi32(v); }
    static I Lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    static F Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
    static I AddInt(I a, I b) { return _mm256_add_epi32(a, b); }
    static I SubInt(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I MulInt(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static I LowWord(I a) { return _mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)); }
    static I HighWord(I a) { return _mm256_srli_epi32(a, 16); }
    static I GatherPairs(const uint16_t* base, I at) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), at, 2);
    }
    static I PairsNear(const uint16_t* run, I offsets) {
        // Dword k of `even` is the pair at offset 2 k, of `odd` the pair at 2 k + 1.
        const I even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run));
        const I odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 1));
        const I index = _mm256_srli_epi32(offsets, 1);
        const I isOdd = _mm256_slli_epi32(offsets, 31);
        return _mm256_castps_si256(_mm256_blendv_ps(
            _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(even, index)),
            _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(odd, index)), _mm256_castsi256_ps(isOdd)));
    }
    static F GatherFloats(const float* base, I at) { return _mm256_i32gather_ps(base, at, 4); }
    static M AtLeast(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GE_OQ)); }
    static M Below(F a, F b) { return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_LT_OQ)); }
    static M NotZero(F a) { return _mm256_castps_si256(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_NEQ_UQ)); }
    static M IntNotZero(I a) {
        return _mm256_xor_si256(_mm256_cmpeq_epi32(a, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
    }
    // low <= a <= high
    static M IntInRange(I a, I low, I high) {
        return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(low, a), _mm256_cmpgt_epi32(a, high)),
                                   _mm256_set1_epi32(-1));
    }
    static M And(M a, M b) { return _mm256_and_si256(a, b); }
    static bool None(M a) { return _mm256_testz_si256(a, a) != 0; }
    static M IntEqual(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I Select(M m, I a, I b) { return _mm256_blendv_epi8(a, b, m); }
    static F Keep(F a, M m) { return _mm256_and_ps(a, _mm256_castsi256_ps(m)); }
    static I KeepInt(I a, M m) { return _mm256_and_si256(a, m); }
};

} // namespace

void AddBilinearRowAvx2(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                        float* weightSums) {
    BilinearRow<SAvx2Lanes>(frame, rowX, rowY, width, sums, weightSums);
}

#else

void AddBilinearRowAvx2(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                        float* weightSums) {
    AddBilinearRowBaseline(frame, rowX, rowY, width, sums, weightSums);
}

#endif
