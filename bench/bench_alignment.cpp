// Frame alignment on generated fields whose placements are known:
// - BM_FitAccuracy: the median errors of the placement before the least-squares fit (the polar
//   search over all stars, and the bright-star search's candidate) and after it, over eight
//   frames against one reference, at about 100, 400 and 1000 detected stars.
// - BM_AlignDenseFrame: the time to align one frame of a dense field (about 1000 and 3000
//   detected stars) onto the star map of its reference, with the candidate scoring on 1 and
//   on 4 threads; search_ms is the bright-star search alone, median_ms the whole alignment.
// - BM_RefuseDenseFrame: the time to refuse a frame of another dense field, which scores every
//   candidate of the search, on 1 and 4 threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "base/ComputeThreads.h"
#include "stacking/BrightStarSearch.h"
#include "stacking/FrameAlignment.h"
#include "stacking/MatchRefinement.h"
#include "stacking/StarMatching.h"
#include "tests/stacking/StackingTestNodes.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct SFieldCase {
    int skyStars;
    int size;
    float minPeak;
    float maxPeak;
    float noise;
};
// About 100, 400 and 1000 detected stars; then the dense fields of 1000 and 3000.
constexpr SFieldCase kAccuracyCases[] = {{300, 700, 15000.0f, 45000.0f, 300.0f},
                                         {1200, 900, 15000.0f, 45000.0f, 300.0f},
                                         {3000, 1100, 15000.0f, 45000.0f, 300.0f}};
// Stars of similar brightness, so that the detector's first passes keep most of them.
constexpr SFieldCase kDenseCases[] = {{2400, 1300, 20000.0f, 22000.0f, 12.0f},
                                      {8000, 2400, 20000.0f, 22000.0f, 12.0f}};

// A sky of stars with a range of brightnesses on a noisy background with a gradient and a few
// hot pixels; frame k is shifted by tens of pixels and turned by up to 3 degrees.
SStarFieldOptions FieldFrame(const SFieldCase& c, int k) {
    SStarFieldOptions o;
    o.width = o.height = c.size;
    o.skyWidth = o.skyHeight = float(c.size) * 1.3f;
    o.starCount = c.skyStars;
    o.seed = k < 0 ? 31 : 29; // k < 0: a frame of another field
    o.noiseSeed = uint32_t(300 + k);
    o.minPeak = c.minPeak;
    o.maxPeak = c.maxPeak;
    o.noiseSigma = c.noise;
    o.gradientX = 0.2f;
    o.gradientY = -0.1f;
    o.hotPixelCount = 4;
    if (k != 0) {
        o.shiftX = float(37.3 * std::sin(1.7 * k));
        o.shiftY = float(28.9 * std::cos(1.1 * k));
        o.rotation = float(3.0 * kDegree * std::sin(0.8 * k));
    }
    return o;
}

// The analysed records of frames 0 .. count - 1 of a field.
std::vector<SAlignFrameRecord> AnalyzedFrames(const SFieldCase& c, int count,
                                              std::vector<std::unique_ptr<CPlaneNode>>& nodes,
                                              int firstFrame = 0) {
    std::vector<SAlignFrameRecord> records;
    for (int k = firstFrame; k < firstFrame + count; ++k) {
        nodes.push_back(std::make_unique<CPlaneNode>(NodeId(k + 1), CString("frame"),
                                                     std::move(GenerateStarField(FieldFrame(c, k)).plane)));
        SAlignFrameRecord r;
        r.node = nodes.back().get();
        AnalyzeFrame(r);
        records.push_back(std::move(r));
    }
    return records;
}

// The computations of the calling thread on `count` threads while it lives.
class CBenchThreads {
public:
    explicit CBenchThreads(int count) : m_before(GetComputeThreadsSetting()) {
        SetComputeThreads(count);
        ApplyComputeThreads();
    }
    ~CBenchThreads() {
        SetComputeThreads(m_before);
        ApplyComputeThreads();
    }

private:
    int m_before;
};

// The star map of the reference frame alone.
void StartMap(CStarMap& map, const SAlignFrameRecord& reference) {
    SAlignment first;
    AlignFrame(map, nullptr, reference.centerX, reference.centerY, reference.stars, first, nullptr,
               reference.starFlux);
}

void BM_FitAccuracy(benchmark::State& state) {
    const SFieldCase c = kAccuracyCases[state.range(0)];
    constexpr int kFrames = 9;
    std::vector<std::unique_ptr<CPlaneNode>> nodes;
    const std::vector<SAlignFrameRecord> records = AnalyzedFrames(c, kFrames, nodes);
    std::vector<double> polarPx, polarDeg, searchPx, searchDeg, fitPx, fitDeg, stars;
    for (auto _ : state) {
        polarPx.clear(), polarDeg.clear(), searchPx.clear(), searchDeg.clear(), fitPx.clear(), fitDeg.clear();
        stars.clear();
        CStarMap map;
        StartMap(map, records[0]);
        for (int k = 1; k < kFrames; ++k) {
            const SAlignFrameRecord& r = records[size_t(k)];
            const SStarFieldOptions truth = FieldFrame(c, k);
            stars.push_back(r.stars.GetSize());
            auto add = [&](float ox, float oy, float rotation, std::vector<double>& px,
                           std::vector<double>& deg) {
                px.push_back(std::hypot(double(ox) - truth.shiftX, double(oy) - truth.shiftY));
                deg.push_back(std::fabs(DegreesApart(rotation, truth.rotation)));
            };
            const SStarMatch polar = MatchStars(nullptr, r.stars, map.GetStars());
            add(polar.offsetX, polar.offsetY, polar.rotation, polarPx, polarDeg);
            SStarMatch bright;
            if (SearchBrightStars(nullptr, r.stars, r.starFlux, map, bright) > 0)
                add(bright.offsetX, bright.offsetY, bright.rotation, searchPx, searchDeg);
            CStarMap trial;
            StartMap(trial, records[0]);
            SAlignment a;
            if (AlignFrame(trial, nullptr, r.centerX, r.centerY, r.stars, a, nullptr, r.starFlux))
                add(a.offsetX, a.offsetY, a.rotation, fitPx, fitDeg);
        }
    }
    state.counters["stars"] = Median(stars);
    state.counters["polar_px"] = Median(polarPx);
    state.counters["polar_deg"] = Median(polarDeg);
    state.counters["search_px"] = Median(searchPx);
    state.counters["search_deg"] = Median(searchDeg);
    state.counters["fit_px"] = Median(fitPx);
    state.counters["fit_deg"] = Median(fitDeg);
    state.counters["fitted"] = double(fitPx.size());
}
BENCHMARK(BM_FitAccuracy)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

// Arguments: the dense case, the threads of the candidate scoring.
void BM_AlignDenseFrame(benchmark::State& state) {
    const SFieldCase c = kDenseCases[state.range(0)];
    std::vector<std::unique_ptr<CPlaneNode>> nodes;
    const std::vector<SAlignFrameRecord> records = AnalyzedFrames(c, 3, nodes);
    const CBenchThreads threads(int(state.range(1)));
    int aligned = 0;
    std::vector<double> times, searchTimes;
    int next = 0;
    for (auto _ : state) {
        // The two moved frames in turn.
        const SAlignFrameRecord& r = records[size_t(1 + next++ % 2)];
        CStarMap map;
        StartMap(map, records[0]);
        // The search for the candidate alone, then the whole alignment of the frame.
        SStarMatch candidate;
        const auto searchStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SearchBrightStars(nullptr, r.stars, r.starFlux, map, candidate));
        searchTimes.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - searchStart)
                .count());
        SAlignment a;
        const auto start = std::chrono::steady_clock::now();
        aligned += AlignFrame(map, nullptr, r.centerX, r.centerY, r.stars, a, nullptr, r.starFlux) ? 1 : 0;
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["stars"] = double(records[1].stars.GetSize());
    state.counters["aligned"] = double(aligned) / double(times.size());
    state.counters["median_ms"] = Median(times);
    state.counters["search_ms"] = Median(searchTimes);
}
BENCHMARK(BM_AlignDenseFrame)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// A frame of another dense field against the reference map: every candidate of the bright-star
// search is scored before the frame is refused. Arguments: the dense case, the threads.
void BM_RefuseDenseFrame(benchmark::State& state) {
    const SFieldCase c = kDenseCases[state.range(0)];
    std::vector<std::unique_ptr<CPlaneNode>> nodes;
    const std::vector<SAlignFrameRecord> reference = AnalyzedFrames(c, 1, nodes);
    const std::vector<SAlignFrameRecord> other = AnalyzedFrames(c, 1, nodes, -1);
    const CBenchThreads threads(int(state.range(1)));
    int aligned = 0;
    for (auto _ : state) {
        CStarMap map;
        StartMap(map, reference[0]);
        const SAlignFrameRecord& r = other[0];
        SAlignment a;
        const auto start = std::chrono::steady_clock::now();
        aligned += AlignFrame(map, nullptr, r.centerX, r.centerY, r.stars, a, nullptr, r.starFlux) ? 1 : 0;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["stars"] = double(other[0].stars.GetSize());
    state.counters["aligned"] = double(aligned);
}
BENCHMARK(BM_RefuseDenseFrame)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
