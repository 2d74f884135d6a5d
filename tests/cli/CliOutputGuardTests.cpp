// Outputs that would destroy something: the open workspace, its frames, the frames being
// stacked, devices, FIFOs, folders, and names in folders that do not exist. Each request fails
// before any work with a message naming the output, and the target is left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// The type, size and bytes of whatever `path` names, for telling that it was not touched.
std::string Snapshot(const std::string& path) {
    // lstat does not follow symbolic links, so a target replaced by a link would show a different
    // mode. Any failure gives "<absent>", and two absent snapshots compare equal, which the cases
    // with a missing folder rely on.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "<absent>";
    std::string text = "mode " + std::to_string(st.st_mode) + " size " + std::to_string(st.st_size);
    // Only a regular file is opened, because reading a FIFO that has no writer would block. Other
    // kinds are compared by mode and size alone.
    if (S_ISREG(st.st_mode)) text += " " + std::to_string(std::hash<std::string>()(ReadFileBytes(path)));
    return text;
}

// Gives each test its own workspace, frames, FIFO and folder, and lets the case table name them by
// short keys instead of paths in a temporary folder.
class CliOutputGuard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunCli({"sample", m_folder.File("frames"), "--camera", "DSI-Pro", "--frames", "2"}).code,
                  0);
        // The order matters: the stack needs the workspace, and the frame is added under node 2,
        // the id by which the cases export the stack. Only frame_001 joins the workspace;
        // frame_002 stays outside it for the stack cases.
        ASSERT_EQ(RunCli({"new", File("ws")}).code, 0);
        ASSERT_EQ(RunCli({"add", File("ws"), "--stack", "luminance"}).code, 0);
        ASSERT_EQ(RunCli({"add-images", File("ws"), "--parent", "2", File("frame")}).code, 0);
        ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
        std::filesystem::create_directory(File("folder"));
    }

    std::string File(const std::string& key) const {
        static const std::map<std::string, std::string> kFiles = {
            {"ws", "sky.starloom"},
            {"ws2", "other.starloom"},
            {"frame", "frames/frame_001.fts"},
            {"frame2", "frames/frame_002.fts"},
            {"fifo", "pipe.tif"},
            {"folder", "folder.tif"},
            {"nofolder", "missing/out.tif"},
            {"nofolderws", "missing/sky.starloom"},
            {"null", "/dev/null"},
        };
        // at() throws on an unknown key, so a misspelt key fails the test instead of giving a
        // wrong path. A name starting with '/' is absolute and is not put under the temporary
        // folder.
        const std::string& name = kFiles.at(key);
        return name.front() == '/' ? name : m_folder.File(name);
    }

    std::vector<std::string> Expand(const std::vector<std::string>& args) const {
        std::vector<std::string> expanded;
        // An argument written {key} becomes its path and the rest pass unchanged: "{ws}" has 4
        // characters, so substr(1, 2) gives "ws", while "--node" stays. The size test comes first
        // because front() and back() need a non-empty string.
        for (const std::string& a : args)
            expanded.push_back(
                a.size() > 2 && a.front() == '{' && a.back() == '}' ? File(a.substr(1, a.size() - 2)) : a);
        return expanded;
    }

    CTempFolder m_folder{"cli-outputs"};
};

struct SGuardCase {
    std::vector<std::string> args;
    const char* target;  // the key of the file that must stay as it was
    const char* message; // a part of the message expected on stderr
};

TEST_F(CliOutputGuard, OutputsThatWouldDestroySomethingAreRefusedBeforeAnyWork) {
    const SGuardCase cases[] = {
        {{"export", "{ws}", "--node", "2", "-o", "{ws}"}, "ws", "sky.starloom is the open workspace"},
        {{"export", "{ws}", "--node", "2", "-o", "{frame}"}, "frame", "frame_001.fts is the frame"},
        {{"export", "{ws}", "--node", "2", "-o", "{null}"}, "null", "/dev/null is not a regular file"},
        {{"export", "{ws}", "--node", "2", "-o", "{fifo}"}, "fifo", "pipe.tif is not a regular file"},
        {{"export", "{ws}", "--node", "2", "-o", "{folder}"}, "folder", "folder.tif is a folder"},
        {{"export", "{ws}", "--node", "2", "-o", "{nofolder}"}, "nofolder", "The folder of"},
        {{"render", "{ws}", "--node", "3", "-o", "{ws}"}, "ws", "is the open workspace"},
        {{"render", "{frame}", "-o", "{frame}"}, "frame", "is one of the frames read"},
        {{"render", "{frame}", "-o", "{nofolder}"}, "nofolder", "The folder of"},
        {{"stack", "-o", "{frame}", "{frame}", "{frame2}"},
         "frame",
         "frame_001.fts is one of the frames read"},
        {{"stack", "-o", "{frame2}", "{frame}", "{frame2}"},
         "frame2",
         "frame_002.fts is one of the frames read"},
        {{"stack", "-o", "{nofolder}", "{frame}", "{frame2}"}, "nofolder", "The folder of"},
        {{"stack", "-o", "{null}", "{frame}", "{frame2}"}, "null", "not a regular file"},
        {{"stack", "--workspace", "{ws2}", "-o", "{ws2}", "{frame}", "{frame2}"},
         "ws2",
         "is the workspace of the stack"},
        {{"stack", "--force", "--workspace", "{ws}", "-o", "{ws}", "{frame}"},
         "ws",
         "is the workspace of the stack"},
        {{"stack", "--workspace", "{nofolderws}", "-o", "{ws2}", "{frame}"}, "nofolderws", "does not exist"},
        {{"new", "{nofolderws}"}, "nofolderws", "does not exist (--parents creates it)"},
    };
    // The cases share one fixture and run in order, so a case that damaged a file would also
    // disturb those after it. The snapshot is therefore taken anew for each case, just before its
    // command.
    for (const SGuardCase& c : cases) {
        const std::vector<std::string> args = Expand(c.args);
        std::string command;
        // Built from the arguments before expansion, so failure messages show the keys as the
        // table has them.
        for (const std::string& a : c.args)
            command += a + " ";
        const std::string target = File(c.target);
        const std::string before = Snapshot(target);
        // In a child with a time limit: writing to a FIFO without a reader would block.
        const SChildResult result = RunInChild(
            [&] {
                const SCliResult run = RunCli(args);
                // The text returned is empty only when both the exit code and the message are as
                // expected; otherwise it says what came instead.
                if (run.code != 1) return "exit code " + std::to_string(run.code) + ", stderr: " + run.err;
                if (run.err.find(c.message) == std::string::npos) return "stderr: " + run.err;
                return std::string();
            },
            std::chrono::seconds(60));
        // All three fields are checked so that a hang or a crash counts as a failure, as a wrong
        // message does.
        EXPECT_TRUE(result.finished && result.signal == 0 && result.exitCode == 0)
            << command << "should fail with \"" << c.message << "\": " << result.Describe();
        EXPECT_EQ(Snapshot(target), before) << command << "changed " << target;
        // No case passes --parents, so the "missing" folder must not appear after any of them.
        EXPECT_FALSE(std::filesystem::exists(m_folder.File("missing"))) << command << "created a folder";
    }
}

TEST_F(CliOutputGuard, ParentsCreatesTheMissingFolderOnPurpose) {
    // Two levels are absent here, so creating just the last folder would not be enough.
    const std::string nested = m_folder.File("a/b/sky.starloom");
    const SCliResult created = RunCli({"new", "--parents", nested});
    EXPECT_EQ(created.code, 0) << created.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(nested)) << "new --parents did not create " << nested;
    const std::string stacked = m_folder.File("c/d/stack.starloom");
    const SCliResult stack = RunCli({"stack", "--parents", "--workspace", stacked, "-o",
                                     m_folder.File("out.tif"), File("frame"), File("frame2")});
    // Exit code 3 is accepted too: stack gives it when a frame is left out, and this test is only
    // about the folders.
    EXPECT_EQ(stack.code == 0 || stack.code == 3, true) << stack.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(stacked)) << "stack --parents did not create " << stacked;
}

} // namespace
