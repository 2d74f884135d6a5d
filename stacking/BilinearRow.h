#pragma once
// One canvas row of the stacking step's bilinear kernel (StackFrameBilinear): every canvas pixel
// u of the row lies at frame position (rowX + u stepXu, rowY + u stepYu), and gains the bilinear
// frame sample there when its 2 x 2 neighbourhood lies in the frame rows the planes hold.
//
// The row has one build per vector level (base/VectorLevel.h): the portable one works through
// the row in chunks of plain loops, the AVX2 and AVX-512 ones in 8 and 16 float lanes with
// gathers. Every pixel goes through the same single-precision operations in the same order in
// every build (the build forbids contraction into fused multiply-adds), so the choice changes
// the speed and never a bit of the sums.
#include <cstdint>

struct SBilinearFrame {
    const uint16_t* pixels = nullptr;
    const float* weights = nullptr; // frame-size weights of a child stack, or null
    float rawWeight = 0.0f;         // the weight of every sample of a raw frame
    int width = 0;
    // The frame rows the planes hold: a position in row iy is usable when firstRow <= iy <= lastRow
    // (its row iy + 1 is then held too).
    int firstRow = 0, lastRow = 0;
    float limitX = 0.0f, limitY = 0.0f;
    float stepXu = 0.0f, stepYu = 0.0f; // frame step of one canvas pixel to the right
    float factor = 1.0f, offset = 0.0f; // v' = factor v + offset
};

// Adds the frame to canvas pixels 0 .. width - 1 of a row (`sums` and `weightSums` point at its
// pixel 0) whose pixel 0 lies at frame position (rowX, rowY).
using BilinearRowFunction = void (*)(const SBilinearFrame& frame, float rowX, float rowY, int width,
                                     float* sums, float* weightSums);

// The build of the row for the widest vector level in effect (GetVectorLevel).
BilinearRowFunction GetBilinearRow();

// The builds for each level.
void AddBilinearRowBaseline(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                            float* weightSums);
void AddBilinearRowAvx2(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                        float* weightSums);
void AddBilinearRowAvx512(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                          float* weightSums);

// The portable arithmetic for canvas pixels first .. first + count - 1 of the row (`sums` and
// `weightSums` point at pixel first); the vector builds finish their rows with it.
void AddBilinearSpan(const SBilinearFrame& frame, float rowX, float rowY, int first, int count, float* sums,
                     float* weightSums);
