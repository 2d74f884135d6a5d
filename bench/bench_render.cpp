// RenderView of a full-size grey frame at scales 1 and 0.25, and the TIFF export of a
// three-channel frame against one large write of the same number of bytes to the same kind of
// safely replaced file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/ByteStream.h"
#include "base/ReplaceFile.h"
#include "export/TiffExport.h"
#include "export/TiffWriter.h"
#include "image/DisplayComposition.h"
#include "workspace/ImageNode.h"

namespace {

// Every plane, and the byte count in kTiffBytes, is sized from these two, so the export and the
// single write stay comparable when they change.
constexpr int kWidth = 3040;
constexpr int kHeight = 2024;

// A node of fixed planes, lent without copying.
class CBenchNode : public IImageNode {
public:
    // Makes one plane of random samples for each channel kind. The fixed seed gives the same
    // pixels in every run, so timings from different runs work on the same image.
    CBenchNode(std::vector<int> kinds) : IImageNode(10), m_kinds(std::move(kinds)) {
        std::mt19937 random(3);
        std::uniform_int_distribution<int> value(0, 65535);
        m_planes.resize(m_kinds.size());
        for (CImagePlane16& plane : m_planes) {
            plane.Allocate(CString(), kWidth, kHeight);
            for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
                plane.pixels[i] = uint16_t(value(random));
        }
    }
    int GetChannelCount() override { return int(m_kinds.size()); }
    void GetChannelInfo(int index, SChannelInfo& info) override { info.kind = m_kinds[size_t(index)]; }
    void GetChannelImage(int index, CImagePlane16& plane) override {
        const CImagePlane16& source = m_planes[size_t(index)];
        // The borrower gets the node's own pixel pointer, so the node has to outlive every plane
        // it lends.
        plane.Adopt(CString(), source.width, source.height, source.pixels);
    }
    void ReleaseChannelImage(CImagePlane16& plane) override { plane.Reset(); }
    ImageNodeType GetNodeType() override { return typeStack; }

private:
    // Entry i names the kind of the channel whose samples are in m_planes[i].
    std::vector<int> m_kinds;
    std::vector<CImagePlane16> m_planes;
};

std::string TempPath(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The process id in the name keeps two runs at the same time
    // from writing to one file.
    std::string path = folder && *folder ? folder : "/tmp";
    return path + "/starloom-bench-" + std::to_string(::getpid()) + "-" + name;
}

void BM_RenderViewGrey(benchmark::State& state) {
    // Static, so filling the plane with random samples happens once and is shared by both scales.
    static CBenchNode node({channelLuminance});
    // Benchmark arguments are integers, so the scale is passed in percent: 25 becomes 0.25.
    const float scale = float(state.range(0)) / 100.0f;
    std::unique_ptr<CDisplayBitmap> bitmap;
    for (auto _ : state) {
        node.RenderView(scale, scale, bitmap);
        benchmark::DoNotOptimize(bitmap->Bits());
    }
    state.SetLabel("3040 x 2024 grey at scale " + std::to_string(scale));
}
BENCHMARK(BM_RenderViewGrey)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three channels of two bytes make 6 bytes per pixel: 3040 x 2024 x 6 = 36,917,760 bytes, plus the
// header.
const int64_t kTiffBytes = kTiffHeaderSize + int64_t(kWidth) * kHeight * 6;

void BM_TiffExportRgb(benchmark::State& state) {
    RegisterTiffExport();
    static CBenchNode node({channelRed, channelGreen, channelBlue});
    const std::string path = TempPath("export.tif");
    for (auto _ : state)
        node.SaveImageAs(CString(path));
    // Removed only after the loop, so from the second iteration on each export replaces an
    // existing file.
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * kTiffBytes);
}
// Wall time, because time spent waiting for the disk does not show up as CPU time.
BENCHMARK(BM_TiffExportRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor the export is measured against: the same bytes in one write, committed the same way.
void BM_OneLargeWrite(benchmark::State& state) {
    // Filled before the loop, so neither the allocation nor the first touch of its pages is timed.
    std::vector<uint8_t> bytes(size_t(kTiffBytes), 0x5A);
    const std::string path = TempPath("write.bin");
    for (auto _ : state) {
        CReplaceFileStream stream{CString(path)};
        stream.Write(bytes.data(), int64_t(bytes.size()));
        // Committing inside the loop counts the cost of replacing the file.
        stream.Commit();
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * kTiffBytes);
}
BENCHMARK(BM_OneLargeWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The composition alone: the RGB writer into a stream that discards the bytes.
class CDiscardStream : public IByteStream {
public:
    int64_t GetPos() override { return m_pos; }
    int64_t GetSize() override { return m_pos; }
    int64_t Read(void*, int64_t) override { return 0; }
    void Seek(int64_t position, bool) override { m_pos = position; }
    int64_t Write(const void* buffer, int64_t count) override {
        // Keeps the compiler from dropping the work that composed these bytes, as nothing else
        // reads them.
        benchmark::DoNotOptimize(buffer);
        m_pos += count;
        return count;
    }

private:
    int64_t m_pos = 0;
};

void BM_TiffComposeRgbOnly(benchmark::State& state) {
    static CBenchNode node({channelRed, channelGreen, channelBlue});
    // Borrowed once outside the loop, so only the writer is timed; each plane is given back after
    // it.
    CImagePlane16 r, g, b;
    node.GetChannelImage(0, r);
    node.GetChannelImage(1, g);
    node.GetChannelImage(2, b);
    for (auto _ : state) {
        CDiscardStream stream;
        WriteRgbTiff(r, g, b, stream);
    }
    node.ReleaseChannelImage(r);
    node.ReleaseChannelImage(g);
    node.ReleaseChannelImage(b);
    state.SetBytesProcessed(state.iterations() * kTiffBytes);
}
BENCHMARK(BM_TiffComposeRgbOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
