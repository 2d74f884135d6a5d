#pragma once
// The hot-pixel row in 16-bit lanes, included by the file of each vector level (see
// base/WordLanes.h; everything here has internal linkage).
//
// The test needs the mean m = floor(S / 8) of the eight neighbours n and the deviation
// d = floor(V / 8) with V = sum |n - m|; the pixel p is a spike when d >= 1 and |p - m| >= 3 d.
// S and V exceed 16 bits:
// - A tree of rounding-up averages gives A with 8 A - S in 0 .. 12 (each of the three levels
//   adds at most half a unit of its own scale). With S known modulo 2^16 (the wrapping sum),
//   r = 8 A - S is exact in 16 bits, and m = A - ((r + 7) >> 3).
// - The deviations above and below m balance up to l = S - 8 m = S & 7: with u = max(n - m, 0)
//   and U = sum u, V = 2 U - l. With q = floor(|p - m| / 3) and c = (l + 1) >> 1, d >= 1 is
//   U >= 4 + c and d <= q is U <= 4 q + 3 + c, so the pixel is a spike exactly when
//   f = floor((U - c) / 4) (0 for U < c) is at least 1 and at most q.
// U is summed with saturation; it is exact below 65535. A block where some U reaches 65535 (a
// few pixels at the cores of bright stars) is computed again with U split into
// U = 8 Q + R with Q = sum (u >> 3) and R = sum (u & 7) (R is U - 8 Q in wrapping arithmetic),
// so V = 16 Q + 2 R - l and d = 2 Q - 1 + ((2 R + 8 - l) >> 3); |p - m| >= 3 d is tested for
// d <= 21845 (above that 3 d exceeds every 16-bit distance).
#include <algorithm>
#include <cstdint>

#include "base/WordLanes.h"

namespace {

// Wrapping sum of eight lanes, as a tree.
template <class W>
typename W::V SumOfEight(typename W::V a, typename W::V b, typename W::V c, typename W::V d, typename W::V e,
                         typename W::V f, typename W::V g, typename W::V h) {
    return W::Add(W::Add(W::Add(a, b), W::Add(c, d)), W::Add(W::Add(e, f), W::Add(g, h)));
}

template <class W>
typename W::V SumOfEighths(typename W::V a, typename W::V b, typename W::V c, typename W::V d,
                           typename W::V e, typename W::V f, typename W::V g, typename W::V h) {
    return SumOfEight<W>(W::template ShiftRight<3>(a), W::template ShiftRight<3>(b),
                         W::template ShiftRight<3>(c), W::template ShiftRight<3>(d),
                         W::template ShiftRight<3>(e), W::template ShiftRight<3>(f),
                         W::template ShiftRight<3>(g), W::template ShiftRight<3>(h));
}

// The filtered pixels x .. x + kLanes - 1 of a row.
template <class W>
typename W::V HotPixelBlock(const uint16_t* above, const uint16_t* here, const uint16_t* below, int x) {
    using V = typename W::V;
    const V n0 = W::Load(above + x - 1), n1 = W::Load(above + x), n2 = W::Load(above + x + 1);
    const V n3 = W::Load(here + x - 1), n4 = W::Load(here + x + 1);
    const V n5 = W::Load(below + x - 1), n6 = W::Load(below + x), n7 = W::Load(below + x + 1);
    const V p = W::Load(here + x);

    const V average = W::Average(W::Average(W::Average(n0, n1), W::Average(n2, n3)),
                                 W::Average(W::Average(n4, n5), W::Average(n6, n7)));
    const V sum = SumOfEight<W>(n0, n1, n2, n3, n4, n5, n6, n7);
    const V excess = W::Sub(W::template ShiftLeft<3>(average), sum);
    const V mean = W::Sub(average, W::template ShiftRight<3>(W::Add(excess, W::Set(7))));
    const V rest = W::And(sum, W::Set(7));

    const V u0 = W::SubSat(n0, mean), u1 = W::SubSat(n1, mean), u2 = W::SubSat(n2, mean),
            u3 = W::SubSat(n3, mean);
    const V u4 = W::SubSat(n4, mean), u5 = W::SubSat(n5, mean), u6 = W::SubSat(n6, mean),
            u7 = W::SubSat(n7, mean);
    const V total = W::AddSat(W::AddSat(W::AddSat(u0, u1), W::AddSat(u2, u3)),
                              W::AddSat(W::AddSat(u4, u5), W::AddSat(u6, u7)));
    const V distance = W::AbsDiff(p, mean);
    if (!W::AnyFull(total)) {
        const V carry = W::Average(rest, W::Set(0));
        const V f = W::template ShiftRight<2>(W::SubSat(total, carry));
        // f <= floor(t / 3) exactly when 3 f <= t; 3 f stays below 49152.
        return W::Select(W::MaskAndNot(W::IsZero(f), W::AtLeast(distance, W::Add(W::Add(f, f), f))), mean, p);
    }
    const V high2 = SumOfEighths<W>(u0, u1, u2, u3, u4, u5, u6, u7);
    const V low2 = W::Sub(SumOfEight<W>(u0, u1, u2, u3, u4, u5, u6, u7), W::template ShiftLeft<3>(high2));
    const V tail = W::Sub(W::Add(W::Add(low2, low2), W::Set(8)), rest);
    const V deviation = W::Add(W::Sub(W::Add(high2, high2), W::Set(1)), W::template ShiftRight<3>(tail));
    const V triple = W::Add(W::Add(deviation, deviation), deviation);
    const typename W::Mask spike = W::MaskAndNot(
        W::IsZero(deviation), W::MaskAnd(W::AtLeast(W::Set(21845), deviation), W::AtLeast(distance, triple)));
    return W::Select(spike, mean, p);
}

// The interior of a row in blocks of kLanes pixels. After a first block at column 1 the stores
// start on a whole register of the output (an unaligned wide store is split in two), and a last
// block ending at column width - 2 overlaps the one before it instead of a scalar tail; a pixel
// filtered twice gets the same value, since the output never feeds the filter.
template <class W>
void HotPixelRow(const uint16_t* above, const uint16_t* here, const uint16_t* below, uint16_t* out,
                 int width) {
    out[0] = here[0];
    if (width < 2) return;
    const int end = width - 1;
    if (end - 1 < W::kLanes) {
        for (int x = 1; x < end; ++x)
            out[x] = HotPixelBlock<SScalarWords>(above, here, below, x);
    } else {
        // One call of the block keeps it inlined into a single loop.
        const int misalignment = int((reinterpret_cast<uintptr_t>(out + 1) / sizeof(uint16_t)) % W::kLanes);
        const int aligned = 1 + W::kLanes - misalignment, last = end - W::kLanes;
        for (int x = 1;; x = std::min(x == 1 ? aligned : x + W::kLanes, last)) {
            W::Store(out + x, HotPixelBlock<W>(above, here, below, x));
            if (x == last) break;
        }
    }
    out[width - 1] = here[width - 1];
}

} // namespace
