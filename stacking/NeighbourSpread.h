#pragma once
// The hot-pixel test shared by star detection and stacking: the mean m of a pixel's eight
// neighbours and their mean absolute deviation d from it, both floored; the pixel is a spike
// when d >= 1 and floor(|p - m| / d) >= 3.
//
// All values are non-negative integers, so floor(a / d) >= 3 is exactly a >= 3 d and the
// floors of the eighths are shifts. Every result equals the written integer divisions. The
// stacking step filters whole rows with the 16-bit form of the same test (HotPixelRow.h).
#include <cstdint>

struct SNeighbourSpread {
    int32_t mean;
    int32_t deviation;
};

inline int32_t AbsDifference(int32_t a, int32_t b) {
    return a > b ? a - b : b - a;
}

// The spread of the eight neighbours of the pixel at column x of `here`, with the rows above
// and below; x must have a neighbour on both sides.
inline SNeighbourSpread NeighbourSpreadAt(const uint16_t* above, const uint16_t* here, const uint16_t* below,
                                          int x) {
    const int32_t n0 = above[x - 1], n1 = above[x], n2 = above[x + 1], n3 = here[x - 1], n4 = here[x + 1],
                  n5 = below[x - 1], n6 = below[x], n7 = below[x + 1];
    const int32_t mean = (n0 + n1 + n2 + n3 + n4 + n5 + n6 + n7) >> 3;
    const int32_t spread = AbsDifference(n0, mean) + AbsDifference(n1, mean) + AbsDifference(n2, mean) +
                           AbsDifference(n3, mean) + AbsDifference(n4, mean) + AbsDifference(n5, mean) +
                           AbsDifference(n6, mean) + AbsDifference(n7, mean);
    return SNeighbourSpread{mean, spread >> 3};
}

// floor(|value - mean| / deviation) >= 3 with deviation >= 1.
inline bool IsSpikeValue(int32_t value, const SNeighbourSpread& s) {
    return (s.deviation >= 1) & (AbsDifference(value, s.mean) >= 3 * s.deviation);
}

// floor(|value - mean| / deviation) <= 2 with deviation >= 1: a pixel that stands out of its
// neighbourhood no more than a star's core does.
inline bool IsModestValue(int32_t value, const SNeighbourSpread& s) {
    return (s.deviation >= 1) & (AbsDifference(value, s.mean) < 3 * s.deviation);
}
