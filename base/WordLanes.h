#pragma once
// 16-bit unsigned lanes for integer pixel kernels, in the widest registers the including file is
// compiled for: SVectorWords has 32 lanes with AVX-512 BW, 16 with AVX2, 8 with SSE2 and 1 elsewhere;
// SScalarWords is one lane everywhere, for the ends of rows. Both offer the same operations, so a kernel
// written once as a template over them computes the same integers in every lane width.
//
// Everything here has internal linkage: a kernel file compiled for wider registers must not
// hand out code that another file, compiled for the baseline, could end up calling.
#include <cstdint>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

struct SScalarWords {
    using V = uint16_t;
    using Mask = bool;
    static constexpr int kLanes = 1;
    static V Load(const uint16_t* p) { return *p; }
    static void Store(uint16_t* p, V v) { *p = v; }
    static V Set(uint16_t value) { return value; }
    static V Add(V a, V b) { return V(a + b); }
    static V Sub(V a, V b) { return V(a - b); }
    // max(a - b, 0)
    static V SubSat(V a, V b) { return V(a > b ? a - b : 0); }
    // min(a + b, 65535)
    static V AddSat(V a, V b) { return V(a + b > 65535 ? 65535 : a + b); }
    // (a + b + 1) >> 1 without overflow
    static V Average(V a, V b) { return V((uint32_t(a) + b + 1) >> 1); }
    // |a - b|
    static V AbsDiff(V a, V b) { return V(a > b ? a - b : b - a); }
    // true when some lane holds 65535
    static bool AnyFull(V a) { return a == 65535; }
    template <int N> static V ShiftRight(V a) { return V(a >> N); }
    template <int N> static V ShiftLeft(V a) { return V(a << N); }
    static V And(V a, V b) { return V(a & b); }
    static Mask IsZero(V a) { return a == 0; }
    // a >= b
    static Mask AtLeast(V a, V b) { return a >= b; }
    static Mask MaskAnd(Mask a, Mask b) { return a & b; }
    // !a && b
    static Mask MaskAndNot(Mask a, Mask b) { return !a & b; }
    static V Select(Mask m, V ifTrue, V ifFalse) { return m ? ifTrue : ifFalse; }
};

#if defined(__AVX512BW__)
// Masks are bit masks, one bit a lane, in the mask registers.
struct SVectorWords {
    using V = __m512i;
    using Mask = __mmask32;
    static constexpr int kLanes = 32;
    // Each load is kept in a register: folded into the instructions that use it, it would be read
    // again for every use, and most of these loads straddle two cache lines.
    static V Load(const uint16_t* p) {
        V v = _mm512_loadu_si512(p);
        __asm__("" : "+v"(v));
        return v;
    }
    static void Store(uint16_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V Set(uint16_t value) { return _mm512_set1_epi16(short(value)); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm512_subs_epu16(a, b); }
    static V AddSat(V a, V b) { return _mm512_adds_epu16(a, b); }
    static V AbsDiff(V a, V b) { return _mm512_sub_epi16(_mm512_max_epu16(a, b), _mm512_min_epu16(a, b)); }
    static V Average(V a, V b) { return _mm512_avg_epu16(a, b); }
    static bool AnyFull(V a) { return _mm512_cmpeq_epi16_mask(a, _mm512_set1_epi16(-1)) != 0; }
    template <int N> static V ShiftRight(V a) { return _mm512_srli_epi16(a, N); }
    template <int N> static V ShiftLeft(V a) { return _mm512_slli_epi16(a, N); }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static Mask IsZero(V a) { return _mm512_testn_epi16_mask(a, a); }
    static Mask AtLeast(V a, V b) { return _mm512_cmpge_epu16_mask(a, b); }
    static Mask MaskAnd(Mask a, Mask b) { return Mask(a & b); }
    static Mask MaskAndNot(Mask a, Mask b) { return Mask(~a & b); }
    static V Select(Mask m, V ifTrue, V ifFalse) { return _mm512_mask_blend_epi16(m, ifFalse, ifTrue); }
};
#elif defined(__AVX2__)
struct SVectorWords {
    using V = __m256i;
    using Mask = __m256i;
    static constexpr int kLanes = 16;
    static V Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V Set(uint16_t value) { return _mm256_set1_epi16(short(value)); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm256_subs_epu16(a, b); }
    static V AddSat(V a, V b) { return _mm256_adds_epu16(a, b); }
    static V AbsDiff(V a, V b) { return Add(SubSat(a, b), SubSat(b, a)); }
    static V Average(V a, V b) { return _mm256_avg_epu16(a, b); }
    static bool AnyFull(V a) {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi16(a, _mm256_set1_epi16(-1))) != 0;
    }
    template <int N> static V ShiftRight(V a) { return _mm256_srli_epi16(a, N); }
    template <int N> static V ShiftLeft(V a) { return _mm256_slli_epi16(a, N); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static Mask IsZero(V a) { return _mm256_cmpeq_epi16(a, _mm256_setzero_si256()); }
    static Mask AtLeast(V a, V b) { return IsZero(SubSat(b, a)); }
    static Mask MaskAnd(Mask a, Mask b) { return _mm256_and_si256(a, b); }
    static Mask MaskAndNot(Mask a, Mask b) { return _mm256_andnot_si256(a, b); }
    static V Select(Mask m, V ifTrue, V ifFalse) { return _mm256_blendv_epi8(ifFalse, ifTrue, m); }
};
#elif defined(__SSE2__)
struct SVectorWords {
    using V = __m128i;
    using Mask = __m128i;
    static constexpr int kLanes = 8;
    static V Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V Set(uint16_t value) { return _mm_set1_epi16(short(value)); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm_subs_epu16(a, b); }
    static V AddSat(V a, V b) { return _mm_adds_epu16(a, b); }
    static V AbsDiff(V a, V b) { return Add(SubSat(a, b), SubSat(b, a)); }
    static V Average(V a, V b) { return _mm_avg_epu16(a, b); }
    static bool AnyFull(V a) { return _mm_movemask_epi8(_mm_cmpeq_epi16(a, _mm_set1_epi16(-1))) != 0; }
    template <int N> static V ShiftRight(V a) { return _mm_srli_epi16(a, N); }
    template <int N> static V ShiftLeft(V a) { return _mm_slli_epi16(a, N); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static Mask IsZero(V a) { return _mm_cmpeq_epi16(a, _mm_setzero_si128()); }
    static Mask AtLeast(V a, V b) { return IsZero(SubSat(b, a)); }
    static Mask MaskAnd(Mask a, Mask b) { return _mm_and_si128(a, b); }
    static Mask MaskAndNot(Mask a, Mask b) { return _mm_andnot_si128(a, b); }
    static V Select(Mask m, V ifTrue, V ifFalse) {
        return _mm_or_si128(_mm_and_si128(m, ifTrue), _mm_andnot_si128(m, ifFalse));
    }
};
#else
using SVectorWords = SScalarWords;
#endif

} // namespace
