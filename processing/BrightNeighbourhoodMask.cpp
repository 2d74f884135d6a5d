#include "processing/BrightNeighbourhoodMask.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "base/Exception.h"
#include "base/Parallel.h"

namespace {

// Fills rows y0..y1-1 of `out`. The count of below-threshold pixels of every column over the
// rows of the window is kept up to date as the window moves down; along a row the window sum
// slides over those column counts, so every pixel costs one column count.
void MaskBand(const float* in, float* out, int width, int height, int r, float threshold, int y0, int y1,
              int* columnCount) {
    auto addRow = [&](int y, int delta) {
        const float* row = in + int64_t(y) * width;
        for (int x = 0; x < width; ++x)
            if (row[x] < threshold) columnCount[x] += delta;
    };
    std::fill(columnCount, columnCount + width, 0);
    for (int y = std::max(0, y0 - r); y <= std::min(height - 1, y0 + r); ++y)
        addRow(y, 1);

    for (int y = y0; y < y1; ++y) {
        float* o = out + int64_t(y) * width;
        int sum = 0;
        for (int x = 0; x <= std::min(r, width - 1); ++x)
            sum += columnCount[x];
        for (int x = 0; x < width; ++x) {
            o[x] = sum == 0 ? 1.0f : 0.0f;
            if (x + r + 1 < width) sum += columnCount[x + r + 1];
            if (x - r >= 0) sum -= columnCount[x - r];
        }
        if (y + 1 < y1) {
            if (y + r + 1 < height) addRow(y + r + 1, 1);
            if (y - r >= 0) addRow(y - r, -1);
        }
    }
}

} // namespace

void BrightNeighbourhoodMask(const CImagePlaneFloat& source, CImagePlaneFloat& destination, float halfSize,
                             float threshold) {
    if (source.IsEmpty()) return;
    const int width = source.width;
    const int height = source.height;

    // The half window in pixels, limited to the plane (a larger window clips to the same result).
    const float rounded = halfSize + 0.5f;
    int r = 0;
    if (rounded >= 1.0f)
        r = rounded >= float(std::max(width, height)) ? std::max(width, height) : int(rounded);

    // Rows are read again after earlier rows were written, so an in-place mask goes through a
    // new plane.
    CImagePlaneFloat result;
    const bool inPlace = &destination == &source || destination.pixels == source.pixels;
    CImagePlaneFloat* target = &destination;
    if (inPlace) {
        result.Allocate(destination.id, width, height);
        target = &result;
    } else if (destination.IsEmpty() || destination.width != width || destination.height != height) {
        EnsurePlaneSize(destination, width, height);
        destination.scaleX = source.scaleX;
        destination.scaleY = source.scaleY;
    }

    const int threads = ParallelTeamSize(source.GetPixelCount());
    const int bands = std::min(height, threads);
    std::unique_ptr<int[]> counts(new (std::nothrow) int[size_t(width) * size_t(bands)]);
    if (!counts) ThrowOutOfMemory();
    const float* in = source.pixels;
    float* out = target->pixels;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int b = 0; b < bands; ++b) {
        const int y0 = int(int64_t(height) * b / bands);
        const int y1 = int(int64_t(height) * (b + 1) / bands);
        MaskBand(in, out, width, height, r, threshold, y0, y1, counts.get() + size_t(width) * b);
    }

    if (inPlace) {
        if (destination.owns) FreeRecyclable(destination.pixels);
        destination.pixels = result.Detach();
        destination.owns = true;
    }
}
