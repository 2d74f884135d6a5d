// starloom-cli sample, header and stars on generated frames.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

// Returns the first entry with the keyword, as text, so numbers are compared by their spelling:
// "30.0" would not equal "30". The "<absent>" result lets the case table expect that a card is
// missing.
std::string Keyword(const json& header, const std::string& keyword) {
    for (const json& entry : header["keywords"])
        if (entry["keyword"] == keyword) return entry["value"];
    return "<absent>";
}

// One row per camera: the options added to the sample command, and what truth.json and the frame's
// header must then say.
struct SSampleCase {
    const char* name;
    std::vector<std::string> options;
    int width;
    int height;
    const char* instrument; // INSTRUME value, or "<absent>"
    const char* camera;     // camera short name, or "" for none
};

class CliSampleTest : public ::testing::TestWithParam<SSampleCase> {};

TEST_P(CliSampleTest, WritesFramesWithTheirCardsAndTruth) {
    const SSampleCase& c = GetParam();
    CTempFolder folder("sample");
    std::vector<std::string> args = {"sample", folder.File("frames"), "--frames", "3", "--seed", "5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const SCliResult result = RunCli(args);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<std::string> paths = Lines(result.out);
    ASSERT_EQ(paths.size(), 3u) << result.out;
    // Frame files are numbered from 001, so index 1 is frame_002. The header checks below use this
    // frame because its start time differs from the first one's.
    EXPECT_EQ(paths[1], folder.File("frames/frame_002.fts"));

    const json truth = ReadJsonFile(folder.File("frames/truth.json"));
    EXPECT_EQ(truth["width"], c.width);
    EXPECT_EQ(truth["height"], c.height);
    // Tests the first character: a row without a camera expects a JSON null rather than a string.
    if (*c.camera)
        EXPECT_EQ(truth["camera"], c.camera);
    else
        EXPECT_TRUE(truth["camera"].is_null()) << truth["camera"];
    ASSERT_EQ(truth["frames"].size(), 3u);
    // The first frame is the origin of the offsets and rotations, so its values are exactly zero
    // and need no tolerance.
    EXPECT_EQ(truth["frames"][0]["offsetX"], 0.0);
    EXPECT_EQ(truth["frames"][0]["rotation"], 0.0);
    // Later frames are shifted and turned a little.
    const json& second = truth["frames"][1];
    EXPECT_NE(second["offsetX"], 0.0);
    // 0.05 radians is about 2.9 degrees. abs is needed because a frame may turn either way.
    EXPECT_LT(std::abs(second["rotation"].get<double>()), 0.05) << "rotation of frame 2 in radians";

    const SCliResult header = RunCli({"header", paths[1], "--json"});
    ASSERT_EQ(header.code, 0) << header.err;
    const json cards = json::parse(header.out);
    EXPECT_EQ(Keyword(cards, "NAXIS1"), std::to_string(c.width));
    EXPECT_EQ(Keyword(cards, "NAXIS2"), std::to_string(c.height));
    EXPECT_EQ(Keyword(cards, "INSTRUME"), c.instrument);
    EXPECT_EQ(Keyword(cards, "EXPTIME"), "30.0");
    // With 30 s exposures and starts 32 s apart, 2 s pass between frames, and the first one starts
    // at 21:00:00.
    EXPECT_EQ(Keyword(cards, "DATE-OBS"), "2024-03-09T21:00:32")
        << "the second frame starts 32 s after the first";
    // Only the first five characters, the length of "-9.95", are compared, so further decimals do
    // not matter.
    EXPECT_EQ(Keyword(cards, "CCD-TEMP").substr(0, 5), "-9.95");
    if (*c.camera)
        EXPECT_EQ(cards["camera"], c.camera);
    else
        EXPECT_TRUE(cards["camera"].is_null());
}

// The last argument names each test after its row. gtest allows only letters, digits and
// underscores there, so the rows have names like DsiIIColour instead of the camera name with its
// hyphens.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CliSampleTest,
    ::testing::Values(
        SSampleCase{"NoCamera", {"--camera", "none", "--size", "320x240"}, 320, 240, "<absent>", ""},
        SSampleCase{"DsiPro", {"--camera", "DSI-Pro"}, 510, 492, "DSI Pro-DSI Pro", "DSI-Pro"},
        SSampleCase{"DsiColour", {"--camera", "DSI-C"}, 510, 492, "Deep Sky Imager", "DSI-C"},
        SSampleCase{"DsiIIColour", {"--camera", "DSI-II-C"}, 748, 577, "", "DSI-II-C"}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders a and b use seed 7 and c uses seed 8. As a and b must match byte for byte, neither the
// frames nor truth.json may hold anything that depends on the folder or the time of the run.
TEST(CliSample, SameSeedGivesTheSameFilesAndAnotherSeedOthers) {
    CTempFolder folder("sample-seed");
    for (const char* name : {"a", "b", "c"}) {
        const std::string seed = std::string(name) == "c" ? "8" : "7";
        const SCliResult result = RunCli({"sample", folder.File(name), "--camera", "none", "--size", "64x48",
                                          "--frames", "2", "--seed", seed});
        ASSERT_EQ(result.code, 0) << result.err;
    }
    EXPECT_EQ(ReadFileBytes(folder.File("a/frame_002.fts")), ReadFileBytes(folder.File("b/frame_002.fts")));
    EXPECT_EQ(ReadFileBytes(folder.File("a/truth.json")), ReadFileBytes(folder.File("b/truth.json")));
    EXPECT_NE(ReadFileBytes(folder.File("a/frame_002.fts")), ReadFileBytes(folder.File("c/frame_002.fts")));
}

TEST(CliSample, AnotherSeedIsAnotherSkyThatDoesNotAlign) {
    CTempFolder folder("sample-sky");
    // Each seed also serves as the name of its folder.
    for (const char* seed : {"7", "99"})
        ASSERT_EQ(RunCli({"sample", folder.File(seed), "--camera", "none", "--size", "640x480", "--frames",
                          "2", "--seed", seed})
                      .code,
                  0);
    // Two frames share the sky of seed 7, so they align with each other and the single frame of
    // seed 99 is the one left out. Code 3 reports that, as distinct from 0 for a stack of every
    // frame.
    const SCliResult result = RunCli({"stack", "-o", folder.File("out.tif"), folder.File("7/frame_001.fts"),
                                      folder.File("7/frame_002.fts"), folder.File("99/frame_001.fts")});
    EXPECT_EQ(result.code, 3) << "a frame of another sky is left out:\n" << result.out << result.err;
    EXPECT_NE(result.out.find("not aligned: frame_001.fts (no match)"), std::string::npos) << result.out;
}

TEST(CliSample, StarsAreFoundInASampleFrame) {
    CTempFolder folder("sample-stars");
    // The frames go straight into the temporary folder here, so their paths have no "frames/"
    // part.
    ASSERT_EQ(RunCli({"sample", folder.GetPath(), "--camera", "DSI-Pro", "--frames", "1"}).code, 0);
    const SCliResult stars = RunCli({"stars", folder.File("frame_001.fts"), "--json"});
    ASSERT_EQ(stars.code, 0) << stars.err;
    const json list = json::parse(stars.out);
    EXPECT_EQ(list["width"], 510);
    // A lower bound rather than an exact count, so small changes in star detection do not break
    // the test.
    EXPECT_GE(list["stars"].size(), 16u) << "stars found in a 510 x 492 sample frame";
    for (const json& star : list["stars"]) {
        EXPECT_GE(star["x"].get<double>(), 0.0);
        EXPECT_LT(star["x"].get<double>(), 510.0);
    }
    const SCliResult text = RunCli({"stars", folder.File("frame_001.fts")});
    // The text output has one line per star, so its line count must equal the length of the JSON
    // list.
    EXPECT_EQ(Lines(text.out).size(), list["stars"].size());
}

} // namespace
