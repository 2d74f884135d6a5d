#include "fits/FitsLinearDecode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STARLOOM_AVX512_KERNELS 1
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fits/BigEndian.h"
#include "fits/FitsHeader.h"

namespace {

// The pixel formula of one rule: factor x (v - shift) / divisor.
struct SRule {
    double shift = 0.0;
    double factor = 1.0;
    double divisor = 1.0;
    bool operator==(const SRule&) const = default;
    // Kept and normalised data: the formula does not depend on the exact extremes.
    bool IsFixed() const { return shift == 0.0 && divisor == 1.0; }
};

SRule ChooseRule(double minimum, double maximum, bool isFloat) {
    double range = maximum - minimum;
    if (range == 0.0) range = 1.0;
    SRule rule;
    if (isFloat && minimum >= 0.0 && maximum <= 1.0) {
        rule.factor = 65535.0;
    } else if (minimum >= 0.0 && maximum < 65536.0) {
        // kept as it is
    } else if (range < 65536.0) {
        rule.shift = minimum < 0.0 ? minimum : maximum - double(kWordScale);
    } else {
        rule.shift = minimum;
        rule.factor = double(kWordScale);
        rule.divisor = range;
    }
    return rule;
}

// Min starts at 1.0e8 and max at 0.0; only finite values count.
struct SExtremes {
    double minimum = 1.0e8;
    double maximum = 0.0;
    void Add(double v) {
        if (!std::isfinite(v)) return;
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
    }
};

constexpr bool IsFloatCode(int code) {
    return code == sampleFloat32 || code == sampleFloat64;
}

template <int Code> constexpr int64_t kSampleBytes = Code == sampleInt8 ? 1 : Code == sampleFloat64 ? 8 : 4;

template <int Code> inline double LoadStored(const uint8_t* p) {
    if constexpr (Code == sampleInt8)
        return double(*p);
    else if constexpr (Code == sampleInt32)
        return double(int32_t(LoadBigEndian32(p)));
    else if constexpr (Code == sampleFloat32)
        return double(LoadBigEndianFloat(p));
    else
        return LoadBigEndianDouble(p);
}

inline double Physical(double stored, SLinearScale linear, double unit) {
    return (linear.zero + linear.scale * stored) * unit;
}

// Truncation toward zero keeping the low 16 bits, as TruncateToWord does for floats; values out
// of the 32-bit range and non-finite ones give 0.
inline uint16_t TruncateDoubleToWord(double value) {
    if (value >= -2147483648.0 && value < 2147483648.0) return uint16_t(uint32_t(int32_t(value)));
    return 0;
}

inline uint16_t Pixel(double v, const SRule& rule) {
    return TruncateDoubleToWord(rule.factor * (v - rule.shift) / rule.divisor);
}

inline uint16_t* OutputRow(CImagePlane16& output, int row, bool bottomUp) {
    return output.Row(bottomUp ? output.height - 1 - row : row);
}

// The rules sample by sample: one pass for the extremes, one for the pixels.
template <int Code>
void DecodePortable(const uint8_t* source, SLinearScale linear, CImagePlane16& output, bool bottomUp) {
    constexpr int64_t step = kSampleBytes<Code>;
    const double unit = Code == sampleInt8 ? 257.0 : 1.0;
    const int64_t count = output.GetPixelCount();
    SExtremes extremes;
    const uint8_t* p = source;
    for (int64_t i = 0; i < count; ++i, p += step)
        extremes.Add(Physical(LoadStored<Code>(p), linear, unit));
    const SRule rule = ChooseRule(extremes.minimum, extremes.maximum, IsFloatCode(Code));
    p = source;
    for (int row = 0; row < output.height; ++row) {
        uint16_t* out = OutputRow(output, row, bottomUp);
        for (int x = 0; x < output.width; ++x, p += step)
            out[x] = Pixel(Physical(LoadStored<Code>(p), linear, unit), rule);
    }
}

// ---- 8-bit samples ----

void ByteExtremes(const uint8_t* source, int64_t count, bool vector, uint8_t& low, uint8_t& high) {
    low = 255;
    high = 0;
    int64_t i = 0;
#if defined(__SSE2__)
    if (vector && count >= 16) {
        __m128i lo = _mm_set1_epi8(char(0xFF)), hi = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
            lo = _mm_min_epu8(lo, v);
            hi = _mm_max_epu8(hi, v);
        }
        alignas(16) uint8_t lanes[32];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 16), hi);
        for (int k = 0; k < 16; ++k) {
            low = std::min(low, lanes[k]);
            high = std::max(high, lanes[16 + k]);
        }
    }
#endif
    for (; i < count; ++i) {
        low = std::min(low, source[i]);
        high = std::max(high, source[i]);
    }
}

// 8-bit samples take one of 256 values. The extremes come from the smallest and largest byte:
// v is monotonic in the stored value (each rounded step of BZERO + BSCALE x s and of the product
// by 257 keeps the order; descending when BSCALE is negative), so the extreme values belong to
// the extreme bytes whenever both are finite. The pixels come from a table of the 256 results,
// computed with the rules themselves; when the table rises by a fixed step over the bytes
// present (no BZERO/BSCALE: 257, a signed BZERO: 257 from the smallest byte) the pixels are
// computed 16 at a time as offset + byte x step in 16-bit arithmetic.
void DecodeBytes(const uint8_t* source, SLinearScale linear, CImagePlane16& output, bool bottomUp,
                 bool vector) {
    const int64_t count = output.GetPixelCount();
    uint8_t low, high;
    ByteExtremes(source, count, vector, low, high);
    const double first = Physical(low, linear, 257.0);
    const double last = Physical(high, linear, 257.0);
    // An enormous BZERO or BSCALE takes some bytes beyond the double range: sample by sample.
    if (!std::isfinite(first) || !std::isfinite(last))
        return DecodePortable<sampleInt8>(source, linear, output, bottomUp);
    SExtremes extremes;
    extremes.Add(first);
    extremes.Add(last);
    const SRule rule = ChooseRule(extremes.minimum, extremes.maximum, false);

    uint16_t table[256];
    for (int s = 0; s < 256; ++s)
        table[s] = Pixel(Physical(s, linear, 257.0), rule);
    const uint16_t step = high > low ? uint16_t(table[low + 1] - table[low]) : 0;
    bool progression = true;
    for (int s = low; s <= high && progression; ++s)
        progression = table[s] == uint16_t(table[low] + (s - low) * step);
    const uint16_t offset = uint16_t(table[low] - low * step);

    for (int row = 0; row < output.height; ++row) {
        const uint8_t* in = source + int64_t(row) * output.width;
        uint16_t* out = OutputRow(output, row, bottomUp);
        int x = 0;
#if defined(__SSE2__)
        if (vector && progression) {
            const __m128i steps = _mm_set1_epi16(int16_t(step));
            const __m128i offsets = _mm_set1_epi16(int16_t(offset));
            const __m128i zero = _mm_setzero_si128();
            for (; x + 16 <= output.width; x += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
                const __m128i a =
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(bytes, zero), steps), offsets);
                const __m128i b =
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(bytes, zero), steps), offsets);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), b);
            }
        }
#endif
        if (progression)
            for (; x < output.width; ++x)
                out[x] = uint16_t(offset + in[x] * step);
        else
            for (; x < output.width; ++x)
                out[x] = table[in[x]];
    }
}

// ---- 32-bit integers and floats, 64-bit floats ----

#if STARLOOM_AVX512_KERNELS
// Eight samples at a time in double lanes. Every lane does exactly the double operations of
// Pixel and SExtremes::Add, with two exact shortcuts: BZERO 0 and BSCALE 1 are not applied
// (that changes only the sign of a zero), nor a divisor of 1. The truncation of
// vcvttpd2dq gives 0x80000000 for NaN and values beyond 32 bits, whose low 16 bits (all that
// vpmovdw keeps) are 0, as TruncateDoubleToWord defines. Min and max do not depend on the order
// of the samples (only the sign of a zero extreme could, which changes no pixel).
#define STARLOOM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

// GCC 12's AVX-512 intrinsics start some results from an undefined vector, which its own
// uninitialised-value warnings then report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return has;
}

// The samples of the lanes of `mask` from p, as doubles; the other lanes read nothing and are 0.
template <int Code> STARLOOM_AVX512 inline __m512d LoadStored8(const uint8_t* p, __mmask8 mask) {
    if constexpr (Code == sampleFloat64) {
        const __m512i swap64 =
            _mm512_set_epi64(0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
                             0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607);
        const __m512i v = mask == 0xFF ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi64(mask, p);
        return _mm512_castsi512_pd(_mm512_shuffle_epi8(v, swap64));
    } else {
        const __m256i swap32 = _mm256_set_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203, 0x0C0D0E0F,
                                                0x08090A0B, 0x04050607, 0x00010203);
        const __m256i raw = mask == 0xFF ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                                         : _mm256_maskz_loadu_epi32(mask, p);
        const __m256i v = _mm256_shuffle_epi8(raw, swap32);
        if constexpr (Code == sampleInt32)
            return _mm512_cvtepi32_pd(v);
        else
            return _mm512_cvtps_pd(_mm256_castsi256_ps(v));
    }
}

// The division of y by the range, usually as a product with the reciprocal: that quotient lies
// within 4 units in the last place of the true one (3 roundings), far less than 2^-30 at the
// pixel values of the rule (0 .. 65536), so its integer part is the true one whenever its
// fraction keeps 2^-30 away from a whole number. The few lanes closer to one are divided.
STARLOOM_AVX512 inline __m512d DivideByRange(__m512d y, __m512d divisor, __m512d reciprocal,
                                             bool useReciprocal) {
    if (!useReciprocal) return _mm512_div_pd(y, divisor);
    const __m512d q = _mm512_mul_pd(y, reciprocal);
    const __m512d fraction =
        _mm512_sub_pd(q, _mm512_roundscale_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __mmask8 near = _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(0x1p-30), _CMP_LT_OQ) |
                          _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(1.0 - 0x1p-30), _CMP_GT_OQ);
    return near ? _mm512_mask_div_pd(q, near, y, divisor) : q;
}

// The constants of one pass.
struct SLanes {
    __m512d zero, scale, shift, factor, divisor, reciprocal;
    bool useReciprocal;
};

// Eight samples (the lanes of `mask`; all eight when Full, which avoids the slower masked load
// and store): the pixels when Convert, the extremes into lo and hi when Track.
template <int Code, bool Identity, bool Convert, bool Divide, bool Track, bool Full>
STARLOOM_AVX512 inline __attribute__((always_inline)) void
Step8(const uint8_t* in, uint16_t* out, int x, __mmask8 mask, const SLanes& c, __m512d& lo, __m512d& hi) {
    __m512d v = LoadStored8<Code>(in + x * kSampleBytes<Code>, Full ? __mmask8(0xFF) : mask);
    if constexpr (!Identity) v = _mm512_add_pd(c.zero, _mm512_mul_pd(c.scale, v));
    if constexpr (Track) {
        // Not NaN (quiet or signalling) and not an infinity.
        const __mmask8 finite = __mmask8(~_mm512_fpclass_pd_mask(v, 0x99) & (Full ? 0xFF : mask));
        lo = _mm512_mask_min_pd(lo, finite, lo, v);
        hi = _mm512_mask_max_pd(hi, finite, hi, v);
    }
    if constexpr (Convert) {
        __m512d y = _mm512_mul_pd(c.factor, _mm512_sub_pd(v, c.shift));
        if constexpr (Divide) y = DivideByRange(y, c.divisor, c.reciprocal, c.useReciprocal);
        const __m128i words = _mm256_cvtepi32_epi16(_mm512_cvttpd_epi32(y));
        if constexpr (Full)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), words);
        else
            _mm_mask_storeu_epi16(out + x, mask, words);
    }
}

// One pass over the samples: the pixels of `rule` when Convert, the extremes when Track.
template <int Code, bool Identity, bool Convert, bool Divide, bool Track>
STARLOOM_AVX512 void ScanAvx512(const uint8_t* source, SLinearScale linear, const SRule& rule,
                                CImagePlane16& output, bool bottomUp, SExtremes* extremes) {
    const int width = output.width;
    SLanes c;
    c.zero = _mm512_set1_pd(linear.zero);
    c.scale = _mm512_set1_pd(linear.scale);
    c.shift = _mm512_set1_pd(rule.shift);
    c.factor = _mm512_set1_pd(rule.factor);
    c.divisor = _mm512_set1_pd(rule.divisor);
    c.reciprocal = _mm512_set1_pd(1.0 / rule.divisor);
    // A reciprocal below the normal range would lose digits.
    c.useReciprocal = rule.divisor < 0x1p1000;
    __m512d lo = _mm512_set1_pd(1.0e8), hi = _mm512_set1_pd(0.0);
    __m512d lo2 = lo, hi2 = hi;
    for (int row = 0; row < output.height; ++row) {
        const uint8_t* in = source + int64_t(row) * width * kSampleBytes<Code>;
        uint16_t* out = Convert ? OutputRow(output, row, bottomUp) : nullptr;
        int x = 0;
        // Two steps at a time, with extremes of their own, keep more loads in flight.
        for (; x + 16 <= width; x += 16) {
            Step8<Code, Identity, Convert, Divide, Track, true>(in, out, x, 0xFF, c, lo, hi);
            Step8<Code, Identity, Convert, Divide, Track, true>(in, out, x + 8, 0xFF, c, lo2, hi2);
        }
        for (; x < width; x += 8) {
            const int left = width - x;
            if (left >= 8)
                Step8<Code, Identity, Convert, Divide, Track, true>(in, out, x, 0xFF, c, lo, hi);
            else
                Step8<Code, Identity, Convert, Divide, Track, false>(in, out, x, __mmask8((1u << left) - 1),
                                                                     c, lo, hi);
        }
    }
    if constexpr (Track) {
        extremes->minimum = _mm512_reduce_min_pd(_mm512_min_pd(lo, lo2));
        extremes->maximum = _mm512_reduce_max_pd(_mm512_max_pd(hi, hi2));
    }
}

// The smallest and largest of `count` 32-bit integers, sixteen at a time.
STARLOOM_AVX512 void Int32ExtremesAvx512(const uint8_t* source, int64_t count, int32_t& low, int32_t& high) {
    const __m512i swap32 = _mm512_set_epi32(
        0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203, 0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203,
        0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203, 0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    __m512i lo = _mm512_set1_epi32(INT32_MAX), hi = _mm512_set1_epi32(INT32_MIN);
    __m512i lo2 = lo, hi2 = hi;
    int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(source + 4 * i), swap32);
        const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(source + 4 * i + 64), swap32);
        lo = _mm512_min_epi32(lo, a);
        hi = _mm512_max_epi32(hi, a);
        lo2 = _mm512_min_epi32(lo2, b);
        hi2 = _mm512_max_epi32(hi2, b);
    }
    low = _mm512_reduce_min_epi32(_mm512_min_epi32(lo, lo2));
    high = _mm512_reduce_max_epi32(_mm512_max_epi32(hi, hi2));
    for (; i < count; ++i) {
        const int32_t v = int32_t(LoadBigEndian32(source + 4 * i));
        low = std::min(low, v);
        high = std::max(high, v);
    }
}

// The extremes of 32-bit integer data from its smallest and largest stored value: v is
// monotonic in the stored value (each rounded step of BZERO + BSCALE x s keeps the order,
// descending when BSCALE is negative), so these give the extreme values whenever both are
// finite. False when an enormous BSCALE takes one beyond the double range.
bool Int32Extremes(const uint8_t* source, int64_t count, SLinearScale linear, SExtremes& extremes) {
    int32_t low, high;
    Int32ExtremesAvx512(source, count, low, high);
    const double first = Physical(low, linear, 1.0), last = Physical(high, linear, 1.0);
    if (!std::isfinite(first) || !std::isfinite(last)) return false;
    extremes.Add(first);
    extremes.Add(last);
    return true;
}

// Kept and normalised data need only one pass: the rule guessed from the first row is applied
// while the extremes are found, and the pixels are made again only when the whole plane asks
// for another rule. Any other rule depends on the extremes: one pass finds them, one converts.
template <int Code, bool Identity>
void DecodeAvx512(const uint8_t* source, SLinearScale linear, CImagePlane16& output, bool bottomUp) {
    constexpr bool isFloat = IsFloatCode(Code);
    SExtremes firstRow;
    for (int x = 0; x < output.width; ++x)
        firstRow.Add(Physical(LoadStored<Code>(source + x * kSampleBytes<Code>), linear, 1.0));
    const SRule guess = ChooseRule(firstRow.minimum, firstRow.maximum, isFloat);
    SExtremes all;
    if (guess.IsFixed()) {
        ScanAvx512<Code, Identity, true, false, true>(source, linear, guess, output, bottomUp, &all);
        if (ChooseRule(all.minimum, all.maximum, isFloat) == guess) return;
    } else if (Code != sampleInt32 || !Int32Extremes(source, output.GetPixelCount(), linear, all)) {
        ScanAvx512<Code, Identity, false, false, true>(source, linear, guess, output, bottomUp, &all);
    }
    const SRule rule = ChooseRule(all.minimum, all.maximum, isFloat);
    if (rule.divisor == 1.0)
        ScanAvx512<Code, Identity, true, false, false>(source, linear, rule, output, bottomUp, nullptr);
    else
        ScanAvx512<Code, Identity, true, true, false>(source, linear, rule, output, bottomUp, nullptr);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

template <int Code>
void DecodeWide(const uint8_t* source, SLinearScale linear, CImagePlane16& output, bool bottomUp,
                bool vector) {
#if STARLOOM_AVX512_KERNELS
    if (vector && HasAvx512()) {
        if (linear.IsIdentity())
            DecodeAvx512<Code, true>(source, linear, output, bottomUp);
        else
            DecodeAvx512<Code, false>(source, linear, output, bottomUp);
        return;
    }
#endif
    (void)vector;
    DecodePortable<Code>(source, linear, output, bottomUp);
}

} // namespace

void DecodeLinearSamples(const uint8_t* source, int code, SLinearScale linear, CImagePlane16& output,
                         bool bottomUp, DecodeKernels kernels) {
    const bool vector = kernels == DecodeKernels::fastest;
    switch (code) {
    case sampleInt8:
        return DecodeBytes(source, linear, output, bottomUp, vector);
    case sampleInt32:
        return DecodeWide<sampleInt32>(source, linear, output, bottomUp, vector);
    case sampleFloat32:
        return DecodeWide<sampleFloat32>(source, linear, output, bottomUp, vector);
    default:
        return DecodeWide<sampleFloat64>(source, linear, output, bottomUp, vector);
    }
}
