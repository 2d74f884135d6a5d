// The histogram's counting pass in the registers every x86-64 processor has (SSE2): a group of 32
// samples is four registers. Elsewhere the portable pass.
#include "image/HistogramCounting.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "image/HistogramSpansKernel.h"

namespace {

// Bits set in a 32-bit word, without relying on a population count instruction.
int CountBits(uint32_t v) {
    // Each step adds neighbouring fields: pairs of bits hold 0..2, nibbles 0..4, bytes 0..8, and
    // the multiplication gathers the four bytes in the top one. For 1011 binary the first line
    // gives 01 10, that is 1 + 2 = 3. The largest result, 32, fits the top byte.
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

// The group CountSamplesInSpans is instantiated with here. Register p[k] holds lanes 8k .. 8k + 7
// in sample order, and the masks keep that order, because CountSpanBins turns a mask bit back into
// a sample index. The parity and tie operations come from the portable base.
struct SWordGroup128 : SPortableBitOps {
    struct V {
        __m128i p[4];
    };
    using Wide = __m128i;

    template <class F> static V Each(const V& a, const V& b, F f) {
        return V{{f(a.p[0], b.p[0]), f(a.p[1], b.p[1]), f(a.p[2], b.p[2]), f(a.p[3], b.p[3])}};
    }
    static V Load(const uint16_t* p) {
        V v;
        for (int k = 0; k < 4; ++k)
            v.p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * k));
        return v;
    }
    static V Set(uint16_t value) {
        const __m128i s = _mm_set1_epi16(short(value));
        return V{{s, s, s, s}};
    }
    static V Add(const V& a, const V& b) {
        return Each(a, b, [](__m128i x, __m128i y) { return _mm_add_epi16(x, y); });
    }
    static V Sub(const V& a, const V& b) {
        return Each(a, b, [](__m128i x, __m128i y) { return _mm_sub_epi16(x, y); });
    }
    static V And(const V& a, const V& b) {
        return Each(a, b, [](__m128i x, __m128i y) { return _mm_and_si128(x, y); });
    }
    // Unsigned minimum and maximum from the saturating difference.
    static __m128i Min8(__m128i x, __m128i y) { return _mm_sub_epi16(x, _mm_subs_epu16(x, y)); }
    // With x = 3 and y = 5 the saturated y - x is 2 and the result 5; with the two swapped it is 0
    // and x stays.
    static __m128i Max8(__m128i x, __m128i y) { return _mm_add_epi16(x, _mm_subs_epu16(y, x)); }
    static V Min(const V& a, const V& b) { return Each(a, b, Min8); }
    static V Max(const V& a, const V& b) { return Each(a, b, Max8); }
    static V ShiftRight(const V& a, __m128i count) {
        V v;
        for (int k = 0; k < 4; ++k)
            v.p[k] = _mm_srl_epi16(a.p[k], count);
        return v;
    }

    // One bit a lane from lane-wise compares.
    static uint32_t Bits(const V& c) {
        // A compare leaves 0 or -1 in a lane, and the signed pack keeps both values in a byte, so
        // the byte mask yields exactly one bit a lane, the first register in the low eight.
        const uint32_t low = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(c.p[0], c.p[1])));
        const uint32_t high = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(c.p[2], c.p[3])));
        return low | high << 16;
    }
    static uint32_t Equal(const V& a, const V& b) {
        return Bits(Each(a, b, [](__m128i x, __m128i y) { return _mm_cmpeq_epi16(x, y); }));
    }
    // a > b exactly when a - b does not saturate to 0.
    static uint32_t Above(const V& a, const V& b) {
        // The inversion leaves no stray bits, since all 32 bits of the mask stand for lanes.
        return ~Bits(Each(a, b, [](__m128i x, __m128i y) {
            return _mm_cmpeq_epi16(_mm_subs_epu16(x, y), _mm_setzero_si128());
        }));
    }
    static uint32_t Odd(const V& a, const V& one) { return Equal(And(a, one), one); }
    static int EqualCount(const V& a, const V& b) { return CountBits(Equal(a, b)); }
    static int ZeroCount(const V& a) { return EqualCount(a, Set(0)); }

    // The lanes folded with `op` down to one.
    template <class F> static uint16_t Fold(const V& v, F op) {
        // Four registers become one, then its halves, its 32-bit pairs and its 16-bit neighbours
        // are folded. `op` must not depend on order or repetition, as minimum and maximum do not.
        __m128i m = op(op(v.p[0], v.p[1]), op(v.p[2], v.p[3]));
        m = op(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = op(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        // The shift brings zeros into the upper lane of each pair, which would spoil a minimum
        // there, but only the lowest lane is returned.
        m = op(m, _mm_srli_epi32(m, 16));
        return uint16_t(_mm_cvtsi128_si32(m));
    }
    static uint16_t Smallest(const V& v) { return Fold(v, Min8); }
    static uint16_t Largest(const V& v) { return Fold(v, Max8); }

    static Wide WideZero() { return _mm_setzero_si128(); }
    static Wide AddPairs(Wide total, const V& a) {
        // The multiply-add reads lanes as signed, so a lane of 32768 or more would count as
        // negative; the units from SpanUnits stay at or below 32767. A whole span adds up to at
        // most 256 x 32767 = 8388352, well within 32 bits.
        const __m128i one = _mm_set1_epi16(1);
        const __m128i low = _mm_add_epi32(_mm_madd_epi16(a.p[0], one), _mm_madd_epi16(a.p[1], one));
        const __m128i high = _mm_add_epi32(_mm_madd_epi16(a.p[2], one), _mm_madd_epi16(a.p[3], one));
        return _mm_add_epi32(total, _mm_add_epi32(low, high));
    }
    static uint32_t WideSum(Wide v) {
        // Adds the swapped halves, then the swapped neighbours, so the lowest lane holds the sum
        // of all four.
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return uint32_t(_mm_cvtsi128_si32(v));
    }
};

} // namespace

float CountSamplesByShiftBaseline(const uint16_t* samples, int64_t count, int binCount, int shift,
                                  uint32_t* bins, SSampleStats& stats) {
    (void)binCount; // samples of a power-of-two width always fall inside the bins
    // A sample goes to bin sample >> shift: with shift 7, sample 1000 is counted in bin 7.
    return CountSamplesInSpans<SWordGroup128>(samples, count, shift, bins, stats);
}

#else

float CountSamplesByShiftBaseline(const uint16_t* samples, int64_t count, int binCount, int shift,
                                  uint32_t* bins, SSampleStats& stats) {
    return CountSamplesByShift(samples, count, binCount, shift, bins, stats);
}

#endif
