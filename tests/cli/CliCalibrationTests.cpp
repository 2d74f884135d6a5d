// Calibration through starloom-cli: stack --bias/--darks/--flats with files and folders, the
// groups in info --json, the summary, and a mismatched group refused with its reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

// The size must agree with the "160x120" passed to the sample command below, since calibration
// frames are made with it by default and have to match the lights.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Returns the paths the sample command prints, one per line, ready to be passed on as arguments.
std::vector<std::string> SampleLights(const CTempFolder& folder) {
    const SCliResult result =
        RunCli({"sample", folder.File("lights"), "--camera", "none", "--size", "160x120", "--frames", "4"});
    EXPECT_EQ(result.code, 0) << result.err;
    return Lines(result.out);
}

// `count` frames of a constant level (plus a little per-frame variation) in a folder.
std::string WriteFrames(const CTempFolder& folder, const std::string& name, int count, int level,
                        int width = kWidth, int height = kHeight) {
    const std::string dir = folder.File(name);
    std::filesystem::create_directories(dir);
    // The level varies by 0 to 2 with position and frame number: level 100 gives pixels from 100
    // to 102. Files are named after the folder, such as darks0.fts, and the stack test relies on
    // those names.
    for (int i = 0; i < count; ++i)
        WriteFitsFrame16(dir + "/" + name + std::to_string(i) + ".fts", width, height, 0,
                         [=](int x, int y, int) { return level + (x + y + i) % 3; });
    return dir;
}

// Finds the first child of the given type. The node must have a "children" entry, because reading
// a missing key from a constant json object is not allowed.
json ChildOfType(const json& node, const std::string& type) {
    for (const json& child : node["children"])
        if (child["type"] == type) return child;
    // A null value tells the caller that no such child exists; callers test for it before reading
    // fields.
    return json();
}

TEST(CliCalibration, StackWithCalibrationFramesShowsTheGroupsAndTheirMasters) {
    CTempFolder folder("cli-calibration");
    const std::vector<std::string> lights = SampleLights(folder);
    ASSERT_EQ(lights.size(), 4u);
    // The three groups get different frame counts, 3, 2 and 5, so frames sorted into the wrong
    // group would show in the counts checked below.
    const std::string bias = WriteFrames(folder, "bias", 3, 100);
    const std::string darks = WriteFrames(folder, "darks", 2, 120);
    const std::string flats = WriteFrames(folder, "flats", 5, 20000);
    const std::string workspace = folder.File("ws.starloom");
    // Bias and flats are given as folders and darks as two single files with the option repeated,
    // so one run covers both ways of naming frames.
    std::vector<std::string> args = {"stack",
                                     "-o",
                                     folder.File("out.tif"),
                                     "--workspace",
                                     workspace,
                                     "--bias",
                                     bias,
                                     "--darks",
                                     darks + "/darks0.fts",
                                     "--darks",
                                     darks + "/darks1.fts",
                                     "--flats",
                                     flats};
    // The light frames follow the options as plain arguments.
    args.insert(args.end(), lights.begin(), lights.end());
    const SCliResult result = RunCli(args);
    // 3: a sample frame may fail to align, which is not what this test is about.
    ASSERT_TRUE(result.code == 0 || result.code == 3) << result.err;
    // The groups are nodes beside the frames, so the summary has to keep them out of its frame
    // list.
    EXPECT_EQ(result.out.find("Bias ("), std::string::npos) << "a group is listed as a frame: " << result.out;
    EXPECT_NE(result.out.find("calibrated with the bias, darks and flats masters"), std::string::npos)
        << "the summary does not say which masters were applied: " << result.out;

    // The saved workspace is read back through a second command, so the checks cover what was
    // stored and not just what the first run printed.
    const SCliResult info = RunCli({"info", workspace, "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    const json root = json::parse(info.out)["root"];
    // The stack is the root's one child; the assertion guards the index on the next line.
    ASSERT_EQ(root["children"].size(), 1u);
    const json stack = root["children"][0];
    struct SGroupCase {
        const char* type;
        size_t frames;
    } groups[] = {{"bias", 3}, {"darks", 2}, {"flats", 5}};
    for (const SGroupCase& g : groups) {
        const json group = ChildOfType(stack, g.type);
        ASSERT_FALSE(group.is_null()) << "the stack has no " << g.type << " group: " << stack.dump();
        EXPECT_EQ(group["children"].size(), g.frames) << g.type << " frames";
        // A master has to be finished, and as wide as the frames it was made from.
        EXPECT_EQ(group["master"]["status"], "built") << g.type;
        EXPECT_EQ(group["master"]["width"], kWidth) << g.type;
        // The stack refers to each group by node id, so the link is compared with the id of the
        // child that was found.
        EXPECT_EQ(stack["calibration"][g.type], group["id"]) << g.type << " group of the stack";
    }
    EXPECT_EQ(stack["calibration"]["applied"], "bias, darks and flats");
    EXPECT_FALSE(stack["needsUpdate"].get<bool>());
}

TEST(CliCalibration, CalibrationFramesOfAnotherSizeAreRefusedWithTheReason) {
    CTempFolder folder("cli-calibration-bad");
    const std::vector<std::string> lights = SampleLights(folder);
    // 64 x 48 differs from the lights' 160 x 120 in both directions, and both sizes must appear in
    // the message.
    const std::string darks = WriteFrames(folder, "darks", 2, 120, 64, 48);
    std::vector<std::string> args = {"stack", "-o", folder.File("out.tif"), "--darks", darks};
    args.insert(args.end(), lights.begin(), lights.end());
    const SCliResult result = RunCli(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("Darks are 64 x 48, frames are 160 x 120"), std::string::npos) << result.err;
    // The refusal has to come before any output is written.
    EXPECT_FALSE(std::filesystem::exists(folder.File("out.tif"))) << "a picture was written anyway";

    // No folder called "nothing" was created, so the flats cannot be found and the command must
    // fail instead of stacking without them.
    const SCliResult empty =
        RunCli({"stack", "-o", folder.File("out.tif"), "--flats", folder.File("nothing"), lights[0]});
    EXPECT_EQ(empty.code, 1);
}

} // namespace
