// The committed seed corpus of the raw fuzz target is generated here from the DNG fixture
// writer. Normal runs check the committed files against the generator; running with
// STARLOOM_WRITE_FUZZ_SEEDS=1 rewrites them in tests/fuzz/corpus/raw/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/FileBlock.h"
#include "base/Path.h"
#include "fits/FitsWriter.h"
#include "fits/RawReader.h"
#include "tests/fixtures/DngWriter.h"

namespace {

std::vector<std::pair<std::string, SDngFrame>> MakeSeeds() {
    std::vector<std::pair<std::string, SDngFrame>> seeds;
    for (const char* pattern : {"RGGB", "BGGR", "GRBG", "GBRG", "MONO"}) {
        SDngFrame frame;
        frame.width = 24; // LibRaw's smallest image
        frame.height = 24;
        frame.pattern = pattern;
        frame.blackLevels = {256};
        frame.whiteLevel = 16383;
        frame.value = [](int x, int y, int) { return 200 + 61 * x + 37 * y; };
        seeds.push_back({std::string(pattern) + ".dng", frame});
    }
    seeds[1].second.activeArea[0] = 2;
    seeds[1].second.activeArea[1] = 2;
    seeds[1].second.activeArea[2] = 24;
    seeds[1].second.activeArea[3] = 24;
    seeds[2].second.blackLevels = {100, 200, 300, 400};
    return seeds;
}

std::vector<uint8_t> ReadFile(const CString& path) {
    CFileBlock block(path);
    const uint8_t* data = block.GetPointer();
    return std::vector<uint8_t>(data, data + block.GetLength());
}

} // namespace

TEST(RawFuzzSeeds, CommittedSeedsMatchTheGeneratorAndRead) {
    const CString folder = AppendPath(STARLOOM_SOURCE_DIR, "tests/fuzz/corpus/raw");
    const char* write = std::getenv("STARLOOM_WRITE_FUZZ_SEEDS");
    const bool rewrite = write && std::string(write) == "1";
    for (const auto& [name, frame] : MakeSeeds()) {
        const std::vector<uint8_t> bytes = MakeDngBytes(frame);
        // Every seed must read completely, so the fuzzer starts from valid paths.
        SRawFrameInfo info;
        EXPECT_NO_THROW(ReadRawMosaicFromMemory(name.c_str(), bytes.data(), bytes.size(), info)) << name;

        const CString path = AppendPath(folder, name.c_str());
        if (rewrite) {
            ASSERT_TRUE(CreateFolderTree(folder));
            CFitsWriter::WriteBytes(bytes, path.Std());
            continue;
        }
        ASSERT_TRUE(PathExists(path))
            << path.c_str() << " is missing; run this test with STARLOOM_WRITE_FUZZ_SEEDS=1";
        EXPECT_EQ(ReadFile(path), bytes)
            << path.c_str() << " differs from its generator; rerun with STARLOOM_WRITE_FUZZ_SEEDS=1";
    }
}
