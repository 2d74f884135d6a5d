// The conventions scripts rely on: --version, exit codes, -q and -v, and the --json summary of
// the computing commands, parsed back.
#include <gtest/gtest.h>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "workspace/WorkspaceIO.h"

namespace {

using nlohmann::json;

// The number of sample frames with stars; the summaries below are compared with it.
constexpr int kFrames = 4;

// Sample frames of one camera, plus (when asked) a frame of the same size without a single star.
class CliRunFixture {
public:
    // Makes the sample frames through the command line itself and keeps the paths it prints. A
    // failed sample run is recorded with EXPECT, since gtest's ASSERT macros return from the
    // function and cannot be used in a constructor.
    explicit CliRunFixture(bool withStarlessFrame) : m_folder("cli-conventions") {
        const SCliResult sample = RunCli(
            {"sample", m_folder.File("frames"), "--camera", "DSI-Pro", "--frames", std::to_string(kFrames)});
        EXPECT_EQ(sample.code, 0) << sample.err;
        m_frames = Lines(sample.out);
        if (withStarlessFrame) {
            m_frames.push_back(m_folder.File("frames/cloud.fts"));
            // Each pixel has the same value, so there is no star to find. The frame goes last in
            // the list.
            WriteFitsFrame16(m_frames.back(), 510, 492, 0, [](int, int, int) { return 1200; });
        }
    }
    std::string File(const std::string& name) const { return m_folder.File(name); }
    // Builds a complete stack command: the word "stack", the caller's options, then the frames.
    // The options are taken by value, so inserting into them does not touch the caller's list.
    std::vector<std::string> Stack(std::vector<std::string> args) const {
        args.insert(args.begin(), "stack");
        args.insert(args.end(), m_frames.begin(), m_frames.end());
        return args;
    }

private:
    CTempFolder m_folder;
    std::vector<std::string> m_frames;
};

} // namespace

TEST(CliConventions, VersionNamesTheProgramAndTheWorkspaceFileVersion) {
    const SCliResult result = RunCli({"--version"});
    EXPECT_EQ(result.code, 0) << result.err;
    // rfind with start position 0 can match at the very beginning alone, so this tests for a
    // prefix.
    EXPECT_EQ(result.out.rfind("starloom-cli ", 0), 0u) << result.out;
    // The number comes from the constant the program is built with, so raising the workspace
    // version needs no change here.
    EXPECT_NE(result.out.find("workspace file version " + std::to_string(kWorkspaceVersion)),
              std::string::npos)
        << result.out;
}

TEST(CliConventions, HelpDocumentsTheExitCodes) {
    const SCliResult result = RunCli({"--help"});
    EXPECT_EQ(result.code, 0);
    // Scripts depend on the four codes, so the help must name each of them.
    for (const char* part : {"Exit codes: 0 done", "1 failed", "2 the command line", "3 done, but"})
        EXPECT_NE(result.out.find(part), std::string::npos) << "--help lacks \"" << part << "\":\n"
                                                            << result.out;
}

TEST(CliConventions, ExitCodesAndWhatEachRunSays) {
    // The starless frame is what makes the last case end with code 3 rather than 0.
    CliRunFixture fixture(true);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        // Set for a run with -q that leaves a frame out: the code alone reports it, and stderr
        // must stay empty. For the other cases some message is required.
        bool quietErr; // nothing at all on stderr
    };
    // The last case also creates a.starloom, which the update after the loop opens, so it must
    // stay in the table.
    const Case cases[] = {
        {"bad usage", {"stack", "--no-such-option"}, 2, false},
        {"quiet and verbose", {"-q", "-v", "update", fixture.File("none.starloom")}, 2, false},
        {"failure", {"update", fixture.File("none.starloom")}, 1, false},
        {"a starless frame is left out: partly done",
         fixture.Stack({"-q", "-o", fixture.File("a.tif"), "--workspace", fixture.File("a.starloom")}), 3,
         true},
    };
    for (const Case& c : cases) {
        const SCliResult result = RunCli(c.args);
        EXPECT_EQ(result.code, c.code) << c.what << "\nstderr: " << result.err;
        if (c.quietErr)
            EXPECT_EQ(result.err, "") << c.what << ": -q printed more than errors";
        else
            EXPECT_FALSE(result.err.empty()) << c.what << ": no message";
    }
    // The run that left a frame out still wrote its picture and says which frame and why.
    const SCliResult update = RunCli({"update", fixture.File("a.starloom"), "--json"});
    // The code is still 3 although nothing was computed again: it describes the state of the
    // stack, not the work done in this run.
    EXPECT_EQ(update.code, 3) << update.err;
    const json summary = json::parse(update.out);
    EXPECT_FALSE(summary["updated"].get<bool>()) << "the stack was up to date";
    ASSERT_EQ(summary["stacks"].size(), 1u);
    const json& stack = summary["stacks"][0];
    // Five frames belong to the stack and four were stacked; the difference is the one entry under
    // leftOut.
    EXPECT_EQ(stack["frames"], kFrames + 1);
    EXPECT_EQ(stack["stacked"], kFrames);
    ASSERT_EQ(stack["leftOut"].size(), 1u) << stack.dump();
    EXPECT_EQ(stack["leftOut"][0]["file"], "cloud.fts");
    EXPECT_EQ(stack["leftOut"][0]["reason"], "no stars");
}

TEST(CliConventions, JsonSummariesOfStackUpdateAndExport) {
    CliRunFixture fixture(false);
    const std::string workspace = fixture.File("ws.starloom");
    // Standard output must hold nothing but the summary here, because it is parsed whole as json.
    const SCliResult stacked =
        RunCli(fixture.Stack({"--json", "-o", fixture.File("s.tif"), "--workspace", workspace}));
    ASSERT_EQ(stacked.code, 0) << stacked.err;
    const json stack = json::parse(stacked.out);
    EXPECT_EQ(stack["command"], "stack");
    EXPECT_EQ(stack["output"], fixture.File("s.tif"));
    EXPECT_EQ(stack["workspace"], workspace);
    EXPECT_EQ(stack["exitCode"], 0);
    // The assertion comes before the indexed reads below, which need the entry to exist.
    ASSERT_EQ(stack["stacks"].size(), 1u);
    EXPECT_EQ(stack["stacks"][0]["stacked"], kFrames);
    EXPECT_TRUE(stack["stacks"][0]["leftOut"].empty());
    // A loose lower bound is used because the canvas depends on how the frames were aligned.
    EXPECT_GT(stack["stacks"][0]["canvas"]["width"].get<int>(), 500);
    EXPECT_EQ(stack["stacks"][0]["channels"][0]["kind"], "luminance");
    // The names of the steps are checked but not their durations, which change from run to run.
    for (const char* step : {"update", "export", "save", "total"})
        EXPECT_TRUE(stack["timings"].contains(step)) << "no timing of " << step << ": " << stack.dump();

    // Node 2 is the stack, as the id in the summary confirms.
    const SCliResult exported =
        RunCli({"export", workspace, "--node", "2", "-o", fixture.File("e.tif"), "--json"});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const json exportSummary = json::parse(exported.out);
    EXPECT_EQ(exportSummary["command"], "export");
    // The results kept by the stack command are used again, so exporting computes nothing.
    EXPECT_FALSE(exportSummary["updated"].get<bool>());
    EXPECT_EQ(exportSummary["output"], fixture.File("e.tif"));
    EXPECT_EQ(exportSummary["stacks"][0]["id"], 2);

    const SCliResult text = RunCli({"update", workspace});
    // The whole output is compared, so any extra line in the plain text form would fail.
    EXPECT_EQ(text.out, "Everything is up to date.\n") << "without --json the text stays as it was";
}

TEST(CliConventions, VerboseTellsEachStepsTimeAndTheFramesFigures) {
    CliRunFixture fixture(false);
    const SCliResult result = RunCli(fixture.Stack({"-v", "-o", fixture.File("s.tif")}));
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("Exporting s.tif took"), std::string::npos) << result.err;
    // Figures are labelled with node ids: the stack is node 2, so its first frame is node 3.
    EXPECT_NE(result.err.find("frame 3: "), std::string::npos) << "no figures of the first frame:\n"
                                                               << result.err;
    EXPECT_NE(result.err.find(" stars, offset ("), std::string::npos) << result.err;
}

TEST(CliSettings, ListShowsEverySettablePropertyOfTheNodeAndHidesDisplayStates) {
    CliRunFixture fixture(false);
    const std::string workspace = fixture.File("ws.starloom");
    // Three settings are changed while stacking, two by named options and one by --set, so that
    // the listing below has values to show that the test itself chose.
    ASSERT_EQ(
        RunCli(fixture.Stack({"-q", "-o", fixture.File("s.tif"), "--workspace", workspace, "--hdr-intensity",
                              "70", "--rl-iterations", "12", "--set", "useDrizzle=true"}))
            .code,
        0);
    struct Case {
        const char* node;
        // Matched as exact text, including the blanks that pad the name column, so changing the
        // column widths means changing these strings.
        std::vector<std::string> listed; // "name type" starts of lines
        // Must not appear anywhere in the listing. The blank at the end of "stackShow " keeps it
        // from matching a longer name that begins the same way.
        std::vector<std::string> hidden;
    };
    // The stack and one of its frames are compared: useDrizzle belongs to the stack and stackShow
    // to the frame, and each must be missing from the other's list.
    const Case cases[] = {
        {"2",
         {"hdrCurvesIntensity               number   0 to 100", "rlDeconvolutionIterations        integer",
          "useDrizzle                       bool     true or false",
          "filter                           integer  1 luminance"},
         {"collapsed", "hasAddImagesButton", "stackShow "}},
        {"3",
         {"stackShow                        bool", "stackLevelAdj                    number   -100 to 100"},
         {"useDrizzle", "collapsed"}},
    };
    for (const Case& c : cases) {
        const SCliResult result = RunCli({"set", workspace, "--node", c.node, "--list"});
        ASSERT_EQ(result.code, 0) << "node " << c.node << ": " << result.err;
        for (const std::string& line : c.listed)
            EXPECT_NE(result.out.find(line), std::string::npos)
                << "node " << c.node << " does not list \"" << line << "\":\n"
                << result.out;
        for (const std::string& name : c.hidden)
            EXPECT_EQ(result.out.find(name), std::string::npos)
                << "node " << c.node << " lists " << name << ":\n"
                << result.out;
    }
    // The named options of stack set the stack, and --list shows the current values.
    const SCliResult list = RunCli({"set", workspace, "--node", "2", "--list"});
    // 70 and 12 are the values given to --hdr-intensity and --rl-iterations above, so finding them
    // shows that the named options reached the stack's properties.
    EXPECT_NE(list.out.find("= 70 "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("= 12 "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(
                  "useDrizzle                       bool     true or false                          = true"),
              std::string::npos)
        << list.out;

    // The bytes are kept to prove that the refused command did not write the workspace at all, not
    // even with the same settings.
    const std::string before = ReadFileBytes(workspace);
    const SCliResult refused = RunCli({"set", workspace, "--node", "2", "collapsed=true"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("collapsed is a state of the desktop program's display"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFileBytes(workspace), before) << "a refused set changed the workspace";
    // A set command with nothing to do is a mistake in the command line, code 2, whereas a refused
    // value is a failure, code 1.
    EXPECT_EQ(RunCli({"set", workspace, "--node", "2"}).code, 2) << "set without assignments or --list";
    // The range listed for this property is 0 to 100, so 170 has to be refused through the named
    // option as well.
    EXPECT_EQ(RunCli(fixture.Stack({"-o", fixture.File("t.tif"), "--hdr-intensity", "170"})).code, 1)
        << "a named option outside its range";
}

TEST(CliSettings, ForceReplacesAWorkspaceButNothingElse) {
    CliRunFixture fixture(false);
    const std::string workspace = fixture.File("ws.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    // Without --force the existing file is protected, and the command fails.
    EXPECT_EQ(RunCli({"new", workspace}).code, 1) << "an existing workspace without --force";
    const SCliResult replaced =
        RunCli(fixture.Stack({"-q", "--force", "--workspace", workspace, "-o", fixture.File("s.tif")}));
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    // The workspace now holds a finished stack, and new with --force may still replace it.
    EXPECT_EQ(RunCli({"new", workspace, "--force"}).code, 0);

    // A frame stands in for a file that is no workspace: --force has to look at what the file is
    // before replacing it.
    const std::string frame = fixture.File("frames/frame_001.fts");
    const std::string frameBytes = ReadFileBytes(frame);
    const SCliResult refused = RunCli({"new", frame, "--force"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("is not a Starloom workspace"), std::string::npos) << refused.err;
    // Comparing the bytes proves that the refusal came before the file was opened for writing.
    EXPECT_EQ(ReadFileBytes(frame), frameBytes) << "--force replaced a frame";
}

TEST(CliSettings, AForcedStackThatFailsPutsTheOldWorkspaceBack) {
    CliRunFixture fixture(false);
    const std::string workspace = fixture.File("ws.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    // Taken after new has succeeded, so this is the state that a failed run must leave behind.
    const std::string before = ReadFileBytes(workspace);
    // Every frame of the stack is starless: nothing can be stacked, and the command fails.
    const std::string cloud = fixture.File("cloud.fts");
    // A constant picture has no stars, so the stack's one frame is left out and nothing remains to
    // stack.
    WriteFitsFrame16(cloud, 64, 48, 0, [](int, int, int) { return 900; });
    const SCliResult failed =
        RunCli({"stack", "--force", "--workspace", workspace, "-o", fixture.File("s.tif"), cloud});
    // Any failure code will do here; what matters is the state of the workspace afterwards.
    EXPECT_NE(failed.code, 0) << failed.out;
    EXPECT_EQ(ReadFileBytes(workspace), before) << "the failed forced stack changed the old workspace";
}
