// Several programs on one workspace: each command that may save holds the workspace's lock for
// its whole run, so edits made at once are all kept; a command that cannot get the lock in
// time refuses with the holder's process id and changes nothing; a lock left by a process that
// died is taken over; and a command that only reads needs no lock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>

#include "app/WorkspaceLock.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/ChildProcess.h"
#include "tests/fixtures/SpawnedProgram.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 10;

class CliWorkspaceLock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunCli({"sample", m_folder.File("frames"), "--camera", "DSI-Pro", "--frames",
                          std::to_string(kFrames)})
                      .code,
                  0);
        ASSERT_EQ(RunCli({"new", Workspace()}).code, 0);
        ASSERT_EQ(RunCli({"add", Workspace(), "--stack", "luminance"}).code, 0);
    }

    std::string Workspace() const { return m_folder.File("sky.starloom"); }
    std::string Frame(int i) const {
        char name[32];
        std::snprintf(name, sizeof name, "frames/frame_%03d.fts", i);
        return m_folder.File(name);
    }
    // The names of the frames of the stack (node 2) as `info --json` tells them.
    std::multiset<std::string> FramesOfStack() const {
        const SCliResult info = RunCli({"info", Workspace(), "--json"});
        EXPECT_EQ(info.code, 0) << info.err;
        std::multiset<std::string> names;
        const nlohmann::json json = nlohmann::json::parse(info.out);
        for (const auto& stack : json["root"]["children"])
            for (const auto& frame : stack["children"])
                names.insert(frame["name"].get<std::string>());
        return names;
    }
    std::string PropertyOfStack(const std::string& name) const {
        const SCliResult info = RunCli({"info", Workspace(), "--json"});
        return info.out.find("\"" + name + "\": true") != std::string::npos ? "true" : "false";
    }

    CTempFolder m_folder{"cli-lock"};
};

TEST_F(CliWorkspaceLock, CommandsRunAtOnceKeepEveryEdit) {
    // Ten programs each add one frame, and one more switches drizzle on, all at the same time.
    std::vector<std::unique_ptr<CSpawnedProgram>> programs;
    for (int i = 1; i <= kFrames; ++i)
        programs.push_back(std::make_unique<CSpawnedProgram>(
            STARLOOM_CLI_PATH,
            std::vector<std::string>{"--wait", "60", "add-images", Workspace(), "--parent", "2", Frame(i)},
            m_folder.File("add" + std::to_string(i))));
    programs.push_back(std::make_unique<CSpawnedProgram>(
        STARLOOM_CLI_PATH,
        std::vector<std::string>{"--wait", "60", "set", Workspace(), "--node", "2", "useDrizzle=true"},
        m_folder.File("set")));
    for (size_t i = 0; i < programs.size(); ++i) {
        const int code = programs[i]->Wait(120s);
        EXPECT_EQ(code, 0) << "program " << i << " (process " << programs[i]->GetPid()
                           << "): " << programs[i]->Err();
    }
    std::multiset<std::string> expected;
    for (int i = 1; i <= kFrames; ++i)
        expected.insert(std::filesystem::path(Frame(i)).filename().string());
    EXPECT_EQ(FramesOfStack(), expected) << "frames of the stack after " << kFrames << " add-images at once";
    EXPECT_EQ(PropertyOfStack("useDrizzle"), "true") << "the set made at the same time was lost";
    EXPECT_FALSE(std::filesystem::exists(CWorkspaceLock::LockPathOf(CString(Workspace())).Std()))
        << "the lock file stayed after the last command";
}

TEST_F(CliWorkspaceLock, AHeldWorkspaceIsRefusedAfterTheWaitAndLeftAsItWas) {
    CWorkspaceLock holder;
    holder.Acquire(CString(Workspace()), 0);
    ASSERT_TRUE(holder.IsHeld());
    const std::string before = ReadFileBytes(Workspace());
    const std::string refusal =
        "The workspace is in use by another Starloom (process " + std::to_string(getpid()) + ").";
    const std::vector<std::vector<std::string>> commands = {
        {"--wait", "0.2", "set", Workspace(), "--node", "2", "useDrizzle=true"},
        {"--wait", "0.2", "add-images", Workspace(), "--parent", "2", Frame(1)},
        {"--wait", "0.2", "delete", Workspace(), "--node", "2"},
        {"--wait", "0.2", "update", Workspace()},
        {"--wait", "0.2", "add", Workspace(), "--stack", "luminance"},
        {"--wait", "0.2", "new", "--force", Workspace()},
    };
    for (const auto& args : commands) {
        const auto started = std::chrono::steady_clock::now();
        const SCliResult result = RunCli(args);
        EXPECT_EQ(result.code, 1) << args[2] << ": " << result.err;
        EXPECT_NE(result.err.find(refusal), std::string::npos) << args[2] << " said: " << result.err;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << args[2] << " did not wait";
        EXPECT_EQ(ReadFileBytes(Workspace()), before) << args[2] << " changed the held workspace";
    }
    // Reading needs no lock.
    const SCliResult info = RunCli({"info", Workspace()});
    EXPECT_EQ(info.code, 0) << "info of a held workspace: " << info.err;

    holder.Release();
    const SCliResult set = RunCli({"set", Workspace(), "--node", "2", "useDrizzle=true"});
    EXPECT_EQ(set.code, 0) << "set once the holder let go: " << set.err;
}

TEST_F(CliWorkspaceLock, TheLockOfAProcessThatDiedIsTakenOver) {
    // A process takes the lock and dies without letting go: its lock file stays.
    const SChildResult died = RunInChild(
        [&] {
            auto* leaked = new CWorkspaceLock;
            leaked->Acquire(CString(Workspace()), 0);
            return leaked->IsHeld() ? std::string() : std::string("no lock");
        },
        30s);
    ASSERT_EQ(died.exitCode, 0) << died.Describe();
    ASSERT_TRUE(std::filesystem::exists(CWorkspaceLock::LockPathOf(CString(Workspace())).Std()));
    const SCliResult set = RunCli({"--wait", "0", "set", Workspace(), "--node", "2", "useDrizzle=true"});
    EXPECT_EQ(set.code, 0) << "set after the holder died: " << set.err;
    EXPECT_EQ(PropertyOfStack("useDrizzle"), "true");
}

} // namespace
