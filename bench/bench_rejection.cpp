// Stacking one channel of full-size frames (3040 x 2024) with each combination method: the plain
// exposure-weighted mean against sigma, winsorized and median rejection, on frames held in
// memory (as the image store keeps them), and the peak memory of the rejecting stack for 20, 60
// and 100 frames whose planes are made when borrowed and freed when given back, so that only
// the stacking's own memory counts.
//
// Counters: "peakMiB" is the growth of the process's peak resident memory during one stack
// (Linux: VmHWM after resetting it through /proc/self/clear_refs), "bands" the bands of rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <omp.h>
#include <string>
#include <vector>

#include "base/Format.h"
#include "image/ImageStore.h"
#include "stacking/StackRejection.h"
#include "tests/fixtures/StarField.h"
#include "tests/stacking/CombinationTestNode.h"

namespace {

constexpr int kWidth = 3040;
constexpr int kHeight = 2024;

// A fast deterministic noise sample in -64..63 for frame `f` at pixel `i`.
int Noise(uint32_t f, uint32_t i) {
    uint32_t h = i * 0x9E3779B1u ^ (f + 1) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return int(h & 127) - 64;
}

const CImagePlane16& SkyField() {
    static SStarField field = [] {
        SStarFieldOptions options;
        options.width = kWidth;
        options.height = kHeight;
        options.starCount = 600;
        options.skyLevel = 12000.0f;
        options.noiseSigma = 0.0f;
        return GenerateStarField(options);
    }();
    return field.plane;
}

// Frame f: the sky with its own noise and, every fifth frame, a satellite trail.
void MakeFrame(int f, CImagePlane16& plane) {
    const CImagePlane16& sky = SkyField();
    plane.Allocate(CString("frame"), kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t i = uint32_t(y) * kWidth + uint32_t(x);
            int v = sky.pixels[i] + Noise(uint32_t(f), i);
            if (f % 5 == 2 && std::abs(y - (x / 3 + 100 * f % 1500)) < 2) v += 8000;
            plane.pixels[i] = uint16_t(std::clamp(v, 0, 65535));
        }
}

// A raw frame whose plane is made when it is borrowed and freed when it is given back.
class CLazyFrame : public IImageNode {
public:
    explicit CLazyFrame(int index) : IImageNode(0), m_index(index) {}
    CString GetName() override { return FormatString("frame%d", m_index); }
    ImageNodeType GetNodeType() override { return typeFITSImage; }
    int GetChannelCount() override { return 1; }
    void GetChannelInfo(int, SChannelInfo& info) override {
        info.kind = channelLuminance;
        info.exposure = 60;
    }
    void GetChannelImage(int, CImagePlane16& plane) override { MakeFrame(m_index, plane); }
    void ReleaseChannelImage(CImagePlane16& plane) override { plane.Free(); }
    void GetChannelWeights(int, CImagePlaneFloat& plane) override {
        plane.Allocate(CString("w"), 1, 1);
        plane.pixels[0] = 60.0f;
    }
    void ReleaseChannelWeights(CImagePlaneFloat& plane) override { plane.Free(); }

private:
    int m_index;
};

struct SBenchStack {
    std::vector<std::unique_ptr<IImageNode>> nodes;
    std::vector<std::unique_ptr<SAlignFrameRecord>> records;
    std::vector<SStackingFrame> frames;
    SStackingChannel channel;
    SStackPassState state;

    void Add(std::unique_ptr<IImageNode> node, int f) {
        auto record = std::make_unique<SAlignFrameRecord>();
        record->node = node.get();
        record->width = kWidth;
        record->height = kHeight;
        record->centerX = kWidth / 2.0f;
        record->centerY = kHeight / 2.0f;
        record->aligned = true;
        record->offsetX = float(f % 7) * 0.61f - 2.0f;
        record->offsetY = float(f % 5) * 0.73f - 1.5f;
        record->rotation = float(f % 3) * 0.0007f;
        record->histogramPeak = 12000.0f + float(f % 4) * 40.0f;
        frames.push_back(SStackingFrame{record.get(), SLevelAdjustments()});
        channel.frames.Add(int32_t(records.size()));
        records.push_back(std::move(record));
        nodes.push_back(std::move(node));
    }
    void Finish() {
        channel.name = CString("bench-1");
        channel.kind = channelLuminance;
        std::vector<SAlignFrameRecord*> pointers;
        for (auto& record : records)
            pointers.push_back(record.get());
        ComputeCanvas(pointers, 1.0f, state, nullptr);
    }
};

// 20 frames held in memory, lent without copying.
SBenchStack& InMemoryStack() {
    static SBenchStack stack = [] {
        SBenchStack s;
        for (int f = 0; f < 20; ++f) {
            CImagePlane16 plane;
            MakeFrame(f, plane);
            auto node = std::make_unique<CCombinationTestNode>(FormatString("frame%d", f));
            node->AddRawChannel(channelLuminance, plane, 60.0f);
            s.Add(std::move(node), f);
        }
        s.Finish();
        return s;
    }();
    return stack;
}

int64_t PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

void ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void RunStack(benchmark::State& state, SBenchStack& stack, int32_t method) {
    SStackOptions options;
    options.rejection.method = method;
    double peak = 0.0;
    for (auto _ : state) {
        GetImageStore().FreeAll();
        ResetPeakResident();
        const int64_t before = PeakResidentKiB();
        SChannelStackCounts counts;
        StackChannel(stack.frames, stack.channel, options, stack.state, &counts);
        peak = std::max(peak, double(PeakResidentKiB() - before) / 1024.0);
        state.counters["rejected%"] = 100.0 * counts.RejectedFraction();
    }
    GetImageStore().FreeAll();
    state.counters["peakMiB"] = peak;
    state.counters["frames"] = double(stack.frames.size());
    const int rows = RejectionBandRows(stack.state.canvasWidth, stack.state.canvasHeight,
                                       int(stack.frames.size()), kRejectionSampleBudget);
    state.counters["bands"] =
        method == rejectionNone ? 1.0 : double((stack.state.canvasHeight + rows - 1) / rows);
}

void BM_TwentyFramesInMemory(benchmark::State& state) {
    RunStack(state, InMemoryStack(), int32_t(state.range(0)));
    state.SetLabel(RejectionMethodName(int32_t(state.range(0))));
}
BENCHMARK(BM_TwentyFramesInMemory)
    ->Arg(rejectionNone)
    ->Arg(rejectionSigma)
    ->Arg(rejectionWinsorized)
    ->Arg(rejectionMedian)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The speed goal: sigma clipping against the plain mean of the same 20 frames, timed in turns
// (mean, sigma, mean, sigma, ...) so that both see the same load of the machine. Argument: the
// thread count (0: all of them). Counters: the medians of the two times and of their ratio.
double SecondsOf(SBenchStack& stack, int32_t method) {
    SStackOptions options;
    options.rejection.method = method;
    GetImageStore().FreeAll();
    const auto start = std::chrono::steady_clock::now();
    StackChannel(stack.frames, stack.channel, options, stack.state);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void BM_SigmaAgainstMean(benchmark::State& state) {
    SBenchStack& stack = InMemoryStack();
    const int maxThreads = omp_get_max_threads();
    const int threads = state.range(0) > 0 ? int(state.range(0)) : maxThreads;
    omp_set_num_threads(threads);
    std::vector<double> means, sigmas, ratios;
    for (auto _ : state) {
        const double mean = SecondsOf(stack, rejectionNone);
        const double sigma = SecondsOf(stack, rejectionSigma);
        means.push_back(mean);
        sigmas.push_back(sigma);
        ratios.push_back(sigma / mean);
    }
    omp_set_num_threads(maxThreads);
    GetImageStore().FreeAll();
    state.counters["threads"] = threads;
    state.counters["meanMs"] = 1000.0 * MedianOf(means);
    state.counters["sigmaMs"] = 1000.0 * MedianOf(sigmas);
    state.counters["ratio"] = MedianOf(ratios);
}
BENCHMARK(BM_SigmaAgainstMean)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// Memory for a growing number of frames made on demand: the band buffer stays within its
// budget, so 100 frames take no more than 60.
void BM_SigmaMemoryByFrameCount(benchmark::State& state) {
    SBenchStack stack;
    for (int f = 0; f < int(state.range(0)); ++f)
        stack.Add(std::make_unique<CLazyFrame>(f), f);
    stack.Finish();
    RunStack(state, stack, rejectionSigma);
}
BENCHMARK(BM_SigmaMemoryByFrameCount)
    ->Arg(20)
    ->Arg(60)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
