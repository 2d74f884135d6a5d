// The committed seed corpus of the FITS fuzz target is generated here, so seeds and writer stay
// in step. Normal runs check the committed files against the generator; running with
// STARLOOM_WRITE_FUZZ_SEEDS=1 rewrites them in tests/fuzz/corpus/fits/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/FileBlock.h"
#include "base/MemoryStream.h"
#include "base/Path.h"
#include "fits/FitsDecode.h"
#include "fits/FitsHeader.h"
#include "tests/fixtures/FitsWriter.h"

namespace {

struct SSeed {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<SSeed> MakeSeeds() {
    std::vector<SSeed> seeds;
    seeds.push_back(
        {"int16_bzero.fts", CFitsWriter(16, 4, 3)
                                .AddInteger("BZERO", 32768)
                                .AddString("INSTRUME", "Deep Sky Imager   ", "camera")
                                .AddString("DATE-OBS", "2006-05-12T21:33:12")
                                .AddReal("EXPTIME", 30.0)
                                .SetSamples({-32768, -1, 0, 1, 100, 200, 300, 400, 32767, 5, 6, 7})
                                .ToBytes()});
    seeds.push_back(
        {"float_scaled.fts", CFitsWriter(-32, 4, 3)
                                 .AddString("INSTRUME", "Orion SSDSI")
                                 .SetSamples({0, 200000, 100000, -5, 1e30, 7, 8, 9, 10, 11, 12, 13})
                                 .ToBytes()});
    seeds.push_back({"three_planes.fit", CFitsWriter(16, 2, 2, 3)
                                             .AddString("INSTRUME", "")
                                             .SetSamples({1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24})
                                             .ToBytes()});
    CFitsWriter twoBlocks(-32, 3, 2);
    for (int i = 0; i < 36; ++i)
        twoBlocks.AddComment("header card " + std::to_string(i));
    twoBlocks.AddRawCard("end").SetSamples({-10, 100, 0.5, 1, 2, 3});
    seeds.push_back({"two_block_header.fts", twoBlocks.OmitEnd().ToBytes()});
    return seeds;
}

std::vector<uint8_t> ReadFile(const CString& path) {
    CFileBlock block(path);
    const uint8_t* data = block.GetPointer();
    return std::vector<uint8_t>(data, data + block.GetLength());
}

} // namespace

TEST(FuzzSeeds, CommittedSeedsMatchTheGeneratorAndDecode) {
    const CString folder = AppendPath(STARLOOM_SOURCE_DIR, "tests/fuzz/corpus/fits");
    const char* write = std::getenv("STARLOOM_WRITE_FUZZ_SEEDS");
    const bool rewrite = write && std::string(write) == "1";
    for (const SSeed& seed : MakeSeeds()) {
        // Every seed must get through the whole decoder, so the fuzzer starts from valid paths.
        CMemoryStream stream(seed.bytes.data(), int64_t(seed.bytes.size()));
        CFitsHeader header;
        ParseHeader(stream, header);
        const int planes = header.GetAxisCount() == 3 ? header.GetAxis(2) : 1;
        for (int i = 0; i < planes; ++i) {
            CImagePlane16 plane;
            EXPECT_NO_THROW(DecodePlane(stream, header, nullptr, plane)) << seed.name << " plane " << i;
        }

        const CString path = AppendPath(folder, seed.name);
        if (rewrite) {
            ASSERT_TRUE(CreateFolderTree(folder));
            CFitsWriter::WriteBytes(seed.bytes, path.Std());
            continue;
        }
        ASSERT_TRUE(PathExists(path))
            << path.c_str() << " is missing; run this test with STARLOOM_WRITE_FUZZ_SEEDS=1";
        EXPECT_EQ(ReadFile(path), seed.bytes)
            << path.c_str() << " differs from its generator; rerun with STARLOOM_WRITE_FUZZ_SEEDS=1";
    }
}
