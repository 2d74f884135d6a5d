// Decoding speed of full-size camera frames (3040 x 2024) from a mapped file. Goals: BITPIX 16
// within 2x a memcpy, BITPIX -32 within 4x, BITPIX 8, 32 and -64 within 3x; a gzip-compressed
// frame costs no more than zlib's inflate plus the decode.
//
// The memcpy of the goals copies the decoded bytes: one 16-bit plane of the frame's size
// (3040 x 2024 x 2 bytes) into a buffer written before. Each decoding benchmark times that copy
// too, interleaved with its decodes, in CPU time of the thread, and reports the two times and
// their ratio ("x_memcpy16", the figure the goals speak of). The decoded plane is reused from
// one iteration to the next, so what is measured is decoding, not the faulting-in of new pages.
// BM_Memcpy*Bytes copy the frame's data bytes as they are in the file, for comparison.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/FileBlock.h"
#include "base/MemoryStream.h"
#include "fits/FitsDecode.h"
#include "fits/FitsFile.h"
#include "fits/FitsHeader.h"
#include "fits/FitsLinearDecode.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/Gzip.h"
#include "tests/fixtures/StarField.h"
#include "tests/fixtures/TempFile.h"

namespace {

constexpr int kWidth = 3040;
constexpr int kHeight = 2024;

enum FrameKind {
    frameInt16,
    frameFloatDirect,
    frameFloatScaled,
    frameInt8,
    frameInt32,
    frameFloat64,
    kFrameKinds
};

int BitpixOf(FrameKind kind) {
    switch (kind) {
    case frameInt16:
        return 16;
    case frameInt8:
        return 8;
    case frameInt32:
        return 32;
    case frameFloat64:
        return -64;
    default:
        return -32;
    }
}

// A frame file written once per kind and kept mapped for the whole run.
struct SFrame {
    std::unique_ptr<CTempFile> file;
    std::unique_ptr<CFileBlock> block;
    int64_t dataBytes = 0;
    int64_t dataStart = 0;
};

SFrame& GetFrame(FrameKind kind) {
    static SFrame frames[kFrameKinds];
    SFrame& frame = frames[kind];
    if (frame.block) return frame;

    const int bitpix = BitpixOf(kind);
    std::vector<double> samples(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double v = double((i * 2654435761u) % 65536); // scattered values over the whole range
        switch (kind) {
        case frameInt16:
            samples[i] = v - 32768.0;
            break;
        case frameInt8:
            samples[i] = double(int(v) % 256);
            break;
        case frameInt32:
            samples[i] = v * 1000.0 - 2.0e7;
            break;
        case frameFloat64:
            samples[i] = v / 65536.0; // the normalised 0..1 form
            break;
        default:
            samples[i] = kind == frameFloatScaled ? v * 3.0 - 1000.0 : v + 0.5;
        }
    }
    CFitsWriter writer(bitpix, kWidth, kHeight);
    if (kind == frameInt16) writer.AddInteger("BZERO", 32768);
    writer.SetSamples(samples);
    frame.file = std::make_unique<CTempFile>("bench.fts");
    writer.WriteFile(frame.file->GetPath());
    frame.block = std::make_unique<CFileBlock>(CString(frame.file->GetPath()));
    CFitsHeader header;
    ParseHeader(*frame.block, header);
    frame.dataStart = frame.block->GetPos();
    frame.dataBytes = int64_t(kWidth) * kHeight * (bitpix < 0 ? -bitpix : bitpix) / 8;
    return frame;
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1.0e-9 * double(t.tv_nsec);
}

// Decodes as the reader does (DecodePlaneInto), or with the portable loops of BITPIX 8, 32 and
// -64 that processors without AVX-512 run (no BZERO or BSCALE in these frames).
void DecodeFrame(benchmark::State& state, FrameKind kind, DecodeKernels kernels = DecodeKernels::fastest) {
    SFrame& frame = GetFrame(kind);
    frame.block->Seek(0);
    CFitsHeader header;
    ParseHeader(*frame.block, header);
    CImagePlane16 plane;
    const size_t planeBytes = size_t(kWidth) * kHeight * 2;
    std::vector<uint8_t> copyFrom(planeBytes, 1), copyTo(planeBytes, 2);
    double decodeSeconds = 0.0, copySeconds = 0.0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        if (kernels == DecodeKernels::fastest) {
            frame.block->Seek(frame.dataStart);
            DecodePlaneInto(*frame.block, header, nullptr, plane);
        } else {
            EnsurePlaneSize(plane, kWidth, kHeight);
            DecodeLinearSamples(frame.block->GetPointer() + frame.dataStart, header.GetSampleCode(),
                                SLinearScale{}, plane, false, DecodeKernels::portable);
        }
        benchmark::DoNotOptimize(plane.pixels);
        benchmark::ClobberMemory();
        const double decoded = ThreadSeconds();
        state.PauseTiming();
        const double copyStart = ThreadSeconds();
        std::memcpy(copyTo.data(), copyFrom.data(), planeBytes);
        benchmark::DoNotOptimize(copyTo.data());
        benchmark::ClobberMemory();
        copySeconds += ThreadSeconds() - copyStart;
        decodeSeconds += decoded - start;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.dataBytes);
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["decode_ms"] = 1000.0 * decodeSeconds / n;
    state.counters["memcpy16_ms"] = 1000.0 * copySeconds / n;
    state.counters["x_memcpy16"] = copySeconds > 0.0 ? decodeSeconds / copySeconds : 0.0;
}

void CopyFrame(benchmark::State& state, FrameKind kind) {
    SFrame& frame = GetFrame(kind);
    const uint8_t* source = frame.block->GetPointer() + frame.dataStart;
    std::unique_ptr<uint8_t[]> destination(new uint8_t[size_t(frame.dataBytes)]);
    std::memset(destination.get(), 0, size_t(frame.dataBytes));
    for (auto _ : state) {
        std::memcpy(destination.get(), source, size_t(frame.dataBytes));
        benchmark::DoNotOptimize(destination.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * frame.dataBytes);
}

void BM_DecodeInt16(benchmark::State& state) {
    DecodeFrame(state, frameInt16);
}
void BM_MemcpyInt16Bytes(benchmark::State& state) {
    CopyFrame(state, frameInt16);
}
void BM_DecodeFloatInRange(benchmark::State& state) {
    DecodeFrame(state, frameFloatDirect);
}
void BM_DecodeFloatScaled(benchmark::State& state) {
    DecodeFrame(state, frameFloatScaled);
}
void BM_MemcpyFloatBytes(benchmark::State& state) {
    CopyFrame(state, frameFloatDirect);
}
void BM_DecodeInt8(benchmark::State& state) {
    DecodeFrame(state, frameInt8);
}
void BM_MemcpyInt8Bytes(benchmark::State& state) {
    CopyFrame(state, frameInt8);
}
void BM_DecodeInt32(benchmark::State& state) {
    DecodeFrame(state, frameInt32);
}
void BM_MemcpyInt32Bytes(benchmark::State& state) {
    CopyFrame(state, frameInt32);
}
void BM_DecodeInt8Portable(benchmark::State& state) {
    DecodeFrame(state, frameInt8, DecodeKernels::portable);
}
void BM_DecodeInt32Portable(benchmark::State& state) {
    DecodeFrame(state, frameInt32, DecodeKernels::portable);
}
void BM_DecodeFloat64NormalisedPortable(benchmark::State& state) {
    DecodeFrame(state, frameFloat64, DecodeKernels::portable);
}
void BM_DecodeFloat64Normalised(benchmark::State& state) {
    DecodeFrame(state, frameFloat64);
}
void BM_MemcpyFloat64Bytes(benchmark::State& state) {
    CopyFrame(state, frameFloat64);
}

// A star field of the full size as a gzip-compressed BITPIX 16 file (".fits.gz").
struct SGzipFrame {
    std::unique_ptr<CTempFile> file;
    int64_t plainBytes = 0;
};

SGzipFrame& GetGzipFrame() {
    static SGzipFrame frame;
    if (frame.file) return frame;
    SStarFieldOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.starCount = 400;
    const SStarField field = GenerateStarField(options);
    std::vector<double> samples(size_t(field.plane.GetPixelCount()));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = double(field.plane.pixels[i]) - 32768.0;
    CFitsWriter writer(16, kWidth, kHeight);
    writer.AddInteger("BZERO", 32768).SetSamples(samples);
    const std::vector<uint8_t> plain = writer.ToBytes();
    frame.plainBytes = int64_t(plain.size());
    const std::vector<uint8_t> packed = GzipBytes(plain);
    frame.file = std::make_unique<CTempFile>("bench.fits.gz");
    FILE* out = std::fopen(frame.file->GetPath().c_str(), "wb");
    if (!out || std::fwrite(packed.data(), 1, packed.size(), out) != packed.size()) std::abort();
    std::fclose(out);
    return frame;
}

// The yardstick of a gzip file: zlib's own inflate of the mapped file in one call into a new
// buffer of the known size, then the plain decode of those bytes into a new plane.
void InflateAndDecode(const SGzipFrame& frame) {
    CFileBlock block(CString(frame.file->GetPath().c_str()));
    std::unique_ptr<uint8_t[]> plain(new uint8_t[size_t(frame.plainBytes)]);
    z_stream zip;
    std::memset(&zip, 0, sizeof zip);
    if (inflateInit2(&zip, 15 + 16) != Z_OK) std::abort();
    zip.next_in = const_cast<Bytef*>(block.GetPointer());
    zip.avail_in = uInt(block.GetLength());
    zip.next_out = plain.get();
    zip.avail_out = uInt(frame.plainBytes);
    if (inflate(&zip, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&zip);
    CMemoryStream stream(plain.get(), frame.plainBytes);
    CFitsHeader header;
    ParseHeader(stream, header);
    CImagePlane16 plane;
    DecodePlane(stream, header, nullptr, plane);
    benchmark::DoNotOptimize(plane.pixels);
}

// Reads the frame file at `path` as the image store does (CFitsFile, then its planes),
// interleaved with `yardstick`, in CPU time of the thread (system time included), and reports
// both times and "x_<name>", the ratio of the read to the yardstick.
template <class F>
void TimeReadAgainst(benchmark::State& state, const CString& path, F yardstick, const std::string& name) {
    double readSeconds = 0.0, yardstickSeconds = 0.0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        {
            CFitsFile file(path);
            std::vector<CImagePlane16> planes;
            file.DecodePlanes(nullptr, 1, planes);
            benchmark::DoNotOptimize(planes[0].pixels);
        }
        const double read = ThreadSeconds();
        state.PauseTiming();
        const double yardstickStart = ThreadSeconds();
        yardstick();
        yardstickSeconds += ThreadSeconds() - yardstickStart;
        readSeconds += read - start;
        state.ResumeTiming();
    }
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["read_ms"] = 1000.0 * readSeconds / n;
    state.counters[name + "_ms"] = 1000.0 * yardstickSeconds / n;
    state.counters["x_" + name] = yardstickSeconds > 0.0 ? readSeconds / yardstickSeconds : 0.0;
}

// A gzip file against its yardstick (goal: "x_inflate_decode" at most 1).
void BM_ReadGzipFrame(benchmark::State& state) {
    SGzipFrame& frame = GetGzipFrame();
    TimeReadAgainst(
        state, CString(frame.file->GetPath().c_str()), [&] { InflateAndDecode(frame); }, "inflate_decode");
}

// A plain BITPIX 16 frame file (in the page cache): the store reads its header, then its
// samples a few rows at a time as they are decoded. The yardstick reads the whole file into
// memory first and decodes it there, as frames were read before ("x_whole_read").
void BM_ReadFrameFile(benchmark::State& state) {
    const CString path(GetFrame(frameInt16).file->GetPath().c_str());
    TimeReadAgainst(
        state, path,
        [&] {
            CFileBlock block(path);
            CMemoryStream stream(block.GetPointer(), block.GetLength());
            CFitsHeader header;
            ParseHeader(stream, header);
            CImagePlane16 plane;
            DecodePlane(stream, header, nullptr, plane);
            benchmark::DoNotOptimize(plane.pixels);
        },
        "whole_read");
}

} // namespace

BENCHMARK(BM_ReadGzipFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFrameFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInt16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyInt16Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloatInRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloatScaled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloatBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyInt8Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyInt32Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloat64Normalised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloat64Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInt8Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInt32Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFloat64NormalisedPortable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
