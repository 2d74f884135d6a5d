// A stack of twenty 24-megapixel camera raw frames (generated DNGs: 6000 x 4000, 14-bit, RGGB,
// the sample sky's stars, shifts and turns) next to the same twenty mosaics as one-shot colour
// FITS frames (16-bit, BAYERPAT RGGB), each stacked by starloom-cli in a process of its own.
// Goal: the raw stack within the speed goals of the FITS colour stack, that is about as long.
//
// Pairs of runs in alternating order; the counters are the medians of the wall times, of the
// CPU times of the stacking process (user and system) and of the per-pair ratios raw / FITS.
// The frames are made once, into $STARLOOM_BENCH_FRAMES (default: a folder under the temporary
// folder), and kept for later runs; each stack has its own temporary cache folder, which it
// removes. STARLOOM_BENCH_THREADS sets the stack's thread count (default 4, the share of one
// engineer on a shared machine; 0 for one thread per processor); STARLOOM_BENCH_CLI names
// another starloom-cli to run (a copy, say, that a rebuild of the tree leaves alone), and
// STARLOOM_BENCH_PAIRS the number of paired runs (default 3).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/SampleFrames.h"
#include "base/Library.h"
#include "bench/BenchMedian.h"
#include "fits/CameraTable.h"
#include "fits/FitsNodeKinds.h"
#include "fits/FitsWriter.h"
#include "image/ImageStore.h"
#include "tests/fixtures/DngWriter.h"
#include "tests/fixtures/SpawnedProgram.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kFrames = 20;
constexpr int kBlack = 512;
constexpr int kWhite = 16383;

std::string FramesFolder() {
    const char* set = std::getenv("STARLOOM_BENCH_FRAMES");
    if (set && *set) return std::string(set) + "/";
    const char* temporary = std::getenv("TMPDIR");
    return std::string(temporary && *temporary ? temporary : "/tmp") + "/starloom-bench-raw-stack/";
}

struct SFrameLists {
    std::vector<std::string> raw;
    std::vector<std::string> fits;
};

// The sample sky's frames as DNG files of a 14-bit camera and as one-shot colour FITS files,
// made once: a folder with all of them is taken as it is.
const SFrameLists& GetFrames() {
    static const SFrameLists lists = [] {
        const std::string folder = FramesFolder();
        SFrameLists made;
        bool complete = true;
        for (int i = 1; i <= kFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "%03d", i);
            made.raw.push_back(folder + "raw/IMG_" + name + ".dng");
            made.fits.push_back(folder + "fits/frame_" + name + ".fts");
            complete = complete && std::filesystem::exists(made.raw.back()) &&
                       std::filesystem::exists(made.fits.back());
        }
        if (complete) return made;

        BuildCameraTable();
        RegisterFitsNodeKinds();
        std::filesystem::create_directories(folder + "raw");
        std::filesystem::create_directories(folder + "fits");
        SSampleFrameOptions options;
        options.camera.Empty();
        options.width = kWidth;
        options.height = kHeight;
        options.frames = kFrames;
        const TArray<SSampleFrame> sky = WriteSampleFrames(CString((folder + "sky").c_str()), options);
        for (int i = 0; i < kFrames; ++i) {
            CImagePlane16 plane;
            if (!GetImageStore().LockPlane(sky[i].path + ":0", plane)) return SFrameLists();
            // Every site of the filter sees the same grey sky, so the stars stay white.
            SDngFrame frame;
            frame.width = kWidth;
            frame.height = kHeight;
            frame.blackLevels = {kBlack};
            frame.whiteLevel = kWhite;
            frame.make = "Canon";
            frame.model = "EOS 6D";
            frame.value = [&](int x, int y, int) {
                return kBlack + int(int64_t(plane.Row(y)[x]) * (kWhite - kBlack) / 65535);
            };
            WriteDngFile(made.raw[size_t(i)], frame);
            CFitsWriter(16, kWidth, kHeight)
                .AddString("BAYERPAT", "RGGB")
                .AddInteger("EXPTIME", 30)
                .SetWordSamples(plane.pixels, int64_t(kWidth) * kHeight)
                .WriteFile(CString(made.fits[size_t(i)].c_str()));
            GetImageStore().UnlockPlane(plane);
            GetImageStore().FreeAll();
        }
        std::filesystem::remove_all(folder + "sky");
        return made;
    }();
    return lists;
}

std::string ThreadCount() {
    const char* set = std::getenv("STARLOOM_BENCH_THREADS");
    return set && *set ? set : "4";
}

double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One stack by starloom-cli; false when it fails. Wall and CPU seconds of the process.
bool RunStack(const std::vector<std::string>& frames, double& wall, double& cpu) {
    const std::string output = FramesFolder() + "stack.tif";
    std::vector<std::string> args = {"stack", "-o", output, "--threads", ThreadCount()};
    args.insert(args.end(), frames.begin(), frames.end());
    const double cpuBefore = ChildCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const char* cli = std::getenv("STARLOOM_BENCH_CLI");
    CSpawnedProgram program(cli && *cli ? cli : STARLOOM_CLI_PATH, args, FramesFolder() + "stack");
    const int code = program.Wait(std::chrono::minutes(30));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = ChildCpuSeconds() - cpuBefore;
    std::filesystem::remove(output);
    return code == 0;
}

void StackRawVersusFits(benchmark::State& state) {
    const SFrameLists& frames = GetFrames();
    if (frames.raw.empty()) {
        state.SkipWithError("the sample frames could not be made");
        return;
    }
    std::vector<double> wall[2], cpu[2], ratio;
    bool rawFirst = true;
    for (auto _ : state) {
        double w[2] = {0, 0}, c[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const int kind = (turn == 0) == rawFirst ? 0 : 1; // 0 raw, 1 FITS
            if (!RunStack(kind == 0 ? frames.raw : frames.fits, w[kind], c[kind])) {
                state.SkipWithError(kind == 0 ? "the raw stack failed" : "the FITS stack failed");
                return;
            }
        }
        rawFirst = !rawFirst;
        for (int kind = 0; kind < 2; ++kind) {
            wall[kind].push_back(w[kind]);
            cpu[kind].push_back(c[kind]);
        }
        ratio.push_back(w[0] / w[1]);
    }
    state.counters["raw_s"] = Median(wall[0]);
    state.counters["fits_s"] = Median(wall[1]);
    state.counters["raw_cpu_s"] = Median(cpu[0]);
    state.counters["fits_cpu_s"] = Median(cpu[1]);
    state.counters["ratio"] = Median(ratio);
}

} // namespace

int main(int argc, char** argv) {
    if (!StartLibrary()) return 1;
    const char* pairs = std::getenv("STARLOOM_BENCH_PAIRS");
    const int pairCount = pairs && *pairs ? std::max(1, std::atoi(pairs)) : 3;
    benchmark::RegisterBenchmark("StackRawVersusFits", StackRawVersusFits)
        ->Unit(benchmark::kSecond)
        ->Iterations(pairCount);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutdownLibrary();
    return 0;
}
