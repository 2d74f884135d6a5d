// Reading a 24-megapixel camera raw file (6000 x 4000, 14-bit, DNG): the program's reader (LibRaw
// unpack, crop to the visible area, black and white level scaling) next to LibRaw's own open
// and unpack of the same file. Goal: the reader within 1.2x LibRaw's unpack.
//
// What the reader adds to LibRaw's work: the metadata, one table of 65536 entries per black
// level, and one pass over LibRaw's raw_image that crops, subtracts the black level and scales
// through the table into a new buffer of the visible area. Most of the cost of that pass was
// the first touch of the new 48 MB buffer (some 12,000 page faults); the buffer now asks for
// large pages before it is written.
//
// On a shared machine the two separate timings drift with the load; ReadVersusUnpack times
// the two one after the other in every iteration, in CPU time of the calling thread, and
// reports the medians and the median of the per-iteration ratios. Run it on one core
// (taskset -c N, OMP_NUM_THREADS=1) for the single-core figure.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/BenchMedian.h"
#include "fits/RawReader.h"
#include "tests/fixtures/DngWriter.h"
#include "tests/fixtures/TempFile.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const CTempFile& GetRawFile() {
    static const std::unique_ptr<CTempFile> file = [] {
        auto made = std::make_unique<CTempFile>("bench.dng");
        SDngFrame frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.blackLevels = {512};
        frame.whiteLevel = 16383;
        frame.activeArea[0] = 12; // masked rows and columns, as cameras have
        frame.activeArea[1] = 48;
        frame.activeArea[2] = kHeight;
        frame.activeArea[3] = kWidth;
        frame.value = [](int x, int y, int) {
            return int(512 + (uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u)) % 15000);
        };
        WriteDngFile(made->GetPath(), frame);
        return made;
    }();
    return *file;
}

// LibRaw's own open and unpack; false when it fails.
bool UnpackWithLibRaw(const std::string& path) {
    std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS) return false;
    benchmark::DoNotOptimize(raw->imgdata.rawdata.raw_image);
    return true;
}

void ReadWithReader(const CString& path) {
    SRawFrameInfo info;
    std::unique_ptr<uint16_t[]> pixels = ReadRawMosaic(path, info);
    benchmark::DoNotOptimize(pixels.get());
    benchmark::ClobberMemory();
}

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void LibRawUnpack(benchmark::State& state) {
    const std::string& path = GetRawFile().GetPath();
    for (auto _ : state)
        if (!UnpackWithLibRaw(path)) state.SkipWithError("LibRaw could not unpack the file");
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void ReadRawFrame(benchmark::State& state) {
    const CString path = GetRawFile().GetPath().c_str();
    for (auto _ : state)
        ReadWithReader(path);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void ReadVersusUnpack(benchmark::State& state) {
    const std::string& file = GetRawFile().GetPath();
    const CString path = file.c_str();
    std::vector<double> unpack, read, ratio;
    bool readFirst = false;
    for (auto _ : state) {
        // Alternate which goes first, so that neither always finds the other's freed memory.
        double seconds[2] = {0, 0};
        for (int turn = 0; turn < 2; ++turn) {
            const bool reading = (turn == 0) == readFirst;
            const double start = ThreadSeconds();
            if (reading)
                ReadWithReader(path);
            else if (!UnpackWithLibRaw(file))
                state.SkipWithError("LibRaw could not unpack the file");
            seconds[reading ? 1 : 0] = ThreadSeconds() - start;
        }
        readFirst = !readFirst;
        unpack.push_back(seconds[0] * 1e3);
        read.push_back(seconds[1] * 1e3);
        ratio.push_back(seconds[1] / seconds[0]);
    }
    state.counters["libraw_ms"] = Median(unpack);
    state.counters["reader_ms"] = Median(read);
    state.counters["ratio"] = Median(ratio);
}

} // namespace

BENCHMARK(LibRawUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadRawFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadVersusUnpack)->Unit(benchmark::kMillisecond)->Iterations(40);

BENCHMARK_MAIN();
