// The lock an open workspace holds in the application: a second application (the desktop
// program and a command, or two windows) cannot open or replace it until the first lets go.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/StarloomApp.h"
#include "app/StarloomCore.h"
#include "base/Exception.h"
#include "tests/fixtures/FailureOf.h"
#include "tests/fixtures/TempFolder.h"

namespace {

TEST(WorkspaceLockInApp, AnOpenWorkspaceIsHeldUntilItIsClosed) {
    InitStarloomCore();
    CTempFolder folder("app-lock");
    const CString path(folder.File("sky.starloom").c_str());
    const CString other(folder.File("other.starloom").c_str());
    const std::string refusal =
        "The workspace is in use by another Starloom (process " + std::to_string(getpid()) + ").";

    CStarloomApp first;
    first.SetAutoStartEngine(false);
    first.NewWorkspace(path);
    CStarloomApp second;
    second.SetAutoStartEngine(false);
    second.SetWorkspaceLocking(true, 100);
    second.NewWorkspace(other);

    EXPECT_EQ(FailureOf([&] { second.LoadWorkspace(path); }), refusal)
        << "opening a workspace held by another";
    EXPECT_EQ(second.GetDocument().GetPath(), other) << "a refused open left the open workspace";
    EXPECT_EQ(FailureOf([&] { second.NewWorkspace(path); }), refusal) << "creating over a held workspace";
    // Reopening the workspace one holds keeps its lock.
    EXPECT_EQ(FailureOf([&] { first.LoadWorkspace(path); }), "<no error>");

    first.CloseWorkspace();
    EXPECT_EQ(FailureOf([&] { second.LoadWorkspace(path); }), "<no error>")
        << "opening after the holder closed";
    EXPECT_EQ(FailureOf([&] { first.LoadWorkspace(other); }), "<no error>")
        << "the workspace the second application left is free again";
    first.Shutdown();
    second.Shutdown();
    EXPECT_FALSE(std::filesystem::exists(folder.File(".sky.starloom.lock"))) << "lock file after shut-down";
}

} // namespace
