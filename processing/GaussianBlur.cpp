#include "processing/GaussianBlur.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "base/Exception.h"
#include "base/Parallel.h"

namespace {

struct SCoefficients {
    float c1, c2, c3, B;
};

SCoefficients ComputeCoefficients(float radius) {
    const float sigma = radius / 3.5f;
    const float q = sigma >= 2.5f ? 0.98711f * sigma - 0.96330f
                                  : 3.97156f - 4.14554f * std::sqrt(1.0f - 0.26891f * sigma);
    const float q2 = q * q;
    const float q3 = q2 * q;
    const float b0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
    const float b1 = 2.44413f * q + 2.85619f * q2 + 1.26661f * q3;
    const float b2 = -(1.4281f * q2 + 1.26661f * q3);
    const float b3 = 0.422205f * q3;
    SCoefficients c;
    c.c1 = b1 / b0;
    c.c2 = b2 / b0;
    c.c3 = b3 / b0;
    c.B = 1.0f - (c.c1 + c.c2 + c.c3);
    return c;
}

// Lines are filtered in groups so that the recursions of neighbouring lines run side by side:
// independent chains for the processor, and for columns vector lanes over whole cache lines.
constexpr int kRowGroup = 32;
constexpr int kColumnGroup = 64;

// Filters `count` lines of n >= 4 samples: rows starting `stride` apart, or columns whose samples
// lie `stride` apart. Source may equal destination. w holds n * kGroup floats. With kFull the
// count is kGroup, known to the compiler.
template <int kGroup, bool kFull, bool kColumns>
void FilterGroup(const float* source, float* destination, int n, ptrdiff_t stride, int count,
                 const SCoefficients& c, float* w) {
    // Columns: neighbouring lines are adjacent in memory. Rows: samples are adjacent.
    const ptrdiff_t step = kColumns ? stride : 1;
    const ptrdiff_t lineStep = kColumns ? 1 : stride;
    const int m = kFull ? kGroup : count;
    const float B = c.B, c1 = c.c1, c2 = c.c2, c3 = c.c3;

    // Forward pass into w, laid out sample by sample: w[k * kGroup + j].
    {
        const float* x = source;
        float* w0 = w;
        for (int j = 0; j < m; ++j)
            w0[j] = B * x[j * lineStep];
        x += step;
        float* w1 = w + kGroup;
        for (int j = 0; j < m; ++j)
            w1[j] = B * x[j * lineStep] + c1 * w0[j];
        x += step;
        float* w2 = w + 2 * kGroup;
        for (int j = 0; j < m; ++j)
            w2[j] = B * x[j * lineStep] + c1 * w1[j] + c2 * w0[j];
        for (int k = 3; k < n; ++k) {
            x += step;
            float* wk = w + ptrdiff_t(k) * kGroup;
            for (int j = 0; j < m; ++j)
                wk[j] = B * x[j * lineStep] + c1 * wk[j - kGroup] + c2 * wk[j - 2 * kGroup] +
                        c3 * wk[j - 3 * kGroup];
        }
    }

    // Backward pass into the destination, keeping the last three outputs of every line.
    float y1[kGroup], y2[kGroup], y3[kGroup];
    float* y = destination + ptrdiff_t(n - 1) * step;
    const float* wk = w + ptrdiff_t(n - 1) * kGroup;
    for (int j = 0; j < m; ++j) {
        y1[j] = B * wk[j];
        y[j * lineStep] = y1[j];
    }
    y -= step;
    wk -= kGroup;
    for (int j = 0; j < m; ++j) {
        y2[j] = y1[j];
        y1[j] = B * wk[j] + c1 * y2[j];
        y[j * lineStep] = y1[j];
    }
    y -= step;
    wk -= kGroup;
    for (int j = 0; j < m; ++j) {
        y3[j] = y2[j];
        y2[j] = y1[j];
        y1[j] = B * wk[j] + c1 * y2[j] + c2 * y3[j];
        y[j * lineStep] = y1[j];
    }
    for (int k = n - 4; k >= 0; --k) {
        y -= step;
        wk -= kGroup;
        for (int j = 0; j < m; ++j) {
            const float v = B * wk[j] + c1 * y1[j] + c2 * y2[j] + c3 * y3[j];
            y3[j] = y2[j];
            y2[j] = y1[j];
            y1[j] = v;
            y[j * lineStep] = v;
        }
    }
}

template <bool kColumns>
void FilterLines(const float* source, float* destination, int n, ptrdiff_t stride, int count,
                 const SCoefficients& c, float* w) {
    constexpr int kGroup = kColumns ? kColumnGroup : kRowGroup;
    if (count == kGroup)
        FilterGroup<kGroup, true, kColumns>(source, destination, n, stride, count, c, w);
    else
        FilterGroup<kGroup, false, kColumns>(source, destination, n, stride, count, c, w);
}

} // namespace

void GaussianBlur(const CImagePlaneFloat& source, CImagePlaneFloat& destination, float radius) {
    if (source.IsEmpty() || source.width <= 3 || source.height <= 3) return;
    const int width = source.width;
    const int height = source.height;

    if (&destination != &source &&
        (destination.IsEmpty() || destination.width != width || destination.height != height)) {
        EnsurePlaneSize(destination, width, height);
        destination.scaleX = source.scaleX;
        destination.scaleY = source.scaleY;
    }

    const SCoefficients c = ComputeCoefficients(radius);
    const int available = ParallelTeamSize(source.GetPixelCount());
    const int rowGroups = (height + kRowGroup - 1) / kRowGroup;
    const int columnGroups = (width + kColumnGroup - 1) / kColumnGroup;
    // Each pass uses no more threads than it has groups, which keeps the scratch memory within
    // about twice the plane's size whatever its shape.
    const int rowThreads = std::min(available, rowGroups);
    const int columnThreads = std::min(available, columnGroups);
    const size_t rowScratch = size_t(width) * kRowGroup;
    const size_t columnScratch = size_t(height) * kColumnGroup;
    const size_t scratchSize =
        std::max(rowScratch * size_t(rowThreads), columnScratch * size_t(columnThreads));
    std::unique_ptr<float[]> scratch(new (std::nothrow) float[scratchSize]);
    if (!scratch) ThrowOutOfMemory();

    const float* in = source.pixels;
    float* out = destination.pixels;
#pragma omp parallel for schedule(static) num_threads(rowThreads)
    for (int g = 0; g < rowGroups; ++g) {
        const int y0 = g * kRowGroup;
        const ptrdiff_t offset = ptrdiff_t(y0) * width;
        float* w = scratch.get() + rowScratch * size_t(omp_get_thread_num());
        FilterLines<false>(in + offset, out + offset, width, width, std::min(kRowGroup, height - y0), c, w);
    }
#pragma omp parallel for schedule(static) num_threads(columnThreads)
    for (int g = 0; g < columnGroups; ++g) {
        const int x0 = g * kColumnGroup;
        float* w = scratch.get() + columnScratch * size_t(omp_get_thread_num());
        FilterLines<true>(out + x0, out + x0, height, width, std::min(kColumnGroup, width - x0), c, w);
    }
}
