// Live stacking: frames written into a watched folder one by one, some slowly and in pieces, are
// each added once when complete; a bad file is named and skipped; the live result equals a full
// stack of the same frames; an interrupted watch leaves a workspace the next watch continues.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kFrames = 4;

// Copies a frame into the watched folder, in `pieces` writes with a pause after each.
void WriteFrame(const std::string& from, const std::string& to, int pieces, std::chrono::milliseconds pause) {
    const std::string bytes = ReadFileBytes(from);
    std::ofstream file(to, std::ios::binary);
    const size_t step = bytes.size() / size_t(pieces) + 1;
    for (size_t at = 0; at < bytes.size(); at += step) {
        file.write(bytes.data() + at, std::streamsize(std::min(step, bytes.size() - at)));
        file.flush();
        std::this_thread::sleep_for(pause);
    }
}

// Runs `watch` on a thread of its own while `writer` writes into the folder.
SCliResult Watch(const std::vector<std::string>& args, const std::function<void()>& writer) {
    SCliResult result;
    std::thread watching([&] { result = RunCli(args); });
    writer();
    watching.join();
    return result;
}

json Frames(const std::string& workspace) {
    const SCliResult info = RunCli({"info", workspace, "--json"});
    EXPECT_EQ(info.code, 0) << info.err;
    return json::parse(info.out)["root"]["children"][0]["children"];
}

} // namespace

TEST(CliWatch, EachCompleteFrameIsAddedOnceAndTheResultEqualsAFullStack) {
    CTempFolder folder("cli-watch");
    const std::vector<std::string> frames = Lines(
        RunCli({"sample", folder.File("src"), "--camera", "DSI-Pro", "--frames", std::to_string(kFrames)})
            .out);
    ASSERT_EQ(frames.size(), size_t(kFrames));
    std::filesystem::create_directories(folder.File("night"));
    const std::string workspace = folder.File("live.starloom");
    const SCliResult result =
        Watch({"-q", "watch", folder.File("night"), "--workspace", workspace, "-o", folder.File("live.tif"),
               "--settle", "150", "--stop-after", std::to_string(kFrames), "--idle-exit", "30"},
              [&] {
                  std::this_thread::sleep_for(200ms);
                  for (int i = 0; i < kFrames; ++i) {
                      const std::string name = std::filesystem::path(frames[size_t(i)]).filename().string();
                      // The second frame is written slowly, in pieces with pauses longer than the settle
                      // time.
                      WriteFrame(frames[size_t(i)], folder.File("night/" + name), i == 1 ? 4 : 1,
                                 i == 1 ? 250ms : 0ms);
                      if (i == 2) std::ofstream(folder.File("night/notes.fts")) << "not a frame\n";
                  }
              });
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    int stackedLines = 0;
    for (const std::string& line : lines)
        if (line.find(" stars") != std::string::npos && line.find("SNR ") != std::string::npos)
            ++stackedLines;
    EXPECT_EQ(stackedLines, kFrames) << "one line of figures per frame:\n" << result.out;

    const json children = Frames(workspace);
    ASSERT_EQ(children.size(), size_t(kFrames)) << "every frame once, the bad file not at all";
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(children[size_t(i)]["path"],
                  folder.File("night/frame_00" + std::to_string(i + 1) + ".fts"));

    // The same frames stacked at once on the same reference (live stacking aligns on the
    // night's first frame) give the same picture, bit for bit.
    std::vector<std::string> args = {"-q", "stack", "-o", folder.File("full.tif"), "--reference", "frame_001.fts"};
    for (int i = 0; i < kFrames; ++i)
        args.push_back(folder.File("night/frame_00" + std::to_string(i + 1) + ".fts"));
    ASSERT_EQ(RunCli(args).code, 0);
    EXPECT_EQ(ReadFileBytes(folder.File("live.tif")), ReadFileBytes(folder.File("full.tif")))
        << "the live picture differs from a full stack of the same frames";
}

TEST(CliWatch, ABadFileIsNamedAndTheWatchGoesOn) {
    CTempFolder folder("cli-watch-bad");
    const std::vector<std::string> frames =
        Lines(RunCli({"sample", folder.File("src"), "--camera", "DSI-Pro", "--frames", "1"}).out);
    std::filesystem::create_directories(folder.File("night"));
    const SCliResult result =
        Watch({"watch", folder.File("night"), "--workspace", folder.File("w.starloom"), "-o",
               folder.File("w.tif"), "--settle", "100", "--stop-after", "1", "--idle-exit", "30"},
              [&] {
                  std::ofstream(folder.File("night/a_bad.fts")) << std::string(3000, 'x');
                  std::this_thread::sleep_for(800ms);
                  WriteFrame(frames[0], folder.File("night/b_good.fts"), 1, 0ms);
              });
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("skipped a_bad.fts: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("b_good.fts: "), std::string::npos) << result.out;
}

TEST(CliWatch, AnInterruptedWatchLeavesAWorkspaceTheNextWatchContinues) {
    CTempFolder folder("cli-watch-stop");
    const std::vector<std::string> frames =
        Lines(RunCli({"sample", folder.File("src"), "--camera", "DSI-Pro", "--frames", "3"}).out);
    std::filesystem::create_directories(folder.File("night"));
    const std::string workspace = folder.File("w.starloom");
    const std::vector<std::string> watch = {
        "-q",       "watch", folder.File("night"), "--workspace", workspace, "-o", folder.File("w.tif"),
        "--settle", "100",   "--idle-exit",        "30"};
    const SCliResult first = Watch(watch, [&] {
        WriteFrame(frames[0], folder.File("night/frame_001.fts"), 1, 0ms);
        WriteFrame(frames[1], folder.File("night/frame_002.fts"), 1, 0ms);
        // Wait until the picture was replaced for the second frame (the workspace is saved right
        // after), then press Ctrl+C. Only files are looked at: the watch owns the process's store.
        const std::string picture = folder.File("w.tif");
        std::pair<ino_t, long> firstPicture{0, 0};
        for (int i = 0; i < 600; ++i, std::this_thread::sleep_for(20ms)) {
            struct stat info {};
            if (stat(picture.c_str(), &info) != 0) continue;
            const std::pair<ino_t, long> now{info.st_ino, info.st_mtim.tv_nsec};
            if (firstPicture.first == 0) firstPicture = now;
            if (now != firstPicture) break;
        }
        std::this_thread::sleep_for(300ms);
        std::raise(SIGINT);
    });
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_EQ(Frames(workspace).size(), 2u);

    // The third frame arrived while nothing watched; the next watch adds it and only it, placed
    // and stacked as a full stack of the three frames on the night's first frame.
    WriteFrame(frames[2], folder.File("night/frame_003.fts"), 1, 0ms);
    std::vector<std::string> again = watch;
    again.insert(again.end(), {"--stop-after", "1"});
    const SCliResult second = Watch(again, [] {});
    ASSERT_EQ(second.code, 0) << second.err;
    const json children = Frames(workspace);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[2]["path"], folder.File("night/frame_003.fts"));

    std::vector<std::string> args = {"-q", "stack", "-o", folder.File("full.tif"), "--reference", "frame_001.fts"};
    for (int i = 0; i < 3; ++i)
        args.push_back(folder.File("night/frame_00" + std::to_string(i + 1) + ".fts"));
    ASSERT_EQ(RunCli(args).code, 0);
    EXPECT_EQ(ReadFileBytes(folder.File("w.tif")), ReadFileBytes(folder.File("full.tif")))
        << "the continued live picture differs from a full stack of the same frames";
}
