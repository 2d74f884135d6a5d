// What a killed Starloom leaves: temporary files named with its process id, removed by the next
// command that holds the workspace's lock (and only once that process has ended), and a stack
// command killed part way, which the same command run again completes with the same picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/SpawnedProgram.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// The names in a folder (and its cache folder) that are temporary files or stack markers.
std::vector<std::string> Leftovers(const std::string& folder) {
    // The cache folder's name is appended without a separator, so the folder passed in has to end
    // with one. Otherwise the wrong path is searched and nothing is reported.
    std::vector<std::string> found;
    for (const std::string& where : {folder, folder + "Starloom Cache"}) {
        // With an error_code the iterator doesn't throw: a folder that doesn't exist, such as a
        // cache not yet made, simply adds no names.
        std::error_code error;
        for (std::filesystem::directory_iterator it(where, error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.find(".tmp-") != std::string::npos || name.find(".stack-") != std::string::npos)
                found.push_back(name);
        }
    }
    return found;
}

} // namespace

// Plants temporary files of an ended and of a running process, then runs a reading command and a
// changing one to see which files each removes.
TEST(CliLeftovers, TheCommandHoldingTheWorkspaceRemovesWhatKilledProcessesLeft) {
    CTempFolder folder("cli-leftovers");
    const std::string workspace = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    ASSERT_EQ(RunCli({"add", workspace, "--stack", "luminance"}).code, 0);
    // Nothing has been stacked yet, so the test makes the cache folder itself.
    std::filesystem::create_directories(folder.File("Starloom Cache"));
    const std::string dead = std::to_string(EndedProcessId());
    // The test's own process id is sure to belong to a running process for as long as the test
    // lasts.
    const std::string alive = std::to_string(getpid());
    // The process id stands between ".tmp-" and the last number. One file lies beside the
    // workspace and one in the cache folder, so both places are checked.
    const std::vector<std::string> killed = {".sky.starloom.tmp-" + dead + "-0",
                                             "Starloom Cache/.Lum-1.pbuffer.tmp-" + dead + "-4"};
    // Lies in the same folder and has the same form as a killed one, so the process id is what
    // must save it.
    const std::string running = "Starloom Cache/.Lum-2.pbuffer.tmp-" + alive + "-5";
    for (const std::string& name : killed)
        std::ofstream(folder.File(name)) << "partial";
    std::ofstream(folder.File(running)) << "being written";

    // A command that only reads holds no lock and leaves them.
    ASSERT_EQ(RunCli({"info", workspace}).code, 0);
    for (const std::string& name : killed)
        EXPECT_TRUE(std::filesystem::exists(folder.File(name))) << "info removed " << name;
    // One that holds the lock removes those of the ended process only.
    ASSERT_EQ(RunCli({"set", workspace, "--node", "2", "useDrizzle=true"}).code, 0);
    for (const std::string& name : killed)
        EXPECT_FALSE(std::filesystem::exists(folder.File(name))) << name << " of a killed process stayed";
    EXPECT_TRUE(std::filesystem::exists(folder.File(running))) << "the file of a running process was removed";
}

// Makes a reference picture without interruption, then kills the same command after various
// delays, runs it again on what was left, and compares the pictures byte for byte.
TEST(CliLeftovers, AStackKilledPartWayIsCompletedByTheSameCommand) {
    CTempFolder folder("cli-killed-stack");
    const SCliResult sample =
        RunCli({"sample", folder.File("frames"), "--camera", "DSI-Pro", "--frames", "6"});
    ASSERT_EQ(sample.code, 0) << sample.err;
    const std::vector<std::string> frames = Lines(sample.out);
    // Each name gets its own picture and workspace, so no run can reuse another's results, while
    // frames and options stay the same to keep the pictures comparable. Calling it twice with one
    // name gives the identical command.
    auto stackArgs = [&](const std::string& name) {
        std::vector<std::string> args = {"stack",
                                         "-q",
                                         "--fix-gradients",
                                         "-o",
                                         folder.File(name + ".tif"),
                                         "--workspace",
                                         folder.File(name + ".starloom")};
        args.insert(args.end(), frames.begin(), frames.end());
        return args;
    };
    const SCliResult uninterrupted = RunCli(stackArgs("whole"));
    ASSERT_EQ(uninterrupted.code, 0) << uninterrupted.err;
    const std::string picture = ReadFileBytes(folder.File("whole.tif"));
    ASSERT_FALSE(picture.empty());

    // Killed at points from its start to its end; a run that ends before its kill is no case.
    const int delaysMs[] = {0, 20, 50, 100, 150, 220, 300, 450, 700, 1000};
    int killedRuns = 0;
    for (const int delay : delaysMs) {
        const std::string name = "killed-" + std::to_string(delay);
        {
            // The inner block ends the child object's life before the same command runs again on
            // its workspace.
            CSpawnedProgram child(STARLOOM_CLI_PATH, stackArgs(name), folder.File(name));
            ASSERT_GT(child.GetPid(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // The kill is sent before Wait collects the child. It can also succeed on a process
            // that has ended but not been waited for, so its result alone doesn't prove that the
            // run was cut off; the exit code below decides that.
            const bool killed = ::kill(child.GetPid(), SIGKILL) == 0;
            const int code = child.Wait(60s);
            if (code == 0) continue; // it was done before the kill
            // A run that didn't end with 0 must owe that to the kill; if the signal couldn't be
            // sent, the command failed by itself.
            EXPECT_TRUE(killed) << "after " << delay << " ms: exit " << code << ", " << child.Err();
            ++killedRuns;
        }
        const SCliResult again = RunCli(stackArgs(name));
        ASSERT_EQ(again.code, 0) << "the same command after a kill at " << delay << " ms: " << again.err;
        // Compared with == inside EXPECT_TRUE so that a mismatch doesn't print two whole binary
        // pictures, as EXPECT_EQ would.
        EXPECT_TRUE(ReadFileBytes(folder.File(name + ".tif")) == picture)
            << "the picture after a kill at " << delay << " ms differs from the uninterrupted one";
    }
    // On a machine fast enough to finish every run before its kill, the loop would check nothing
    // and still pass without this.
    EXPECT_GT(killedRuns, 0) << "no run was killed before it ended";
    // All the runs share this folder and its cache folder, so one look at the end covers every one
    // of them.
    EXPECT_EQ(Leftovers(folder.GetPath()), std::vector<std::string>())
        << "temporary files or markers of the killed runs stayed";
}

// Without --workspace the stack command works in a folder of its own under TMPDIR. The test points
// TMPDIR at a private folder holding one leftover of an ended process and one of a running
// process.
TEST(CliLeftovers, AStackWithoutAWorkspaceRemovesTheTemporaryFoldersOfKilledOnes) {
    CTempFolder folder("cli-stack-temp");
    const SCliResult sample =
        RunCli({"sample", folder.File("frames"), "--camera", "DSI-Pro", "--frames", "3"});
    ASSERT_EQ(sample.code, 0) << sample.err;
    std::filesystem::create_directories(folder.File("tmp"));
    // Here the process id follows "starloom-stack-", and it alone tells the two planted folders
    // apart as ended or running.
    const std::string killed =
        folder.File("tmp/starloom-stack-" + std::to_string(EndedProcessId()) + "-a1b2c3");
    const std::string running = folder.File("tmp/starloom-stack-" + std::to_string(getpid()) + "-d4e5f6");
    for (const std::string& leftover : {killed, running}) {
        std::filesystem::create_directories(leftover);
        std::ofstream(leftover + "/stack.starloom") << "partial";
    }
    const char* before = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards that
    // pointer serves only to tell whether the variable was set at all, which the copy can't show.
    const std::string saved = before ? before : "";
    setenv("TMPDIR", folder.File("tmp").c_str(), 1);
    std::vector<std::string> args = {"stack", "-q", "-o", folder.File("s.tif")};
    const std::vector<std::string> frames = Lines(sample.out);
    args.insert(args.end(), frames.begin(), frames.end());
    const SCliResult stacked = RunCli(args);
    // Put back before any result is checked, so a failed check can't leave later tests with a
    // TMPDIR that points into this test's folder.
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(stacked.code, 0) << stacked.err;
    EXPECT_FALSE(std::filesystem::exists(killed)) << "the folder of a killed stack command stayed";
    EXPECT_TRUE(std::filesystem::exists(running)) << "the folder of a running one was removed";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.File("tmp")))
        left.push_back(entry.path().filename().string());
    // Three folders could be here: the killed one, the running one and the command's own. A count
    // of 1, with the two checks above, shows that the command's own is gone too.
    EXPECT_EQ(left.size(), 1u) << "only the running one's folder stays: the command removes its own";
}
