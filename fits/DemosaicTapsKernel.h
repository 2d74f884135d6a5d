#pragma once
// The demosaicing tap sums, included by the file of each vector level. Everything here has
// internal linkage and uses no library templates, so that a file compiled for wider registers
// hands out no code that a baseline file could end up calling.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fits/DemosaicTaps.h"

namespace {

// The taps are expanded at compile time so that the loop over the pixels vectorises.
template <size_t... T>
void SumTapsOf(std::index_sequence<T...>, const float* const* sources, const float* weights, int first,
               int last, uint16_t* values) {
    const float* const src[] = {sources[T]...};
    const float w[] = {weights[T]...};
#pragma omp simd
    for (int j = first; j <= last; ++j) {
        float sum = 0.0f;
        ((sum = sum + src[T][j] * w[T]), ...);
        // 0 below 0, 65535 from 65535 on, else truncated; written as selects so that it vectorises.
        const float low = sum < 0.0f ? 0.0f : sum;
        const float clamped = 65535.0f < low ? 65535.0f : low;
        values[j] = uint16_t(int32_t(clamped));
    }
}

void SplitRow(const uint16_t* row, int width, float* even, float* odd) {
    const int pairs = width / 2;
#pragma omp simd
    for (int j = 0; j < pairs; ++j) {
        even[j] = float(row[2 * j]);
        odd[j] = float(row[2 * j + 1]);
    }
    if (width & 1) even[pairs] = float(row[width - 1]);
}

void CopyValues(const float* samples, int first, int last, uint16_t* values) {
#pragma omp simd
    for (int j = first; j <= last; ++j)
        values[j] = uint16_t(int32_t(samples[j]));
}

void StoreRow(const uint16_t* even, const uint16_t* odd, int first, int last, uint16_t* out) {
#pragma omp simd
    for (int j = first; j <= last; ++j) {
        out[2 * j] = even[j];
        out[2 * j + 1] = odd[j];
    }
}

void SumTaps(int count, const float* const* sources, const float* weights, int first, int last,
             uint16_t* values) {
    if (count == 9)
        SumTapsOf(std::make_index_sequence<9>(), sources, weights, first, last, values);
    else
        SumTapsOf(std::make_index_sequence<11>(), sources, weights, first, last, values);
}

constexpr SDemosaicLoops kLoops = {SplitRow, CopyValues, StoreRow, SumTaps};

} // namespace
