// Pixel rejection through starloom-cli: the options of stack, the settable properties, what
// info and the summary report, and that going back to "none" gives the plain mean's bytes.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

// Returns the paths as the command printed them, for passing straight to stack. EXPECT is used
// because ASSERT needs a function returning void, so after a failure the list may be short and the
// caller's own checks have to catch it.
std::vector<std::string> SampleFrames(const CTempFolder& folder, int count) {
    const SCliResult result =
        RunCli({"sample", folder.File("frames"), "--camera", "DSI-Pro", "--frames", std::to_string(count)});
    EXPECT_EQ(result.code, 0) << result.err;
    return Lines(result.out);
}

// Takes the first child of the root, so it suits workspaces whose stack was added first, as in
// these tests. Output that is not JSON makes parse throw, which fails the test.
json StackInfo(const std::string& workspace) {
    const SCliResult result = RunCli({"info", workspace, "--json"});
    EXPECT_EQ(result.code, 0) << result.err;
    return json::parse(result.out)["root"]["children"][0];
}

// Writes <name>.starloom and <name>.tif, so runs with different names can be compared afterwards.
// The result is returned unchecked because some callers expect a refusal.
SCliResult Stack(const CTempFolder& folder, const std::vector<std::string>& frames,
                 const std::vector<std::string>& options, const std::string& name) {
    std::vector<std::string> args = {"stack", "--workspace", folder.File(name + ".starloom"), "-o",
                                     folder.File(name + ".tif")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), frames.begin(), frames.end());
    return RunCli(args);
}

TEST(CliRejection, StackOptionsAreSavedReportedAndUndoneExactly) {
    CTempFolder folder("cli-clip");
    const std::vector<std::string> frames = SampleFrames(folder, 5);

    const SCliResult plain = Stack(folder, frames, {}, "plain");
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out.find(" rejection"), std::string::npos) << "the plain mean reports no rejection";

    const SCliResult clipped =
        Stack(folder, frames, {"--rejection", "winsorized", "--kappa", "2.5"}, "clipped");
    ASSERT_EQ(clipped.code, 0) << clipped.err;
    // A single --kappa sets both limits, so 2.5 is reported as "2.5 / 2.5" and is saved as both
    // kappaLow and kappaHigh.
    EXPECT_NE(clipped.out.find("winsorized rejection (kappa 2.5 / 2.5); rejected luminance "),
              std::string::npos)
        << clipped.out;
    const std::string ws = folder.File("clipped.starloom");
    // A copy taken before the setting changes; its stamps are the baseline for both later
    // comparisons.
    const json stack = StackInfo(ws);
    EXPECT_EQ(stack["rejection"], "winsorized");
    EXPECT_EQ(stack["kappaLow"], 2.5);
    EXPECT_EQ(stack["kappaHigh"], 2.5);
    ASSERT_EQ(stack["channels"].size(), 1u);
    const double rejected = stack["channels"][0]["rejected"];
    EXPECT_GT(rejected, 0.0) << "kappa 2.5 clips some noise samples";
    EXPECT_LT(rejected, 0.2);
    // Comparing inside EXPECT_TRUE keeps gtest from printing two whole pictures when the check
    // fails.
    EXPECT_TRUE(ReadFileBytes(folder.File("clipped.tif")) != ReadFileBytes(folder.File("plain.tif")))
        << "clipping changed no pixel";

    // Back to the plain mean: only the stacking runs again, and the picture is the plain stack's.
    ASSERT_EQ(RunCli({"set", ws, "--node", "2", "rejection=0"}).code, 0);
    // set only stores the value and leaves needsUpdate true. The stacking itself runs during the
    // export below, so the stacking stamp is compared only after that.
    const json reset = StackInfo(ws);
    EXPECT_EQ(reset["rejection"], "none");
    EXPECT_TRUE(reset["needsUpdate"]);
    EXPECT_EQ(reset["pass"]["canvasStamp"], stack["pass"]["canvasStamp"]) << "the canvas is kept";
    const SCliResult exported = RunCli({"export", ws, "--node", "2", "-o", folder.File("again.tif")});
    ASSERT_EQ(exported.code, 0) << exported.err;
    EXPECT_TRUE(ReadFileBytes(folder.File("again.tif")) == ReadFileBytes(folder.File("plain.tif")))
        << "rejection none gives the plain mean's picture byte for byte";
    const json after = StackInfo(ws);
    EXPECT_EQ(after["pass"]["alignmentStamp"], stack["pass"]["alignmentStamp"]) << "no new alignment";
    EXPECT_EQ(after["pass"]["canvasStamp"], stack["pass"]["canvasStamp"]) << "no new canvas";
    EXPECT_NE(after["pass"]["stackingStamp"], stack["pass"]["stackingStamp"]) << "stacked again";
    EXPECT_EQ(after["channels"][0]["rejected"], 0.0);

    // set takes the method as a number: 0 reads back as "none" and 1 as "sigma". The two limits
    // differ from each other and from the earlier 2.5, so swapped or ignored values would show.
    ASSERT_EQ(RunCli({"set", ws, "--node", "2", "rejection=1", "kappaLow=4", "kappaHigh=1.5"}).code, 0);
    const json set = StackInfo(ws);
    EXPECT_EQ(set["rejection"], "sigma");
    EXPECT_EQ(set["kappaLow"], 4.0);
    EXPECT_EQ(set["kappaHigh"], 1.5);
}

TEST(CliRejection, BadMethodsAndKappasAreRefused) {
    CTempFolder folder("cli-clip-bad");
    const std::vector<std::string> frames = SampleFrames(folder, 3);
    // A bad option on stack's command line ends with code 2, whereas a bad value given to set
    // further down ends with code 1. The last case shows that a kappa out of range is refused even
    // without --rejection.
    const struct {
        std::vector<std::string> options;
        int code;
    } stackCases[] = {
        {{"--rejection", "kappa"}, 2},
        {{"--rejection", "sigma", "--kappa", "0"}, 2},
        {{"--rejection", "sigma", "--kappa", "nan"}, 2},
        {{"--kappa", "1000"}, 2},
    };
    for (const auto& c : stackCases) {
        const SCliResult result = Stack(folder, frames, c.options, "bad");
        EXPECT_EQ(result.code, c.code) << c.options.back() << ": " << result.err;
    }
    const std::string ws = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", ws}).code, 0);
    ASSERT_EQ(RunCli({"add", ws, "--stack", "luminance"}).code, 0);
    // Covers both sides of each range: methods 4 and -1, kappas 0 and 101. The name "sigma" is
    // refused here although --rejection takes it, because this property is set by number.
    for (const char* assignment :
         {"rejection=4", "rejection=-1", "kappaLow=0", "kappaHigh=101", "rejection=sigma"}) {
        const SCliResult result = RunCli({"set", ws, "--node", "2", assignment});
        EXPECT_EQ(result.code, 1) << assignment << " was accepted";
        EXPECT_NE(result.err.find("is not a valid value"), std::string::npos)
            << assignment << ": " << result.err;
    }
    // After five refused assignments the new stack must still have the method it started with.
    EXPECT_EQ(StackInfo(ws)["rejection"], "none");
}

} // namespace
