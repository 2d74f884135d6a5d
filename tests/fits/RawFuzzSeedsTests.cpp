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
#include "tests/fixtures/CommittedSeed.h"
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

} // namespace

TEST(RawFuzzSeeds, CommittedSeedsMatchTheGeneratorAndRead) {
    for (const auto& [name, frame] : MakeSeeds()) {
        const std::vector<uint8_t> bytes = MakeDngBytes(frame);
        // Every seed must read completely, so the fuzzer starts from valid paths.
        SRawFrameInfo info;
        EXPECT_NO_THROW(ReadRawMosaicFromMemory(name.c_str(), bytes.data(), bytes.size(), info)) << name;

        CheckCommittedSeed("raw", name, bytes);
    }
}
