// Stack combination kernels on a full-size frame: the bilinear kernel against a memcpy of the
// canvas's float accumulator (single thread and on several threads), the drop kernel onto a
// doubled canvas, and the synthetic flat field.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <omp.h>
#include <thread>
#include <vector>

#include "base/VectorLevel.h"
#include "image/ImageHistogram.h"
#include "stacking/StackCombination.h"
#include "stacking/SyntheticFlat.h"
#include "tests/fixtures/StarField.h"

namespace {

constexpr int kWidth = 3040;
constexpr int kHeight = 2024;

const CImagePlane16& SkyFrame() {
    static SStarField field = [] {
        SStarFieldOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.starCount = 600;
        options.skyLevel = 12000.0f;
        options.gradientX = 0.05f;
        options.gradientY = 0.03f;
        options.noiseSigma = 30.0f;
        options.hotPixelCount = 50;
        return GenerateStarField(options);
    }();
    return field.plane;
}

const CImagePlaneFloat& RawWeight() {
    static CImagePlaneFloat weight = [] {
        CImagePlaneFloat plane;
        plane.Allocate(CString("w"), 1, 1);
        plane.pixels[0] = 60.0f;
        return plane;
    }();
    return weight;
}

void AllocateCanvas(CImagePlaneFloat& plane, int width, int height) {
    plane.Allocate(CString("canvas"), width, height);
    std::fill(plane.pixels, plane.pixels + plane.GetPixelCount(), 0.0f);
}

// A typical aligned frame: a few pixels of shift and a small rotation.
SFramePlacement TypicalPlacement(float resolution) {
    SFramePlacement placement;
    placement.positionX = (kWidth / 2.0f + 3.37f) * resolution;
    placement.positionY = (kHeight / 2.0f - 5.81f) * resolution;
    placement.rotation = 0.004f;
    placement.scaleX = resolution;
    placement.scaleY = resolution;
    placement.valueFactor = 0.98f;
    return placement;
}

void BM_MemcpyAccumulator(benchmark::State& state) {
    CImagePlaneFloat source, destination;
    AllocateCanvas(source, kWidth, kHeight);
    AllocateCanvas(destination, kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(destination.pixels, source.pixels, size_t(source.GetPixelCount()) * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.GetPixelCount() * int64_t(sizeof(float)));
}
BENCHMARK(BM_MemcpyAccumulator)->Unit(benchmark::kMillisecond);

void BM_StackFrameBilinear(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights;
    AllocateCanvas(sums, kWidth, kHeight);
    AllocateCanvas(weights, kWidth, kHeight);
    const SFramePlacement placement = TypicalPlacement(1.0f);
    for (auto _ : state) {
        StackFrameBilinear(sums, weights, frame, RawWeight(), placement);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(previous);
    state.SetItemsProcessed(state.iterations() * sums.GetPixelCount());
    state.counters["threads"] = threads;
}

// The memory traffic every kernel call needs: read and write both canvas planes, read the frame.
void BM_AccumulatorPass(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights;
    AllocateCanvas(sums, kWidth, kHeight);
    AllocateCanvas(weights, kWidth, kHeight);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < kHeight; ++y) {
            const uint16_t* in = frame.Row(y);
            float* s = sums.Row(y);
            float* w = weights.Row(y);
            for (int x = 0; x < kWidth; ++x) {
                s[x] += float(in[x]);
                w[x] += 60.0f;
            }
        }
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(previous);
    state.SetItemsProcessed(state.iterations() * sums.GetPixelCount());
    state.counters["threads"] = threads;
}

void BilinearThreadCounts(benchmark::internal::Benchmark* bench) {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads : {1, 2, 4, 8})
        if (threads <= cores) bench->Arg(threads);
    if (cores > 8) bench->Arg(cores);
}
BENCHMARK(BM_StackFrameBilinear)->Apply(BilinearThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AccumulatorPass)->Apply(BilinearThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StackFrameDrizzle(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights;
    AllocateCanvas(sums, 2 * kWidth, 2 * kHeight);
    AllocateCanvas(weights, 2 * kWidth, 2 * kHeight);
    const SFramePlacement placement = TypicalPlacement(2.0f);
    for (auto _ : state) {
        StackFrameDrizzle(sums, weights, frame, RawWeight(), placement, 1.0f);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(previous);
    state.SetItemsProcessed(state.iterations() * frame.GetPixelCount());
    state.counters["threads"] = threads;
}

BENCHMARK(BM_StackFrameDrizzle)->Apply(BilinearThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory traffic the drop kernel cannot avoid: read and write both planes of the doubled
// canvas, read the frame.
void BM_DrizzleCanvasPass(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights;
    AllocateCanvas(sums, 2 * kWidth, 2 * kHeight);
    AllocateCanvas(weights, 2 * kWidth, 2 * kHeight);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < 2 * kHeight; ++y) {
            const uint16_t* in = frame.Row(y / 2);
            float* s = sums.Row(y);
            float* w = weights.Row(y);
            for (int x = 0; x < 2 * kWidth; ++x) {
                s[x] += float(in[x / 2]);
                w[x] += 60.0f;
            }
        }
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(previous);
    state.SetItemsProcessed(state.iterations() * frame.GetPixelCount());
    state.counters["threads"] = threads;
}
BENCHMARK(BM_DrizzleCanvasPass)->Apply(BilinearThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildSyntheticFlat(benchmark::State& state) {
    const CImagePlane16& frame = SkyFrame();
    CImageHistogram histogram;
    BuildHistogram(histogram, frame);
    uint16_t low = 0, high = 0;
    GetBackgroundRange(histogram, low, high);
    const int level = int(histogram.GetPeak() + (float(high) - histogram.GetPeak()) * 0.5f);
    CImagePlane16 correction;
    for (auto _ : state) {
        BuildSyntheticFlat(frame, histogram, level, correction, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame.GetPixelCount());
}
BENCHMARK(BM_BuildSyntheticFlat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveHotPixels(benchmark::State& state) {
    const CImagePlane16& frame = SkyFrame();
    for (auto _ : state) {
        CImagePlane16 cleaned = RemoveHotPixels(frame);
        benchmark::DoNotOptimize(cleaned.pixels);
    }
    state.SetItemsProcessed(state.iterations() * frame.GetPixelCount());
}
BENCHMARK(BM_RemoveHotPixels)->Unit(benchmark::kMillisecond)->UseRealTime();

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Times `kernel` against `copy` on one thread with the vector level capped to the benchmark's
// argument (0 baseline, 1 AVX2, 2 AVX-512), the two interleaved in every iteration so that both
// see the same machine load; "ratio" is the median of the kernel's times over the median of the
// copies.
template <class Copy, class Kernel> void RunAgainstMemcpy(benchmark::State& state, Copy copy, Kernel kernel) {
    const VectorLevel previousLevel = SetVectorLevelLimit(VectorLevel(state.range(0)));
    const int previous = omp_get_max_threads();
    omp_set_num_threads(1);
    std::vector<double> copies, kernels;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        copy();
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        kernel();
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        copies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        kernels.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    omp_set_num_threads(previous);
    state.counters["level"] = double(std::min(GetVectorLevel(), VectorLevel(state.range(0))));
    SetVectorLevelLimit(previousLevel);
    state.counters["memcpy_ms"] = Median(copies);
    state.counters["kernel_ms"] = Median(kernels);
    state.counters["ratio"] = Median(kernels) / Median(copies);
}

// The hot-pixel pass of the stacking step into its reused output plane against a memcpy of the
// frame.
void BM_RemoveHotPixelsVsMemcpy(benchmark::State& state) {
    const CImagePlane16& frame = SkyFrame();
    CImagePlane16 cleaned, copy;
    copy.Allocate(CString("copy"), kWidth, kHeight);
    RemoveHotPixels(frame, cleaned);
    const size_t bytes = size_t(frame.GetPixelCount()) * sizeof(uint16_t);
    std::memcpy(copy.pixels, frame.pixels, bytes);
    RunAgainstMemcpy(
        state, [&] { std::memcpy(copy.pixels, frame.pixels, bytes); },
        [&] { RemoveHotPixels(frame, cleaned); });
}
BENCHMARK(BM_RemoveHotPixelsVsMemcpy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The bilinear kernel placing a full-size frame on its canvas against a memcpy of one float
// canvas plane (what BM_MemcpyAccumulator copies).
void BilinearAgainstMemcpy(benchmark::State& state, const SFramePlacement& placement) {
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights, source, destination;
    AllocateCanvas(sums, kWidth, kHeight);
    AllocateCanvas(weights, kWidth, kHeight);
    AllocateCanvas(source, kWidth, kHeight);
    AllocateCanvas(destination, kWidth, kHeight);
    const size_t bytes = size_t(source.GetPixelCount()) * sizeof(float);
    RunAgainstMemcpy(
        state, [&] { std::memcpy(destination.pixels, source.pixels, bytes); },
        [&] { StackFrameBilinear(sums, weights, frame, RawWeight(), placement); });
}

void BM_StackFrameBilinearVsMemcpy(benchmark::State& state) {
    BilinearAgainstMemcpy(state, TypicalPlacement(1.0f));
}
BENCHMARK(BM_StackFrameBilinearVsMemcpy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same for a frame turned by 0.3 radians (the field rotation of an alt-azimuth mount): most
// blocks of canvas pixels then reach into several frame rows and take gathers.
void BM_StackFrameBilinearRotatedVsMemcpy(benchmark::State& state) {
    SFramePlacement placement = TypicalPlacement(1.0f);
    placement.rotation = 0.3f;
    BilinearAgainstMemcpy(state, placement);
}
BENCHMARK(BM_StackFrameBilinearRotatedVsMemcpy)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Parallel efficiency T1 / (N TN) of a kernel, the one-thread and the N-thread run interleaved in
// every iteration so that both see the same machine load (a one-thread figure taken at another
// moment can be off by a factor of two on a shared machine). The team is woken before each
// N-thread run, as it is between the frames of a stack.
template <class Kernel> void RunParallelEfficiency(benchmark::State& state, Kernel kernel) {
    const int threads = int(state.range(0));
    const int previous = omp_get_max_threads();
    std::vector<double> ones, teams;
    for (auto _ : state) {
        omp_set_num_threads(1);
        const auto t0 = std::chrono::steady_clock::now();
        kernel();
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        omp_set_num_threads(threads);
#pragma omp parallel
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        kernel();
        benchmark::ClobberMemory();
        const auto t3 = std::chrono::steady_clock::now();
        ones.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        teams.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
    omp_set_num_threads(previous);
    state.counters["threads"] = threads;
    state.counters["one_ms"] = Median(ones);
    state.counters["team_ms"] = Median(teams);
    state.counters["efficiency"] = Median(ones) / (threads * Median(teams));
}

void AllCores(benchmark::internal::Benchmark* bench) {
    bench->Arg(int(std::max(1u, std::thread::hardware_concurrency())));
}

void BM_StackFrameBilinearEfficiency(benchmark::State& state) {
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights;
    AllocateCanvas(sums, kWidth, kHeight);
    AllocateCanvas(weights, kWidth, kHeight);
    const SFramePlacement placement = TypicalPlacement(1.0f);
    RunParallelEfficiency(state, [&] { StackFrameBilinear(sums, weights, frame, RawWeight(), placement); });
}
BENCHMARK(BM_StackFrameBilinearEfficiency)->Apply(AllCores)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_StackFrameDrizzleEfficiency(benchmark::State& state) {
    const CImagePlane16& frame = SkyFrame();
    CImagePlaneFloat sums, weights;
    AllocateCanvas(sums, 2 * kWidth, 2 * kHeight);
    AllocateCanvas(weights, 2 * kWidth, 2 * kHeight);
    const SFramePlacement placement = TypicalPlacement(2.0f);
    RunParallelEfficiency(state,
                          [&] { StackFrameDrizzle(sums, weights, frame, RawWeight(), placement, 1.0f); });
}
BENCHMARK(BM_StackFrameDrizzleEfficiency)->Apply(AllCores)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// The same for arithmetic alone, without memory traffic: the ceiling the machine itself sets
// (a processor runs one thread at a higher clock than all of them).
void BM_ArithmeticEfficiency(benchmark::State& state) {
    std::vector<float> results(kHeight);
    RunParallelEfficiency(state, [&] {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < kHeight; ++y) {
            float chains[8];
            for (int k = 0; k < 8; ++k)
                chains[k] = float(y + k);
            for (int step = 0; step < 12000; ++step)
                for (int k = 0; k < 8; ++k)
                    chains[k] = chains[k] * 0.999f + 0.5f;
            float sum = 0.0f;
            for (const float chain : chains)
                sum += chain;
            results[size_t(y)] = sum;
        }
    });
}
BENCHMARK(BM_ArithmeticEfficiency)->Apply(AllCores)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();
