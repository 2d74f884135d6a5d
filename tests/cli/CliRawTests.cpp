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
std::vector<std::string> RawSampleFrames(const CTempFolder& folder, const std::string& pattern,
                                         int glow = 0) {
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
        // `glow`: a dark signal on the left quarter of the sensor, as an amplifier glows.
        frame.value = [&](int x, int y, int) {
            return kBlack + int(int64_t(plane.Row(y)[x]) * (kWhite - kBlack) / 65535) +
                   (x < plane.width / 4 ? glow : 0);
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

// "whiteBalance" camera multiplies the stacked red and blue channels by the first frame's
// as-shot multipliers (AsShotNeutral 0.5, 1, 0.8: red 2, blue 1.25), holding full scale.
TEST(CliRawWhiteBalance, CameraBalanceScalesTheStackedChannels) {
    CTempFolder folder("cli-raw-balance");
    const std::vector<std::string> raws = RawSampleFrames(folder, "RGGB");
    ASSERT_EQ(raws.size(), size_t(kFrames));
    std::vector<float> planes[2];
    const char* balances[2] = {"none", "camera"};
    int stackId = 0;
    for (int b = 0; b < 2; ++b) {
        const std::string output = folder.File(std::string(balances[b]) + ".fits");
        const std::string workspace = folder.File(std::string(balances[b]) + ".starloom");
        const SCliResult result = RunCli({"stack", "-o", output, "--workspace", workspace, "--white-balance",
                                          balances[b], folder.File("raw")});
        ASSERT_EQ(result.code, 0) << result.err;
        planes[b] = ReadFits(output).samples;
        const SCliResult info = RunCli({"info", workspace, "--json"});
        const json stack = json::parse(info.out)["root"]["children"][0];
        EXPECT_EQ(stack["whiteBalance"], balances[b]);
        stackId = stack["id"];
    }
    ASSERT_EQ(planes[0].size(), planes[1].size());
    ASSERT_EQ(planes[0].size() % 3, 0u);
    const size_t plane = planes[0].size() / 3;
    const float multipliers[3] = {2.0f, 1.0f, 1.25f};
    float full = 0.0f;
    for (float v : planes[1])
        full = std::max(full, v);
    for (size_t i = 0; i < planes[0].size(); ++i) {
        const float expected = std::min(planes[0][i] * multipliers[i / plane], full);
        ASSERT_NEAR(planes[1][i], expected, 1e-4f * std::max(expected, 1.0f))
            << "sample " << i % plane << " of channel " << i / plane;
    }
    // The setting takes its name on the command line's set as well.
    const SCliResult set = RunCli(
        {"set", folder.File("none.starloom"), "--node", std::to_string(stackId), "whiteBalance=camera"});
    EXPECT_EQ(set.code, 0) << set.err;
    const SCliResult info = RunCli({"info", folder.File("none.starloom"), "--json"});
    EXPECT_EQ(json::parse(info.out)["root"]["children"][0]["whiteBalance"], "camera");
}

// Raw darks calibrate raw lights: the glow the darks record is taken out of the lights, so the
// calibrated stack matches the stack of lights that never had it.
TEST(CliRawCalibration, RawDarksCalibrateRawLights) {
    CTempFolder folder("cli-raw-dark");
    constexpr int kGlow = 1500;
    std::vector<std::string> clean = RawSampleFrames(folder, "RGGB");
    ASSERT_EQ(clean.size(), size_t(kFrames));
    std::filesystem::rename(folder.File("raw"), folder.File("clean"));
    RawSampleFrames(folder, "RGGB", kGlow);
    std::filesystem::create_directories(folder.File("darks"));
    for (int i = 0; i < 3; ++i) {
        SDngFrame dark;
        dark.width = 320;
        dark.height = 240;
        dark.blackLevels = {kBlack};
        dark.whiteLevel = kWhite;
        dark.value = [](int x, int, int) { return kBlack + (x < 80 ? kGlow : 0); };
        WriteDngFile(folder.File("darks/dark" + std::to_string(i) + ".dng"), dark);
    }
    const SCliResult calibrated =
        RunCli({"stack", "-o", folder.File("calibrated.fits"), "--workspace", folder.File("ws.starloom"),
                "--darks", folder.File("darks"), folder.File("raw")});
    ASSERT_TRUE(calibrated.code == 0 || calibrated.code == 3) << calibrated.err;
    const SCliResult info = RunCli({"info", folder.File("ws.starloom"), "--json"});
    const json stack = json::parse(info.out)["root"]["children"][0];
    EXPECT_EQ(stack["calibration"]["applied"], "darks") << stack.dump();
    const SCliResult reference = RunCli({"stack", "-o", folder.File("clean.fits"), folder.File("clean")});
    ASSERT_TRUE(reference.code == 0 || reference.code == 3) << reference.err;

    const std::vector<float> a = ReadFits(folder.File("calibrated.fits")).samples;
    const std::vector<float> b = ReadFits(folder.File("clean.fits")).samples;
    ASSERT_EQ(a.size(), b.size());
    // The glow lifts the left quarter by about 6400 of 65535 before calibration; afterwards the
    // two stacks agree far more closely than that everywhere.
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    EXPECT_LT(worst, 800.0) << "largest difference between the calibrated and the clean stack";
}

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
    frame.ambientTemperature = -3.5;
    frame.value = [](int, int, int) { return 3000; };
    const std::string path = folder.File("IMG_0001.dng");
    WriteDngFile(path, frame);

    const SCliResult text = RunCli({"header", path});
    ASSERT_EQ(text.code, 0) << text.err;
    for (const char* line : {"EXPTIME  = 180", "ISOSPEED = 1600", "BAYERPAT = BGGR", "BLACKLEV = 2048",
                             "WHITELEV = 15000", "NAXIS1   = 64", "CCD-TEMP = -3.5", "Camera: Canon EOS 6D"})
        EXPECT_NE(text.out.find(line), std::string::npos) << "no \"" << line << "\" in\n" << text.out;

    const SCliResult asJson = RunCli({"header", path, "--json"});
    ASSERT_EQ(asJson.code, 0) << asJson.err;
    const json header = json::parse(asJson.out);
    EXPECT_EQ(header["cameraName"], "Canon EOS 6D");
    EXPECT_TRUE(header["camera"].is_null()) << "no row of the camera table";
}

// info --json gives each frame's temperature in degrees Celsius, null when its file has none.
TEST(CliRawInfo, FramesGiveTheirTemperature) {
    CTempFolder folder("cli-raw-temperature");
    const double temperatures[2] = {-3.5, 0.0};
    std::filesystem::create_directories(folder.File("frames"));
    for (int i = 0; i < 3; ++i) {
        SDngFrame frame;
        frame.width = 64;
        frame.height = 48;
        if (i < 2) frame.ambientTemperature = temperatures[i];
        frame.value = [](int, int, int) { return 3000; };
        WriteDngFile(folder.File("frames/IMG_000" + std::to_string(i + 1) + ".dng"), frame);
    }
    const std::string workspace = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    const SCliResult added = RunCli({"add-images", workspace, folder.File("frames")});
    ASSERT_EQ(added.code, 0) << added.err;
    const SCliResult info = RunCli({"info", workspace, "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    const json workspaceInfo = json::parse(info.out);
    const json& frames = workspaceInfo["root"]["children"];
    ASSERT_EQ(frames.size(), 3u) << info.out;
    for (const json& frame : frames) {
        const std::string name = frame["name"];
        if (name == "IMG_0003.dng")
            EXPECT_TRUE(frame["temperature"].is_null()) << name << ": " << frame.dump();
        else
            EXPECT_EQ(frame["temperature"], name == "IMG_0001.dng" ? -3.5 : 0.0)
                << name << ": " << frame.dump();
    }
}

} // namespace
