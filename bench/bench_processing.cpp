// Processing benchmarks on a 3040 x 2024 plane (a full camera frame): the recursive blur at a
// small and a large radius, the two steps of the HDR mask and 16 RL iterations over three
// channels, each on one thread and on several.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>

#include "image/ImageStore.h"
#include "processing/BrightNeighbourhoodMask.h"
#include "processing/GaussianBlur.h"
#include "processing/Process.h"
#include "processing/RLDeconvolution.h"
#include "workspace/UpdateSignals.h"

namespace {

constexpr int kWidth = 3040, kHeight = 2024;

float Noise(int64_t i) {
    uint32_t h = uint32_t(i) * 2654435761u;
    h ^= h >> 15;
    return float(h & 0xFFFF) / 65535.0f;
}

void Fill(CImagePlaneFloat& plane, const char* id) {
    plane.Allocate(id, kWidth, kHeight);
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
        plane.pixels[i] = 0.1f + 0.5f * Noise(i);
}

int Threads(const benchmark::State& state, int index) {
    const int n = int(state.range(index));
    return n > 0 ? n : omp_get_num_procs();
}

void PixelRate(benchmark::State& state, int64_t pixels) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Arguments: radius, threads (0 = all processors).
void BM_GaussianBlur(benchmark::State& state) {
    omp_set_num_threads(Threads(state, 1));
    CImagePlaneFloat plane;
    Fill(plane, "blur");
    const float radius = float(state.range(0));
    for (auto _ : state) {
        GaussianBlur(plane, plane, radius);
        benchmark::DoNotOptimize(plane.pixels);
    }
    PixelRate(state, plane.GetPixelCount());
}
BENCHMARK(BM_GaussianBlur)
    ->ArgsProduct({{2, 80}, {1, 2, 4, 8, 0}})
    ->ArgNames({"radius", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 17 x 17 bright-neighbourhood test of the HDR mask. Arguments: threads.
void BM_HDRMaskNeighbourhood(benchmark::State& state) {
    omp_set_num_threads(Threads(state, 0));
    CImagePlaneFloat plane, mask;
    Fill(plane, "luminance");
    for (auto _ : state) {
        BrightNeighbourhoodMask(plane, mask, 8.0f, 0.15f);
        benchmark::DoNotOptimize(mask.pixels);
    }
    PixelRate(state, plane.GetPixelCount());
}
BENCHMARK(BM_HDRMaskNeighbourhood)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The radius-80 blur of the HDR mask. Arguments: threads.
void BM_HDRMaskBlur(benchmark::State& state) {
    omp_set_num_threads(Threads(state, 0));
    CImagePlaneFloat plane;
    Fill(plane, "mask");
    for (auto _ : state) {
        GaussianBlur(plane, plane, 80.0f);
        benchmark::DoNotOptimize(plane.pixels);
    }
    PixelRate(state, plane.GetPixelCount());
}
BENCHMARK(BM_HDRMaskBlur)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 16 iterations of RL sharpen over three channels; the relax mask is built before timing.
// Arguments: threads.
void BM_RLSharpen16(benchmark::State& state) {
    omp_set_num_threads(Threads(state, 0));
    SProcessJob job;
    job.inputStamp = 1;
    const int kinds[3] = {channelRed, channelGreen, channelBlue};
    for (int kind : kinds) {
        SProcessChannel channel;
        channel.kind = kind;
        channel.baseId = "bench";
        Fill(channel.input, "input");
        channel.output.Allocate("output", kWidth, kHeight);
        job.channels.Add(std::move(channel));
    }
    CRLDeconvolution rl;
    rl.SetPropertyFloat("rlDeconvolutionRelaxAdj", 20.0f);
    rl.Run(SUpdateSignals(), job); // builds and stores the relax mask for input stamp 1
    for (auto _ : state) {
        rl.Run(SUpdateSignals(), job);
        benchmark::DoNotOptimize(job.channels[0].output.pixels);
    }
    PixelRate(state, 3 * int64_t(kWidth) * kHeight * 16);
    GetImageStore().FreeAll();
}
BENCHMARK(BM_RLSharpen16)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
