#pragma once
// One interior row of the stacking step's hot-pixel filter: out[x] is the mean of the eight
// neighbours where the pixel at x is a spike, else the pixel, for 1 <= x < width - 1; the first
// and the last column are copied. `out` must not overlap the input rows. The test is the one of
// NeighbourSpread.h; the row runs in the widest vector registers the processor has
// (GetVectorLevel), with the same result in each.
#include <cstdint>

void RemoveHotPixelsRow(const uint16_t* above, const uint16_t* here, const uint16_t* below, uint16_t* out,
                        int width);

// The builds of the row for each vector level; RemoveHotPixelsRow picks one.
void RemoveHotPixelsRowBaseline(const uint16_t* above, const uint16_t* here, const uint16_t* below,
                                uint16_t* out, int width);
void RemoveHotPixelsRowAvx2(const uint16_t* above, const uint16_t* here, const uint16_t* below, uint16_t* out,
                            int width);
void RemoveHotPixelsRowAvx512(const uint16_t* above, const uint16_t* here, const uint16_t* below,
                              uint16_t* out, int width);
