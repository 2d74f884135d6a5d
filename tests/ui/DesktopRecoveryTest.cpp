// The desktop program after a failure while it shows a node: every pane follows the selection
// and the error is reported once, naming the file.
#include <filesystem>

#include "DesktopFixture.h"

namespace {

// A frame whose header reads but whose pixels are cut short.
void DamageFrame(const CString& path) {
    std::filesystem::resize_file(path.c_str(), 2880 + 100);
}

TEST_F(DesktopTest, AFrameTheStackCannotReadIsMarkedOnItsRowAndSaysWhy) {
    NewWorkspace();
    UI().OnCommand(cmdNewLuminanceStack);
    IImageNode* stack = Doc().GetSelection();
    ASSERT_NE(stack, nullptr);
    for (const char* name : {"a.fts", "b.fts", "c.fts"})
        WriteFrame(Path(name));
    // The frames are added while the engine waits, and one is cut short behind the program's
    // back before the stack reads it.
    UI().GetApp().StopEngine();
    m_dialogs.QueueFiles({Path("a.fts"), Path("b.fts"), Path("c.fts")});
    UI().OnCommand(cmdAddImages);
    ASSERT_EQ(stack->GetChildCount(), 3);
    DamageFrame(Path("b.fts"));
    UI().GetApp().StartEngine();
    for (int i = 0; i < 200 && stack->NeedsUpdate(); ++i)
        QTest::qWait(50);
    ASSERT_FALSE(stack->NeedsUpdate()) << "the stack's update did not complete";
    // The frames without stars and the one that could not be read, each on its row.
    EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(stack->GetChild(0)), CString("no stars"));
    EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(stack->GetChild(1)), CString("unreadable"));
    EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(stack->GetChild(2)), CString("no stars"));
    UI().Select(stack->GetChild(1));
    const std::string shown = UI().GetImagePane()->GetShownText().Std();
    EXPECT_EQ(shown.rfind("Unable to read " + Path("b.fts").Std() + ": ", 0), 0u)
        << "the image pane says why: " << shown;
}

TEST_F(DesktopTest, OpeningAWorkspaceWhoseSelectionIsADamagedFrameShowsItEverywhere) {
    // Workspace "night": one frame, then the frame is damaged behind the program's back.
    NewWorkspace("night.starloom");
    WriteFrame(Path("m31.fts"));
    m_dialogs.QueueFiles({Path("m31.fts")});
    UI().OnCommand(cmdAddImages);
    ASSERT_EQ(Doc().GetRowCount(), 1);
    // Another workspace is open when "night" is opened again.
    NewWorkspace("other.starloom");
    WriteFrame(Path("other.fts"));
    m_dialogs.QueueFiles({Path("other.fts")});
    UI().OnCommand(cmdAddImages);
    DamageFrame(Path("m31.fts"));

    const int messagesBefore = m_dialogs.CountQuestions(questionMessageBox);
    m_dialogs.QueueFiles({Path("night.starloom")});
    UI().OnCommand(cmdOpenWorkspace);
    QApplication::processEvents();

    ASSERT_TRUE(Doc().IsOpen());
    EXPECT_EQ(Doc().GetTitle(), CString("night")) << "the opened workspace's title";
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"m31.fts"})) << "the opened workspace's tree";
    IImageNode* frame = Doc().GetRow(0).node;
    EXPECT_EQ(Doc().GetSelection(), frame) << "the saved selection is the damaged frame";
    EXPECT_EQ(UI().GetImagePane()->GetNode(), frame) << "the image pane shows it";
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), frame) << "the command pane shows it";
    ASSERT_GT(UI().GetCommandPane()->GetGroupCount(), 0) << "with the frame's groups";
    EXPECT_EQ(UI().GetCommandPane()->GetGroup(0)->GetNode(), frame);
    EXPECT_EQ(UI().GetWorkspacePane()->GetContentHeight(), 20 + UI().GetWorkspacePane()->GetRowHeight())
        << "the tree pane was laid out for the opened workspace's one row";

    const int messages = m_dialogs.CountQuestions(questionMessageBox) - messagesBefore;
    ASSERT_EQ(messages, 1) << "the failure is reported once";
    const SRecordedQuestion* message = m_dialogs.GetLastQuestion(questionMessageBox);
    EXPECT_NE(message->text.Std().find(Path("m31.fts").Std()), std::string::npos)
        << "the message names the file: " << message->text.Std();

    // Selecting the other way round goes through the same steps: nothing stays stale.
    UI().Select(nullptr);
    EXPECT_EQ(UI().GetImagePane()->GetNode(), nullptr);
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), nullptr);
    const int beforeSelect = m_dialogs.CountQuestions(questionMessageBox);
    UI().Select(frame);
    EXPECT_EQ(Doc().GetSelection(), frame);
    EXPECT_EQ(UI().GetImagePane()->GetNode(), frame);
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), frame);
    EXPECT_EQ(m_dialogs.CountQuestions(questionMessageBox) - beforeSelect, 1) << "reported once again";
}

} // namespace
