#pragma once
// The mosaic hot-pixel row in 16-bit lanes, included by the file of each vector level (see
// base/WordLanes.h; everything here has internal linkage).
//
// With S the sum of the four neighbours n, the mean is a = floor(S / 4) and the deviation
// d = floor(V / 4) with V = sum |n - a|. A tree of two rounding-up averages gives A with
// 4 A - S in 0 .. 4; with S known modulo 2^16, r = 4 A - S is exact and a = A - ((r + 3) >> 2).
// The deviations above and below a balance up to l = S - 4 a = S & 3: with u = max(n - a, 0),
// U = sum u = 4 Q + R (Q = sum (u >> 2), R = U - 4 Q in wrapping arithmetic, at most 12) and
// V = 2 U - l = 8 Q + 2 R - l, so d = 2 Q - 1 + ((2 R + 4 - l) >> 2). A d above 9362 makes 7 d
// larger than every 16-bit distance, and below that 7 d fits in 16 bits.
#include <algorithm>
#include <cstdint>

#include "base/WordLanes.h"

namespace {

template <class W>
typename W::V FilterMosaicBlock(typename W::V p, typename W::V n0, typename W::V n1, typename W::V n2,
                                typename W::V n3) {
    using V = typename W::V;
    const V average = W::Average(W::Average(n0, n1), W::Average(n2, n3));
    const V sum = W::Add(W::Add(n0, n1), W::Add(n2, n3));
    const V excess = W::Sub(W::template ShiftLeft<2>(average), sum);
    const V mean = W::Sub(average, W::template ShiftRight<2>(W::Add(excess, W::Set(3))));
    const V rest = W::And(sum, W::Set(3));

    const V u0 = W::SubSat(n0, mean), u1 = W::SubSat(n1, mean), u2 = W::SubSat(n2, mean),
            u3 = W::SubSat(n3, mean);
    const V quarters = W::Add(W::Add(W::template ShiftRight<2>(u0), W::template ShiftRight<2>(u1)),
                              W::Add(W::template ShiftRight<2>(u2), W::template ShiftRight<2>(u3)));
    const V low = W::Sub(W::Add(W::Add(u0, u1), W::Add(u2, u3)), W::template ShiftLeft<2>(quarters));
    const V tail = W::Sub(W::Add(W::Add(low, low), W::Set(4)), rest);
    const V deviation =
        W::Add(W::Sub(W::Add(quarters, quarters), W::Set(1)), W::template ShiftRight<2>(tail));
    const V seven = W::Sub(W::template ShiftLeft<3>(deviation), deviation);
    const typename W::Mask spike =
        W::MaskAndNot(W::IsZero(deviation), W::MaskAnd(W::AtLeast(W::Set(9362), deviation),
                                                       W::AtLeast(W::AbsDiff(p, mean), seven)));
    return W::Select(spike, mean, p);
}

// Lane j of a block at column x is green when (x + j + y + greenParity) is even; the pattern at
// offset (x + y + greenParity) & 1 has 0 in exactly those lanes.
constexpr uint16_t kAlternateLanes[65] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,
                                          0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1,
                                          0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
static_assert(SVectorWords::kLanes + 1 <= 65);

// The five rows y - 2 .. y + 2, held in locals: the vector stores may alias anything, so
// pointers read from memory would be read again after every store.
struct SMosaicRows {
    const uint16_t* up2;
    const uint16_t* up;
    const uint16_t* here;
    const uint16_t* down;
    const uint16_t* down2;
};

template <class W> typename W::V MosaicBlock(const SMosaicRows& r, int x, typename W::Mask green) {
    // Both sets of neighbours are read so that the choice is a plain select.
    const typename W::V n0 = W::Select(green, W::Load(r.up + x - 1), W::Load(r.here + x - 2));
    const typename W::V n1 = W::Select(green, W::Load(r.up + x + 1), W::Load(r.here + x + 2));
    const typename W::V n2 = W::Select(green, W::Load(r.down + x - 1), W::Load(r.up2 + x));
    const typename W::V n3 = W::Select(green, W::Load(r.down + x + 1), W::Load(r.down2 + x));
    return FilterMosaicBlock<W>(W::Load(r.here + x), n0, n1, n2, n3);
}

// The stores start on a whole register of the output after a first block at column 2, and a
// last block ending at column `last` overlaps the one before it instead of a scalar tail (the
// output never feeds the filter, so a pixel filtered twice gets the same value).
template <class W>
void MosaicHotPixelRow(const uint16_t* const rows[5], uint16_t* out, int y, int last, int greenParity) {
    const SMosaicRows r = {rows[0], rows[1], rows[2], rows[3], rows[4]};
    const int phase = (y + greenParity) & 1;
    // Green lanes of a block starting at column x.
    auto green = [phase](int x) { return W::IsZero(W::Load(kAlternateLanes + ((x + phase) & 1))); };
    if (last - 2 + 1 < W::kLanes) {
        for (int x = 2; x <= last; ++x)
            out[x] = MosaicBlock<SScalarWords>(r, x, ((x + phase) & 1) == 0);
        return;
    }
    // One call of the block keeps it inlined into a single loop.
    const int misalignment = int((reinterpret_cast<uintptr_t>(out + 2) / sizeof(uint16_t)) % W::kLanes);
    const int aligned = 2 + W::kLanes - misalignment, tail = last - W::kLanes + 1;
    for (int x = 2;; x = std::min(x == 2 ? aligned : x + W::kLanes, tail)) {
        W::Store(out + x, MosaicBlock<W>(r, x, green(x)));
        if (x == tail) break;
    }
}

} // namespace
