// BuildHistogram of a full-size frame against a plain summing pass over the same pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/VectorLevel.h"
#include "bench/BenchMedian.h"
#include "image/ImageHistogram.h"

namespace {

constexpr int kWidth = 3040;
constexpr int kHeight = 2024;

// A sky frame: background near 1200 with noise, a gentle gradient and a few hundred stars.
const CImagePlane16& SkyFrame() {
    static CImagePlane16 plane;
    if (plane.pixels) return plane;
    plane.Allocate("sky", kWidth, kHeight);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 40.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float v = 1200.0f + 0.05f * float(x) + noise(random);
            plane.Row(y)[x] = uint16_t(std::clamp(v, 0.0f, 65535.0f));
        }
    std::uniform_int_distribution<int> px(4, kWidth - 5), py(4, kHeight - 5);
    for (int s = 0; s < 400; ++s) {
        const int cx = px(random), cy = py(random);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const float v = 40000.0f * std::exp(-float(dx * dx + dy * dy) / 2.0f);
                uint16_t& p = plane.Row(cy + dy)[cx + dx];
                p = uint16_t(std::min(65535.0f, float(p) + v));
            }
    }
    return plane;
}

uint64_t PlainSum(const CImagePlane16& plane) {
    uint64_t sum = 0;
    const int64_t count = plane.GetPixelCount();
    for (int64_t i = 0; i < count; ++i)
        sum += plane.pixels[i];
    return sum;
}

void BM_PlainSum(benchmark::State& state) {
    const CImagePlane16& plane = SkyFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainSum(plane));
    state.SetItemsProcessed(state.iterations() * plane.GetPixelCount());
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);

// The running single-precision sum the histogram's mean is defined by.
void BM_PlainFloatSum(benchmark::State& state) {
    const CImagePlane16& plane = SkyFrame();
    for (auto _ : state) {
        float sum = 0.0f;
        const int64_t count = plane.GetPixelCount();
        for (int64_t i = 0; i < count; ++i)
            sum += float(plane.pixels[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * plane.GetPixelCount());
}
BENCHMARK(BM_PlainFloatSum)->Unit(benchmark::kMillisecond);

void BM_BuildHistogram(benchmark::State& state) {
    const CImagePlane16& plane = SkyFrame();
    CImageHistogram histogram;
    for (auto _ : state) {
        BuildHistogram(histogram, plane);
        benchmark::DoNotOptimize(histogram.GetPeak());
    }
    state.SetItemsProcessed(state.iterations() * plane.GetPixelCount());
}
BENCHMARK(BM_BuildHistogram)->Unit(benchmark::kMillisecond);

// BuildHistogram against the plain integer sum, interleaved in every iteration so that both see
// the same machine load. The argument caps the vector level (0 baseline, 1 AVX2, 2 AVX-512);
// "ratio" is the median of the histogram's times over the median of the sums.
void BM_BuildHistogramVsPlainSum(benchmark::State& state) {
    const VectorLevel previousLevel = SetVectorLevelLimit(VectorLevel(state.range(0)));
    const CImagePlane16& plane = SkyFrame();
    CImageHistogram histogram;
    std::vector<double> sums, histograms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PlainSum(plane));
        const auto t1 = std::chrono::steady_clock::now();
        BuildHistogram(histogram, plane);
        benchmark::DoNotOptimize(histogram.GetPeak());
        const auto t2 = std::chrono::steady_clock::now();
        sums.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        histograms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    state.counters["level"] = double(GetVectorLevel());
    SetVectorLevelLimit(previousLevel);
    state.counters["sum_ms"] = Median(sums);
    state.counters["histogram_ms"] = Median(histograms);
    state.counters["ratio"] = Median(histograms) / Median(sums);
}
BENCHMARK(BM_BuildHistogramVsPlainSum)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
