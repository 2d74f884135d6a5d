// Building a calibration master: the combination of 20 frames of 3040 x 2024 (dark frames: noise
// about a level, and a few hot pixels), on one thread. BM_CombineFrames is the master as a
// calibration builds it; BM_CombinePixelByPixel combines every pixel on its own, as the master's
// rule is written, for comparison (the same values, bit for bit).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/ComputeThreads.h"
#include "fits/CalibrationMaster.h"

namespace {

constexpr int kWidth = 3040, kHeight = 2024, kFrames = 20;

const std::vector<CImagePlane16>& Darks() {
    static std::vector<CImagePlane16> frames;
    if (!frames.empty()) return frames;
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 12.0f);
    std::uniform_int_distribution<int> spot(0, 999);
    frames.resize(kFrames);
    for (CImagePlane16& frame : frames) {
        EnsurePlaneSize(frame, kWidth, kHeight);
        for (int64_t i = 0; i < frame.GetPixelCount(); ++i)
            frame.pixels[i] = uint16_t(spot(random) == 0 ? 40000 : int(800.0f + noise(random)));
    }
    return frames;
}

void BM_CombineFrames(benchmark::State& state) {
    const std::vector<CImagePlane16>& frames = Darks();
    const CSerialPixelLoops serial;
    const FReadFrameRows read = [&](int frame, int first, int rows, CImagePlane16& band) {
        EnsurePlaneSize(band, kWidth, rows);
        std::memcpy(band.pixels, frames[size_t(frame)].Row(first), size_t(kWidth) * size_t(rows) * 2);
    };
    CImagePlaneFloat master;
    for (auto _ : state) {
        CombineFrames(kFrames, read, kWidth, kHeight, master, nullptr);
        benchmark::DoNotOptimize(master.pixels);
    }
}

void BM_CombinePixelByPixel(benchmark::State& state) {
    const std::vector<CImagePlane16>& frames = Darks();
    CImagePlaneFloat master;
    EnsurePlaneSize(master, kWidth, kHeight);
    std::vector<float> values(kFrames);
    for (auto _ : state) {
        for (int64_t p = 0; p < master.GetPixelCount(); ++p) {
            for (int i = 0; i < kFrames; ++i)
                values[size_t(i)] = float(frames[size_t(i)].pixels[p]);
            master.pixels[p] = CombinePixelValues(values.data(), kFrames);
        }
        benchmark::DoNotOptimize(master.pixels);
    }
}

} // namespace

BENCHMARK(BM_CombineFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombinePixelByPixel)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
