// Frames that cannot be read: refused by name when they are added while the others are added,
// and, when they fail later (deleted, cut short or damaged after adding), left out of their stack
// by name while the other frames stack; the run is then only partly done (exit code 3).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

constexpr int kFrames = 4;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sample frames of one camera in a folder of their own, with a file that is no FITS file and a
// frame cut short (a copy that did not finish) beside them.
class CliFrameFailureFixture {
public:
    CliFrameFailureFixture() : m_folder("cli-frame-failures") {
        const SCliResult sample = RunCli(
            {"sample", m_folder.File("frames"), "--camera", "DSI-Pro", "--frames", std::to_string(kFrames)});
        EXPECT_EQ(sample.code, 0) << sample.err;
        m_frames = Lines(sample.out);
        std::ofstream(File("frames/notes.fts")) << std::string(3000, 'x');
        std::filesystem::copy_file(m_frames[0], File("frames/cut.fts"));
        CutShort(File("frames/cut.fts"));
    }
    std::string File(const std::string& name) const { return m_folder.File(name); }
    const std::vector<std::string>& Frames() const { return m_frames; }
    // Keeps the header and half the pixels of a frame.
    static void CutShort(const std::string& path) {
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    }

private:
    CTempFolder m_folder;
    std::vector<std::string> m_frames;
};

// The frame records of the first stack of a workspace, as info --json gives them.
json StackFrames(const std::string& workspace) {
    const SCliResult info = RunCli({"info", workspace, "--json"});
    EXPECT_EQ(info.code, 0) << info.err;
    return json::parse(info.out)["root"]["children"][0]["frames"];
}

} // namespace

TEST(CliFrameFailures, AddImagesRefusesTheBadFilesByNameAndAddsTheOthers) {
    CliFrameFailureFixture fixture;
    const std::string workspace = fixture.File("ws.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    ASSERT_EQ(RunCli({"add", workspace, "--stack", "luminance"}).code, 0);
    const SCliResult added = RunCli({"add-images", workspace, "--parent", "2", fixture.Frames()[0],
                                     fixture.File("frames/notes.fts"), fixture.File("frames/cut.fts"),
                                     fixture.File("frames/none.fts"), fixture.Frames()[1]});
    EXPECT_EQ(added.code, 3) << "some files were refused: partly done\nstderr: " << added.err;
    EXPECT_EQ(Lines(added.out), (std::vector<std::string>{"3", "4"})) << "the ids of the two frames added";
    for (const char* refused :
         {"notes.fts was not added", "cut.fts was not added", "cut short", "none.fts was not added"})
        EXPECT_TRUE(Contains(added.err, refused)) << "expected \"" << refused << "\" in: " << added.err;
    EXPECT_EQ(StackFrames(workspace).size(), 2u) << "the workspace keeps the two frames that were added";

    // Only bad files: nothing is added and nothing is saved.
    const std::string before = ReadFileBytes(workspace);
    const SCliResult none =
        RunCli({"add-images", workspace, "--parent", "2", fixture.File("frames/cut.fts")});
    EXPECT_EQ(none.code, 1) << none.err;
    EXPECT_TRUE(Contains(none.err, "No image was added.")) << none.err;
    EXPECT_EQ(ReadFileBytes(workspace), before) << "a refused add-images changed the workspace";
}

TEST(CliFrameFailures, StackRefusesTheBadFilesAndStacksTheOthers) {
    CliFrameFailureFixture fixture;
    std::vector<std::string> args = {"stack",
                                     "--json",
                                     "-o",
                                     fixture.File("s.tif"),
                                     "--workspace",
                                     fixture.File("s.starloom"),
                                     fixture.File("frames/cut.fts")};
    args.insert(args.end(), fixture.Frames().begin(), fixture.Frames().end());
    const SCliResult stacked = RunCli(args);
    EXPECT_EQ(stacked.code, 3) << stacked.err;
    EXPECT_TRUE(Contains(stacked.err, "cut.fts was not added")) << stacked.err;
    EXPECT_TRUE(std::filesystem::exists(fixture.File("s.tif")))
        << "the other frames were stacked and exported";
    const json summary = json::parse(stacked.out);
    EXPECT_EQ(summary["exitCode"], 3);
    EXPECT_EQ(summary["stacks"][0]["stacked"], kFrames);
}

TEST(CliFrameFailures, AFrameDamagedAfterAddingIsNamedAndLeftOutWhileTheOthersStack) {
    CliFrameFailureFixture fixture;
    // Two workspaces of the same frames, added while the files were whole.
    const std::string workspace = fixture.File("ws.starloom");
    const std::string allFail = fixture.File("all.starloom");
    for (const std::string& ws : {workspace, allFail}) {
        ASSERT_EQ(RunCli({"new", ws}).code, 0);
        ASSERT_EQ(RunCli({"add", ws, "--stack", "luminance"}).code, 0);
        std::vector<std::string> add = {"add-images", ws, "--parent", "2"};
        add.insert(add.end(), fixture.Frames().begin(), fixture.Frames().end());
        ASSERT_EQ(RunCli(add).code, 0);
    }
    // A copy over the frame that did not finish.
    CliFrameFailureFixture::CutShort(fixture.Frames()[1]);

    const SCliResult update = RunCli({"update", workspace, "--json"});
    EXPECT_EQ(update.code, 3) << "a frame was left out: partly done\nstderr: " << update.err;
    const json summary = json::parse(update.out);
    const json& stack = summary["stacks"][0];
    EXPECT_EQ(stack["stacked"], kFrames - 1);
    ASSERT_EQ(stack["leftOut"].size(), 1u) << stack.dump();
    EXPECT_EQ(stack["leftOut"][0]["file"], "frame_002.fts");
    EXPECT_EQ(stack["leftOut"][0]["reason"].get<std::string>().rfind("unreadable: ", 0), 0u) << stack.dump();

    const json frames = StackFrames(workspace);
    ASSERT_EQ(frames.size(), size_t(kFrames));
    EXPECT_EQ(frames[1]["alignmentStatus"], "unreadable");
    EXPECT_TRUE(frames[1]["error"].is_string()) << frames[1].dump();
    EXPECT_TRUE(frames[0]["error"].is_null()) << frames[0].dump();
    // The next run finds the stack up to date and still says which frame is left out and why.
    const SCliResult again = RunCli({"update", workspace});
    EXPECT_EQ(again.code, 3) << again.err;
    EXPECT_TRUE(Contains(again.out, "Everything is up to date.")) << again.out;

    // Once every frame fails, the stack makes nothing: the run failed, naming the frames.
    for (const std::string& frame : fixture.Frames())
        CliFrameFailureFixture::CutShort(frame);
    const SCliResult failed = RunCli({"update", allFail});
    EXPECT_EQ(failed.code, 1) << failed.err;
    EXPECT_TRUE(Contains(failed.err, "could be read")) << failed.err;
    EXPECT_TRUE(Contains(failed.err, "frame_004.fts")) << failed.err;
}
