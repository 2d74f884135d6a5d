// Error paths of every subcommand: a clear message on stderr, a non-zero exit, and the
// workspace file left exactly as it was.
#include <gtest/gtest.h>

#include <map>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// A workspace with a luminance stack (node 2) holding one frame (node 3), a file that is no
// workspace and a file that is no FITS file.
class CliErrorFixture {
public:
    // The order of the steps matters: the frame must exist before it is added, and the ids 2 and 3
    // used throughout the tests come from the stack being added before the frame.
    CliErrorFixture() : m_folder("cli-errors") {
        Check(RunCli({"sample", m_folder.File("frames"), "--camera", "DSI-Pro", "--frames", "1"}));
        Check(RunCli({"new", File("ws")}));
        Check(RunCli({"add", File("ws"), "--stack", "luminance"}));
        Check(RunCli({"add-images", File("ws"), "--parent", "2", File("frame")}));
        // The temporary stream is closed at the end of the statement, so the whole text is on disk
        // before any command reads the file.
        std::ofstream(File("notws")) << "hello, this is no workspace\n";
        // The file has the .fts extension but not the content. At 3000 bytes it is longer than one
        // 2880-byte FITS block, so it is not merely too short to hold a header.
        std::ofstream(File("notfits")) << std::string(3000, 'x');
    }

    // Maps a short key to a full path in the test's folder. A key that is not in the table makes
    // `at` throw, so a misspelt placeholder fails the test instead of passing as a strange file
    // name. The constructor creates nothing for the two "missing" keys, nor for "tif" and "png",
    // and tests rely on their absence.
    std::string File(const std::string& key) const {
        static const std::map<std::string, std::string> kFiles = {{"ws", "sky.starloom"},
                                                                  {"notws", "notes.starloom"},
                                                                  {"missingws", "gone.starloom"},
                                                                  {"frame", "frames/frame_001.fts"},
                                                                  {"missingfits", "frames/none.fts"},
                                                                  {"notfits", "text.fts"},
                                                                  {"tif", "out.tif"},
                                                                  {"png", "out.png"}};
        return m_folder.File(kFiles.at(key));
    }

    // The arguments with every "{key}" replaced by its file.
    std::vector<std::string> Expand(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded;
        for (const std::string& a : args)
            expanded.push_back(
                a.size() > 2 && a.front() == '{' && a.back() == '}' ? File(a.substr(1, a.size() - 2)) : a);
        return expanded;
    }

private:
    // ASSERT needs a function that returns void and cannot stand in a constructor, hence this
    // helper. A failure leaves only the helper, so the constructor still runs its remaining steps.
    static void Check(const SCliResult& result) { ASSERT_EQ(result.code, 0) << result.err; }

    CTempFolder m_folder;
};

struct SErrorCase {
    std::vector<std::string> args;
    // A bare pointer is enough because the tests pass string literals or pointers to them, which
    // live as long as the program.
    const char* message; // a part of the message expected on stderr
};

// Joins the words with single spaces for failure messages. It is given the arguments before
// expansion, so a message shows "{ws}" and not a long temporary path.
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

// Runs all cases in turn against one fixture. Each must give the expected exit code, a message on
// standard error that contains the given part, nothing on standard output and an unchanged
// workspace. A case that succeeded by mistake could alter what the following ones find.
void ExpectFailures(int expectedCode, const std::vector<SErrorCase>& cases) {
    CliErrorFixture fixture;
    const std::string before = ReadFileBytes(fixture.File("ws"));
    // Guards the comparisons below: if the workspace had not been created, empty content would
    // equal empty content in every case.
    ASSERT_FALSE(before.empty());
    for (const SErrorCase& c : cases) {
        const SCliResult result = RunCli(fixture.Expand(c.args));
        const std::string command = Joined(c.args);
        EXPECT_EQ(result.code, expectedCode) << command << "\nstderr: " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos)
            << command << ": expected a message with \"" << c.message << "\", got: " << result.err;
        EXPECT_TRUE(result.out.empty()) << command << " printed a result: " << result.out;
        // Checked after every command and not once at the end, so the failure names the command
        // that changed the file.
        EXPECT_EQ(ReadFileBytes(fixture.File("ws")), before) << command << " changed the workspace file";
    }
    // The fixture never creates these two files, so one that can be opened here was written by a
    // command that failed. One check after the loop covers all cases.
    EXPECT_FALSE(std::ifstream(fixture.File("tif")).good()) << "a failed command wrote the TIFF file";
    EXPECT_FALSE(std::ifstream(fixture.File("png")).good()) << "a failed command wrote the PNG file";
}

// Covers commands that read a workspace and commands that read frames, each with a path that was
// never created. Where a missing frame is added to a good workspace, the message only has to name
// the file, and the workspace must stay as it was.
TEST(CliErrors, MissingFiles) {
    const char* const open = "Unable to open file";
    ExpectFailures(1, {
                          {{"info", "{missingws}"}, open},
                          {{"update", "{missingws}"}, open},
                          {{"set", "{missingws}", "--node", "2", "useDrizzle=true"}, open},
                          {{"add", "{missingws}", "--stack", "luminance"}, open},
                          {{"add-images", "{missingws}", "{frame}"}, open},
                          {{"delete", "{missingws}", "--node", "2"}, open},
                          {{"export", "{missingws}", "--node", "2", "-o", "{tif}"}, open},
                          {{"render", "{missingws}", "--node", "2", "-o", "{png}"}, open},
                          {{"header", "{missingfits}"}, open},
                          {{"stars", "{missingfits}"}, open},
                          {{"render", "{missingfits}", "-o", "{png}"}, open},
                          {{"add-images", "{ws}", "--parent", "2", "{missingfits}"}, "none.fts"},
                          {{"stack", "-o", "{tif}", "{missingfits}"}, open},
                      });
}

// The wrong files are tried in both directions: a text file and a FITS frame where a workspace is
// expected, and a workspace-like name and a false FITS file where a frame is expected. The
// extension alone does not make a file acceptable, as notes.starloom is refused as a workspace.
TEST(CliErrors, NotAWorkspaceOrNotAFitsFile) {
    const char* const notWorkspace = "notes.starloom is not a Starloom workspace file.";
    ExpectFailures(1, {
                          {{"info", "{notws}", "--json"}, notWorkspace},
                          {{"update", "{notws}"}, notWorkspace},
                          {{"set", "{notws}", "--node", "2", "useDrizzle=true"}, notWorkspace},
                          {{"add", "{notws}", "--stack", "luminance"}, notWorkspace},
                          {{"add-images", "{notws}", "{frame}"}, notWorkspace},
                          {{"delete", "{notws}", "--node", "2"}, notWorkspace},
                          {{"export", "{notws}", "--node", "2", "-o", "{tif}"}, notWorkspace},
                          {{"render", "{notws}", "--node", "2", "-o", "{png}"}, notWorkspace},
                          {{"info", "{frame}"}, "frame_001.fts is not a Starloom workspace file."},
                          {{"header", "{notfits}"}, "text.fts"},
                          {{"stars", "{notfits}"}, "text.fts"},
                          {{"add-images", "{ws}", "--parent", "2", "{notws}"}, "does not know how to open"},
                          {{"add-images", "{ws}", "--parent", "2", "{notfits}"}, "text.fts"},
                      });
}

// The fixture has nodes 1 to 3, so 99 is free. Node 1 does exist but stands for the workspace and
// cannot be deleted. The last case gives no node at all: `render` needs one for a workspace,
// though it takes a FITS file without.
TEST(CliErrors, UnknownNodeIds) {
    const char* const unknown = "There is no node 99 in sky.starloom.";
    ExpectFailures(1, {
                          {{"set", "{ws}", "--node", "99", "useDrizzle=true"}, unknown},
                          {{"delete", "{ws}", "--node", "99"}, unknown},
                          {{"export", "{ws}", "--node", "99", "-o", "{tif}"}, unknown},
                          {{"render", "{ws}", "--node", "99", "-o", "{png}"}, unknown},
                          {{"add", "{ws}", "--parent", "99", "--stack", "luminance"}, unknown},
                          {{"add-images", "{ws}", "--parent", "99", "{frame}"}, unknown},
                          {{"delete", "{ws}", "--node", "1"}, "workspace itself"},
                          {{"render", "{ws}", "-o", "{png}"}, "--node"},
                      });
}

// Each kind of property has its own refusals: words for a flag, a number or word outside the
// choices for a filter, 150 for a range of 0 to 100, 2.5 for a whole number, and an empty name.
// Which properties exist depends on the node: "filter" is settable on stack 2 but not on frame 3.
TEST(CliErrors, BadPropertyValues) {
    ExpectFailures(
        1, {
               {{"set", "{ws}", "--node", "2", "useDrizzle=maybe"}, "not a valid value for useDrizzle"},
               {{"set", "{ws}", "--node", "2", "filter=9"}, "not a valid value for filter"},
               {{"set", "{ws}", "--node", "2", "filter=two"}, "not a valid value for filter"},
               {{"set", "{ws}", "--node", "2", "hdrCurvesIntensity=abc"}, "hdrCurvesIntensity"},
               {{"set", "{ws}", "--node", "2", "hdrCurvesIntensity=150"}, "from 0 to 100"},
               {{"set", "{ws}", "--node", "2", "hdrCurvesIntensity=nan"}, "hdrCurvesIntensity"},
               {{"set", "{ws}", "--node", "2", "rlDeconvolutionIterations=2.5"}, "an integer"},
               {{"set", "{ws}", "--node", "2", "name="}, "not a valid value for name"},
               {{"set", "{ws}", "--node", "2", "brightness=1"}, "no settable property \"brightness\""},
               {{"set", "{ws}", "--node", "2", "useDrizzle"}, "NAME=VALUE"},
               {{"set", "{ws}", "--node", "3", "filter=2"}, "no settable property \"filter\""},
               {{"set", "{ws}", "--node", "3", "stackShow=perhaps"}, "stackShow"},
               // The first assignment is valid, the second is not: nothing is saved.
               {{"set", "{ws}", "--node", "2", "useDrizzle=true", "filter=7"}, "filter"},
           });
}

// These command lines are well formed, but their values or targets do not fit, so the exit code is
// 1. For `new` and `stack --workspace` on an existing workspace, the byte comparison in
// ExpectFailures also proves that the file was not overwritten.
TEST(CliErrors, CommandsTheMenusWouldNotOffer) {
    ExpectFailures(
        1, {
               {{"add", "{ws}", "--parent", "3", "--stack", "luminance"}, "is not possible for node 3"},
               {{"add", "{ws}", "--stack", "red"}, "is not possible for the workspace"},
               {{"add", "{ws}", "--parent", "3", "--stack", "flats"}, "is not possible for node 3"},
               {{"add-images", "{ws}", "--parent", "3", "{frame}"}, "is not possible for node 3"},
               {{"new", "{ws}"}, "already exists"},
               {{"stack", "--workspace", "{ws}", "-o", "{tif}", "{frame}"}, "already exists"},
               {{"render", "{frame}", "--zoom", "0", "-o", "{png}"}, "zoom"},
               {{"render", "{frame}", "--zoom=100", "-o", "{png}"}, "zoom"},
               {{"sample", "{missingws}", "--camera", "Hubble"}, "no camera named \"Hubble\""},
               {{"sample", "{missingws}", "--camera", "none"}, "--size"},
               {{"sample", "{missingws}", "--camera", "none", "--size", "8x8"}, "between 16 and"},
               {{"sample", "{missingws}", "--camera", "none", "--size", "wide"}, "WxH"},
               {{"sample", "{missingws}", "--size", "64x64"}, "only to --camera none"},
               {{"sample", "{missingws}", "--frames", "0"}, "between 1 and"},
           });
}

// This test does not go through ExpectFailures, because what matters is a workspace path that is
// free at the start. `stack` is told to keep its workspace there, so a file at that path
// afterwards could only come from the failed command.
TEST(CliErrors, FailedStackLeavesNoWorkspaceBehind) {
    CliErrorFixture fixture;
    const std::string workspace = fixture.File("missingws");
    // No file can be a frame: the stack fails as a whole.
    const SCliResult result = RunCli({"stack", "--workspace", workspace, "-o", fixture.File("tif"),
                                      fixture.File("notws"), fixture.File("notfits")});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("notes.starloom: Starloom does not know how to open that file type."),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::ifstream(workspace).good()) << "the failed stack command left its workspace";
    EXPECT_FALSE(std::ifstream(fixture.File("tif")).good());
}

// Exit code 2 is kept for command lines that cannot be parsed: no or an unknown subcommand, a
// required option left out, or an option value of the wrong form or range. Commands that are
// understood but cannot be carried out give 1 in the tests above. The empty argument list must
// fail in the same way as an unknown word.
TEST(CliErrors, CommandLinesThatCannotBeUnderstood) {
    ExpectFailures(2, {
                          {{"frobnicate"}, "subcommand"},
                          {{}, "subcommand"},
                          {{"set", "{ws}", "useDrizzle=true"}, "--node"},
                          {{"add", "{ws}", "--stack", "purple"}, "purple"},
                          {{"add", "{ws}", "--parent", "two", "--stack", "luminance"}, "two"},
                          {{"stack", "{frame}"}, "--output"},
                          {{"stack", "-o", "{tif}", "--threads", "-2", "{frame}"}, "--threads"},
                          {{"update", "{ws}", "--threads", "many"}, "--threads"},
                          {{"update", "{ws}", "--memory", "0"}, "--memory"},
                      });
}

} // namespace
