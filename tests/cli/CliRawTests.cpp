// Camera raw frames through starloom-cli: DNG files made from the generated sample sky stack
// (a folder of them, as files come off a camera) and align as closely as FITS frames do, and
// `header` lists a raw file's metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "base/CString.h"
#include "fits/FitsNodeKinds.h"
#include "image/ImageStore.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/DngWriter.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

constexpr int kFrames = 5;
constexpr int kBlack = 512;
constexpr int kWhite = 16383;

// Writes "<name>.dng" beside each sample frame: the frame's sky seen through a Bayer filter of
// `pattern` by a 14-bit camera (every site sees the same grey sky, so stars stay white).
std::vector<std::string> RawSampleFrames(const CTempFolder& folder, const std::string& pattern) {
    const SCliResult result = RunCli({"sample", folder.File("fits"), "--camera", "none", "--size", "320x240",
                                      "--frames", std::to_string(kFrames)});
    EXPECT_EQ(result.code, 0) << result.err;
    RegisterFitsNodeKinds();
    std::filesystem::create_directories(folder.File("raw"));
    std::vector<std::string> raws;
    int index = 0;
    for (const std::string& fits : Lines(result.out)) {
        CImagePlane16 plane;
        if (!GetImageStore().LockPlane(CString(fits + ":0"), plane)) {
            ADD_FAILURE() << fits << " could not be read";
            continue;
        }
        SDngFrame frame;
        frame.width = plane.width;
        frame.height = plane.height;
        frame.pattern = pattern;
        frame.blackLevels = {kBlack};
        frame.whiteLevel = kWhite;
        frame.make = "Canon";
        frame.model = "EOS 6D";
        frame.value = [&](int x, int y, int) {
            return kBlack + int(int64_t(plane.Row(y)[x]) * (kWhite - kBlack) / 65535);
        };
        char name[32];
        std::snprintf(name, sizeof(name), "IMG_%04d.dng", ++index);
        raws.push_back(folder.File(std::string("raw/") + name));
        WriteDngFile(raws.back(), frame);
        GetImageStore().UnlockPlane(plane);
    }
    return raws;
}

class CliRawStackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CliRawStackTest, AFolderOfRawFramesStacksInColourAndAligns) {
    CTempFolder folder("cli-raw");
    const std::vector<std::string> raws = RawSampleFrames(folder, GetParam());
    ASSERT_EQ(raws.size(), size_t(kFrames));
    const SCliResult result = RunCli({"stack", "-o", folder.File("stack.tif"), "--workspace",
                                      folder.File("ws.starloom"), folder.File("raw")});
    ASSERT_EQ(result.code, 0) << result.err;

    const SCliResult infoResult = RunCli({"info", folder.File("ws.starloom"), "--json"});
    ASSERT_EQ(infoResult.code, 0) << infoResult.err;
    const json info = json::parse(infoResult.out);
    const json& stack = info["root"]["children"][0];
    std::vector<std::string> kinds;
    for (const json& channel : stack["channels"])
        kinds.push_back(channel["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"red", "green", "blue"})) << "raw frames make a colour stack";
    ASSERT_EQ(stack["children"].size(), size_t(kFrames));
    const json& first = stack["children"][0];
    EXPECT_EQ(first["raw"], true);
    EXPECT_EQ(first["cameraName"], "Canon EOS 6D");
    EXPECT_EQ(first["bayerPattern"], GetParam());
    EXPECT_EQ(first["iso"], 800);

    // The same bounds as for FITS frames: half a pixel and 0.2 degrees from the truth.
    const json truth = ReadJsonFile(folder.File("fits/truth.json"));
    const json& records = stack["frames"];
    ASSERT_EQ(records.size(), size_t(kFrames));
    ExpectPlacementsMatchTruth(records, truth);
}

INSTANTIATE_TEST_SUITE_P(Phases, CliRawStackTest, ::testing::Values("RGGB", "GBRG"));

TEST(CliRawHeader, ListsTheMetadataAsKeywords) {
    CTempFolder folder("cli-raw-header");
    SDngFrame frame;
    frame.width = 64;
    frame.height = 48;
    frame.pattern = "BGGR";
    frame.exposureNumerator = 180;
    frame.iso = 1600;
    frame.make = "Canon";
    frame.model = "EOS 6D";
    frame.blackLevels = {2048};
    frame.whiteLevel = 15000;
    frame.value = [](int, int, int) { return 3000; };
    const std::string path = folder.File("IMG_0001.dng");
    WriteDngFile(path, frame);

    const SCliResult text = RunCli({"header", path});
    ASSERT_EQ(text.code, 0) << text.err;
    for (const char* line : {"EXPTIME  = 180", "ISOSPEED = 1600", "BAYERPAT = BGGR", "BLACKLEV = 2048",
                             "WHITELEV = 15000", "NAXIS1   = 64", "Camera: Canon EOS 6D"})
        EXPECT_NE(text.out.find(line), std::string::npos) << "no \"" << line << "\" in\n" << text.out;

    const SCliResult asJson = RunCli({"header", path, "--json"});
    ASSERT_EQ(asJson.code, 0) << asJson.err;
    const json header = json::parse(asJson.out);
    EXPECT_EQ(header["cameraName"], "Canon EOS 6D");
    EXPECT_TRUE(header["camera"].is_null()) << "no row of the camera table";
}

} // namespace
