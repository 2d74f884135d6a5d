// Reading a 24-megapixel camera raw file (6000 x 4000, 14-bit, DNG): the program's reader (LibRaw
// unpack, crop to the visible area, black and white level scaling) next to LibRaw's own open
// and unpack of the same file. Goal: the reader within 1.2x LibRaw's unpack.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <memory>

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

void LibRawUnpack(benchmark::State& state) {
    const std::string& path = GetRawFile().GetPath();
    for (auto _ : state) {
        std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
        if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS)
            state.SkipWithError("LibRaw could not unpack the file");
        benchmark::DoNotOptimize(raw->imgdata.rawdata.raw_image);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void ReadRawFrame(benchmark::State& state) {
    const CString path = GetRawFile().GetPath().c_str();
    for (auto _ : state) {
        SRawFrameInfo info;
        std::unique_ptr<uint16_t[]> pixels = ReadRawMosaic(path, info);
        benchmark::DoNotOptimize(pixels.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

} // namespace

BENCHMARK(LibRawUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadRawFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
