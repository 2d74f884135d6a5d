// Star detection and frame alignment: FindStars on a full-size frame against a plain summing
// pass over the same pixels, and the alignment pass over 20 frames of about 150 stars.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Random.h"
#include "image/ImageHistogram.h"
#include "stacking/FrameAlignment.h"
#include "stacking/StarDetection.h"
#include "stacking/StarMap.h"
#include "tests/fixtures/StarField.h"

namespace {

// Times star detection and frame alignment on synthetic skies made from fixed seeds. FullFrame
// builds one large picture on first use and keeps it for the summing and detection benchmarks.
// Frames does the same for the 20 smaller nodes, and FreshRecords wraps them in new records that
// point at them. The alignment benchmarks turn such records into star lists and match these on a
// star map, either through RunAlignmentPass or frame by frame with AlignFrame.
const CImagePlane16& FullFrame() {
    static SStarField field = [] {
        SStarFieldOptions o;
        o.width = 3040;
        o.height = 2024;
        o.starCount = 400;
        o.seed = 11;
        o.noiseSigma = 15.0f;
        o.gradientX = 0.05f;
        o.hotPixelCount = 50;
        return GenerateStarField(o);
    }();
    return field.plane;
}

void BM_PlainSum(benchmark::State& state) {
    // Fetched before the timed loop, so that generating the picture on first use is not counted in
    // the sum.
    const CImagePlane16& plane = FullFrame();
    for (auto _ : state) {
        // 64 bits are needed: the frame has 3040 x 2024 = 6152960 pixels, so a mean value of 699
        // would already overflow a 32-bit sum.
        uint64_t sum = 0;
        const int64_t count = plane.GetPixelCount();
        for (int64_t i = 0; i < count; ++i)
            sum += plane.pixels[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * FullFrame().GetPixelCount());
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);

void BM_FindStars(benchmark::State& state) {
    const CImagePlane16& plane = FullFrame();
    CImageHistogram histogram;
    // Built once before the loop, so the time measured is that of FindStars alone.
    BuildHistogram(histogram, plane);
    CStarList stars;
    for (auto _ : state) {
        FindStars(plane, histogram, stars);
        benchmark::DoNotOptimize(stars.GetSize());
    }
    state.counters["stars"] = double(stars.GetSize());
    state.SetItemsProcessed(state.iterations() * plane.GetPixelCount());
}
BENCHMARK(BM_FindStars)->Unit(benchmark::kMillisecond);

// 20 frames of one sky, each shifted by up to 40 pixels and turned by up to 3 degrees, with
// about 150 detected stars each.
constexpr int kFrameCount = 20;

// The fixed seed gives the frames one sky, while noiseSeed differs for each. shiftX runs from -37
// to 37, shiftY from -29 to 29, and the rotation from -3 to 3 degrees, in radians. Frame 1 gets
// (37 * 2 - 74) / 2 = 0, (29 * 3 - 58) / 2 = 14.5 and -2 degrees. The shifts repeat after 5 frames
// and the angle after 7, so no two of the 20 agree in both.
SStarFieldOptions FrameOptions(int i) {
    SStarFieldOptions o;
    o.width = 1024;
    o.height = 768;
    o.skyWidth = 1100;
    o.skyHeight = 840;
    o.starCount = 280;
    o.minPeak = 40000.0f;
    o.maxPeak = 45000.0f;
    o.seed = 3;
    o.noiseSeed = uint32_t(100 + i);
    o.shiftX = float(37 * ((i * 7) % 5) - 74) / 2.0f;
    o.shiftY = float(29 * ((i * 3) % 5) - 58) / 2.0f;
    o.rotation = float((i % 7) - 3) * 0.0174533f;
    return o;
}

class CBenchNode : public IImageNode {
public:
    CBenchNode(NodeId id, CImagePlane16&& plane) : IImageNode(id), m_plane(std::move(plane)) {}
    CString GetName() override { return "frame"; }
    int GetChannelCount() override { return 1; }
    void GetChannelImage(int, CImagePlane16& plane) override {
        plane.Adopt(m_plane.id, m_plane.width, m_plane.height, m_plane.pixels);
    }
    // Resets the caller's plane only; m_plane stays for the next GetChannelImage.
    void ReleaseChannelImage(CImagePlane16& plane) override { plane.Reset(); }
    ImageNodeType GetNodeType() override { return typeFITSImage; }

private:
    CImagePlane16 m_plane;
};

// The records keep raw pointers to these nodes. The static list keeps the nodes alive between
// benchmarks, and unique_ptr keeps their addresses fixed while the vector grows.
std::vector<std::unique_ptr<CBenchNode>>& Frames() {
    static std::vector<std::unique_ptr<CBenchNode>> frames = [] {
        std::vector<std::unique_ptr<CBenchNode>> list;
        for (int i = 0; i < kFrameCount; ++i) {
            list.push_back(
                std::make_unique<CBenchNode>(i + 1, std::move(GenerateStarField(FrameOptions(i)).plane)));
            list.back()->SetStamp(1);
        }
        return list;
    }();
    return frames;
}

TArray<SAlignFrameRecord> FreshRecords() {
    TArray<SAlignFrameRecord> records;
    for (auto& node : Frames()) {
        SAlignFrameRecord r;
        r.node = node.get();
        records.Add(r);
    }
    return records;
}

// The whole pass: analysis of every frame (on 1 or 4 threads), then the alignment.
void BM_AlignmentPass(benchmark::State& state) {
    SeedRandom(1);
    SAlignPassHooks hooks;
    hooks.analysisThreads = int(state.range(0));
    double stars = 0;
    for (auto _ : state) {
        TArray<SAlignFrameRecord> records = FreshRecords();
        UpdateStamp stamp = 0;
        benchmark::DoNotOptimize(RunAlignmentPass(records, nullptr, hooks, stamp));
        // Started anew in each iteration, so the counter shows the last pass and not the sum of
        // all: 3000 stars in 20 frames give 150.
        stars = 0;
        for (const SAlignFrameRecord& r : records)
            stars += r.stars.GetSize();
    }
    state.counters["starsPerFrame"] = stars / kFrameCount;
}
BENCHMARK(BM_AlignmentPass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

// The alignment alone, over the star lists the analysis found, in the order of the pass
// (reference first). Counters: the first match (against the reference frame only), and the
// median and slowest of the others (against the growing map), in milliseconds.
void BM_AlignFramesOnly(benchmark::State& state) {
    TArray<SAlignFrameRecord> records = FreshRecords();
    int reference = 0;
    for (int i = 0; i < records.GetSize(); ++i) {
        AnalyzeFrame(records[i]);
        // The comparison is strict, so among frames with equal counts the earliest stays the
        // reference.
        if (records[i].stars.GetSize() > records[reference].stars.GetSize()) reference = i;
    }
    SeedRandom(1);
    int accepted = 0;
    std::vector<double> times;
    for (auto _ : state) {
        // A new map for each iteration, so that every one starts with the reference frame on an
        // empty map.
        CStarMap map;
        accepted = 0;
        times.clear();
        for (int k = 0; k < kFrameCount; ++k) {
            // Wraps round so that each frame is used once: with reference 17 the order is 17, 18,
            // 19, 0 and on to 16.
            const SAlignFrameRecord& r = records[(reference + k) % kFrameCount];
            SAlignment a;
            const auto start = std::chrono::steady_clock::now();
            accepted += AlignFrame(map, nullptr, r.centerX, r.centerY, r.stars, a) ? 1 : 0;
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    state.counters["accepted"] = accepted;
    // times[0] belongs to the reference frame on the empty map, so the first match is times[1].
    // The list is cleared in each iteration, so these figures describe the last one.
    state.counters["firstMatchMs"] = times[1];
    std::vector<double> others(times.begin() + 2, times.end());
    std::sort(others.begin(), others.end());
    // 18 times remain after the first two, so index 9 is the upper of the two middle values.
    state.counters["medianOtherMs"] = others[others.size() / 2];
    state.counters["slowestOtherMs"] = others.back();
}
BENCHMARK(BM_AlignFramesOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyzeFrame(benchmark::State& state) {
    TArray<SAlignFrameRecord> records = FreshRecords();
    for (auto _ : state)
        AnalyzeFrame(records[0]);
    state.counters["stars"] = records[0].stars.GetSize();
}
BENCHMARK(BM_AnalyzeFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
