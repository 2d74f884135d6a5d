#include "stacking/BilinearRow.h"

#include <bit>
#include <cstring>

#include "base/VectorLevel.h"

namespace {

// The portable row works through the row in chunks: the frame positions and the interpolation
// weights are computed for a whole chunk, the four samples of each position are gathered, and
// then every pixel of the chunk is interpolated and accumulated. The arithmetic of each pixel is
// the same whatever chunk or thread it falls in.
constexpr int kRowChunk = 256;

// The value where the mask is all ones, +0 where it is 0; written with integer operations so
// that the loops stay free of branches.
inline float MaskFloat(float value, int32_t mask) {
    return std::bit_cast<float>(std::bit_cast<int32_t>(value) & mask);
}

// The two neighbouring samples at `p`, the left one in the low half.
inline uint32_t SamplePair(const uint16_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t pair;
        std::memcpy(&pair, p, sizeof(pair));
        return pair;
    } else {
        return uint32_t(p[0]) | uint32_t(p[1]) << 16;
    }
}

void AddBilinearChunk(const SBilinearFrame& f, float rowX, float rowY, int u0, int count, float* sums,
                      float* weightSums) {
    alignas(16) float fx[kRowChunk], fy[kRowChunk], w[kRowChunk];
    alignas(16) int32_t at[kRowChunk], valid[kRowChunk];
    alignas(16) uint32_t top[kRowChunk], bottom[kRowChunk];

#pragma omp simd
    for (int k = 0; k < count; ++k) {
        const float n = float(u0 + k);
        const float X = rowX + n * f.stepXu;
        const float Y = rowY + n * f.stepYu;
        const int32_t inside = -int32_t((X >= 0.0f) & (X < f.limitX) & (Y >= 0.0f) & (Y < f.limitY));
        // Outside positions read pixel (0, 0) and are dropped below.
        const float cx = MaskFloat(X, inside), cy = MaskFloat(Y, inside);
        const int ix = int(cx), iy = int(cy);
        fx[k] = cx - float(ix);
        fy[k] = cy - float(iy);
        const int32_t use = inside & -int32_t((iy >= f.firstRow) & (iy <= f.lastRow));
        at[k] = ((iy - f.firstRow) * f.width + ix) & use;
        valid[k] = use;
    }
    const uint16_t* pixels = f.pixels;
    const int width = f.width;
    for (int k = 0; k < count; ++k) {
        top[k] = SamplePair(pixels + at[k]);
        bottom[k] = SamplePair(pixels + at[k] + width);
    }
    const float factor = f.factor, offset = f.offset;
    if (!f.weights) {
        const float weight = f.rawWeight;
#pragma omp simd
        for (int k = 0; k < count; ++k) {
            const float p00 = float(top[k] & 0xFFFF), p10 = float(top[k] >> 16);
            const float p01 = float(bottom[k] & 0xFFFF), p11 = float(bottom[k] >> 16);
            const float gx = 1.0f - fx[k], gy = 1.0f - fy[k];
            const float value = gy * gx * p00 + gy * fx[k] * p10 + fy[k] * gx * p01 + fy[k] * fx[k] * p11;
            const float matched = factor * value + offset;
            sums[k] += MaskFloat(matched * weight, valid[k]);
            weightSums[k] += MaskFloat(weight, valid[k]);
        }
        return;
    }
#pragma omp simd
    for (int k = 0; k < count; ++k) {
        const float* d = f.weights + at[k];
        const float gx = 1.0f - fx[k], gy = 1.0f - fy[k];
        w[k] = gy * gx * d[0] + gy * fx[k] * d[1] + fy[k] * gx * d[width] + fy[k] * fx[k] * d[width + 1];
    }
#pragma omp simd
    for (int k = 0; k < count; ++k) {
        const uint32_t s00 = top[k] & 0xFFFF, s10 = top[k] >> 16, s01 = bottom[k] & 0xFFFF,
                       s11 = bottom[k] >> 16;
        const float p00 = float(s00), p10 = float(s10), p01 = float(s01), p11 = float(s11);
        const float gx = 1.0f - fx[k], gy = 1.0f - fy[k];
        const float value = gy * gx * p00 + gy * fx[k] * p10 + fy[k] * gx * p01 + fy[k] * fx[k] * p11;
        // Zero marks a pixel without data in a stacked image.
        const bool hasData = (s00 != 0) & (s10 != 0) & (s01 != 0) & (s11 != 0) & (value != 0.0f);
        const int32_t use = valid[k] & -int32_t(hasData);
        const float matched = factor * value + offset;
        sums[k] += MaskFloat(matched * w[k], use);
        weightSums[k] += MaskFloat(w[k], use);
    }
}

} // namespace

void AddBilinearSpan(const SBilinearFrame& frame, float rowX, float rowY, int first, int count, float* sums,
                     float* weightSums) {
    for (int done = 0; done < count; done += kRowChunk) {
        const int n = count - done < kRowChunk ? count - done : kRowChunk;
        AddBilinearChunk(frame, rowX, rowY, first + done, n, sums + done, weightSums + done);
    }
}

void AddBilinearRowBaseline(const SBilinearFrame& frame, float rowX, float rowY, int width, float* sums,
                            float* weightSums) {
    AddBilinearSpan(frame, rowX, rowY, 0, width, sums, weightSums);
}

BilinearRowFunction GetBilinearRow() {
    switch (GetVectorLevel()) {
    case vectorAvx512:
        return AddBilinearRowAvx512;
    case vectorAvx2:
        return AddBilinearRowAvx2;
    default:
        return AddBilinearRowBaseline;
    }
}
