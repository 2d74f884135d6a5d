/*
 * Gives each test a freshly opened main window and a temporary folder, with helpers that write
 * small FITS frames, create a workspace and read its rows. SetUp starts the library and the core
 * and makes sure a stack kind exists before the window opens; TearDown destroys the window before
 * the library shuts down. Tests queue an answer in m_dialogs, then send a command to the
 * controller, which takes the answer while the command runs.
 */
#pragma once
// The desktop program as a person drives it: the main window with its controller, panes and
// menus, the choosers and message boxes answered by CScriptedUserDialogs. The fixture of the
// desktop tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "app/CommandIds.h"
#include "app/StarloomCore.h"
#include "base/Library.h"
#include "fits/FitsWriter.h"
#include "stacking/SyntheticFlat.h"
#include "tests/fixtures/TempFolder.h"
#include "ui/app/MainWindow.h"
#include "ui/app/StarloomUI.h"
#include "ui/controls/ButtonControl.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/ScriptedUserDialogs.h"
#include "ui/panes/CommandPane.h"
#include "ui/panes/ImagePane.h"
#include "ui/panes/Menus.h"
#include "ui/panes/WorkspacePane.h"
#include "workspace/NodeFactory.h"
#include "workspace/WorkspaceDoc.h"

// Stands in for the stack kind while the program has none registered.
inline IImageNode* CreateStandInStack(NodeId id, const CString& name) {
    auto* stack = new CFakeNode(id, name, true);
    stack->permissive = true;
    return stack;
}
// The creator used for reading has no name to pass on, so the stack starts with an empty one.
inline IImageNode* CreateStandInStackFromStream(NodeId id) {
    return CreateStandInStack(id, "");
}

// Runs in every SetUp; a kind that already has a creator is left as it is, so repeated calls
// register nothing twice.
inline void EnsureStackKind() {
    const SNodeKindCreators* kind = FindNodeKind(typeStack);
    if (!kind || !kind->create)
        RegisterNodeKind(typeStack, {&CreateStandInStackFromStream, &CreateStandInStack});
}

inline void WriteFrame(const CString& path) {
    CFitsWriter writer(16, 16, 12);
    writer.AddInteger("EXPTIME", 60);
    std::vector<uint16_t> samples(16 * 12);
    // The samples rise from 1000 to 1000 + 37 * 191 = 8067, which fits in 16 bits.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(1000 + 37 * i);
    writer.SetWordSamples(samples.data(), int64_t(samples.size()));
    writer.WriteFile(path);
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        StartLibrary(0);
        InitStarloomCore();
        EnsureStackKind();
        SetShowGradient(false);
        OpenWindow("");
    }
    void TearDown() override {
        m_window.reset();
        ShutdownLibrary();
    }
    void OpenWindow(const CString& commandLine) {
        // The old window goes before the new one is built; assigning alone would have both alive
        // for a moment.
        m_window.reset();
        m_window = std::make_unique<CMainWindow>(2);
        ASSERT_TRUE(m_window->Create(commandLine));
        m_window->resize(1000, 700);
        m_window->show();
        // Handles the events pending from resizing and showing before a test looks at the window.
        QApplication::processEvents();
    }
    CStarloomUI& UI() { return *m_window->GetController(); }
    CWorkspaceDoc& Doc() { return UI().GetDocument(); }
    // The name is appended as it stands, without adding a separator.
    CString Path(const char* name) const { return (m_folder.GetPath() + name).c_str(); }
    void NewWorkspace(const char* name = "night.starloom") {
        m_dialogs.QueueFiles({Path(name)});
        UI().OnCommand(cmdNewWorkspace);
        ASSERT_TRUE(Doc().IsOpen());
    }
    // One space per level of depth: a frame in a top-level stack reads " a.fts".
    std::vector<std::string> RowNames() {
        std::vector<std::string> names;
        for (int i = 0; i < Doc().GetRowCount(); ++i)
            names.push_back(std::string(Doc().GetRow(i).depth, ' ') + Doc().GetRow(i).node->GetName().Std());
        return names;
    }
    // The middle of the row, counted from the top of row 0: with rows 20 high, row 2 gives 50.
    int RowY(int row) {
        CWorkspacePaneUI* pane = UI().GetWorkspacePane();
        return row * pane->GetRowHeight() + pane->GetRowHeight() / 2;
    }

    // Members are destroyed in reverse order, so a window still open goes before the dialogs and
    // the folder.
    CTempFolder m_folder{"desktop"};
    CScriptedUserDialogs m_dialogs;
    std::unique_ptr<CMainWindow> m_window;
};
