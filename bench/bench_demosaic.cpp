// Hot-pixel suppression plus demosaicing of one channel of a full-size colour mosaic, on 1, 2,
// 4, 8 and all threads (the argument is the OpenMP thread count).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "base/VectorLevel.h"
#include "fits/OneShotColor.h"
#include "workspace/ImageNode.h"

namespace {

constexpr int kWidth = 3040;
constexpr int kHeight = 2024;

const CImagePlane16& Mosaic() {
    static CImagePlane16 plane;
    if (plane.pixels) return plane;
    plane.Allocate("mosaic", kWidth, kHeight);
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 60.0f);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Each colour of the filter matrix has its own sky level.
            const float base = (y & 1) == (x & 1) ? 2400.0f : (y & 1) ? 1500.0f : 1100.0f;
            plane.Row(y)[x] = uint16_t(std::clamp(base + noise(random), 0.0f, 65535.0f));
        }
    for (int i = 0; i < 2000; ++i)
        plane.pixels[random() % uint32_t(kWidth * kHeight)] = 65535;
    return plane;
}

void BM_HotPixelsAndDemosaic(benchmark::State& state) {
    const CImagePlane16& raw = Mosaic();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(int(state.range(0)));
    CImagePlane16 cleaned, channel;
    for (auto _ : state) {
        SuppressHotPixels(raw, cleaned);
        Demosaic(cleaned, channelRed, channel);
        benchmark::DoNotOptimize(channel.pixels);
    }
    omp_set_num_threads(previous);
    state.SetItemsProcessed(state.iterations() * raw.GetPixelCount());
}

void ThreadCounts(benchmark::internal::Benchmark* bench) {
    const int all = omp_get_num_procs();
    for (int n : {1, 2, 4, 8})
        if (n < all) bench->Arg(n);
    bench->Arg(all);
}
BENCHMARK(BM_HotPixelsAndDemosaic)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two steps apart on one thread, beside a memcpy of the mosaic into a reused plane.
void BM_MemcpyMosaic(benchmark::State& state) {
    const CImagePlane16& raw = Mosaic();
    CImagePlane16 copy;
    copy.Allocate("copy", kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(copy.pixels, raw.pixels, size_t(raw.GetPixelCount()) * sizeof(uint16_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * raw.GetPixelCount());
}
BENCHMARK(BM_MemcpyMosaic)->Unit(benchmark::kMillisecond);

// On one thread; the argument caps the vector level (0 baseline, 1 AVX2, 2 AVX-512).
void BM_SuppressHotPixels(benchmark::State& state) {
    const VectorLevel previousLevel = SetVectorLevelLimit(VectorLevel(state.range(0)));
    const CImagePlane16& raw = Mosaic();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(1);
    CImagePlane16 cleaned;
    for (auto _ : state) {
        SuppressHotPixels(raw, cleaned);
        benchmark::DoNotOptimize(cleaned.pixels);
    }
    omp_set_num_threads(previous);
    state.counters["level"] = double(GetVectorLevel());
    SetVectorLevelLimit(previousLevel);
    state.SetItemsProcessed(state.iterations() * raw.GetPixelCount());
}
BENCHMARK(BM_SuppressHotPixels)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The argument is the channel kind (red 2, green 3, blue 4).
void BM_Demosaic(benchmark::State& state) {
    const CImagePlane16& raw = Mosaic();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(1);
    CImagePlane16 channel;
    for (auto _ : state) {
        Demosaic(raw, int(state.range(0)), channel);
        benchmark::DoNotOptimize(channel.pixels);
    }
    omp_set_num_threads(previous);
    state.SetItemsProcessed(state.iterations() * raw.GetPixelCount());
}
BENCHMARK(BM_Demosaic)->DenseRange(channelRed, channelBlue)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
