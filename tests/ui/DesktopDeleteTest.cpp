// Deleting in the desktop program: a stack or a group asks first, a frame does not, and
// Edit > Undo brings the last deleted node back exactly as it was.
#include <QKeyEvent>
#include <fstream>
#include <iterator>

#include "DesktopFixture.h"

namespace {

// The workspace file's bytes without the update stamp counter (bytes 16..19 of the header),
// which moves on with every change anywhere.
std::vector<uint8_t> SavedBytes(CWorkspaceDoc& doc) {
    // The document is written out first, so the bytes read back are those of its state at this
    // call.
    doc.Save();
    std::ifstream file(doc.GetPath().c_str(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The second bound covers a file shorter than 20 bytes, where writing up to index 19 would run
    // past the vector.
    for (size_t i = 16; i < 20 && i < bytes.size(); ++i)
        bytes[i] = 0;
    return bytes;
}

// A test calls MakeNight first: it sets m_stack and leaves five rows, with the stack at row 0,
// b.fts at row 2 and loose.fts at row 4.
class DesktopDeleteTest : public DesktopTest {
protected:
    // A workspace holding a luminance stack of three frames with a changed setting, then a
    // frame under the root; the engine stays stopped so that nothing changes by itself.
    void MakeNight() {
        UI().GetApp().StopEngine();
        NewWorkspace();
        // Stopped once more, so that the engine is at rest whatever the new workspace did to it.
        UI().GetApp().StopEngine();
        UI().OnCommand(cmdNewLuminanceStack);
        m_stack = Doc().GetSelection();
        ASSERT_NE(m_stack, nullptr);
        for (const char* name : {"a.fts", "b.fts", "c.fts", "loose.fts"})
            WriteFrame(Path(name));
        // The chooser's answer is queued before the command, because the command asks for the
        // files while it runs.
        m_dialogs.QueueFiles({Path("a.fts"), Path("b.fts"), Path("c.fts")});
        UI().OnCommand(cmdAddImages);
        m_stack->SetPropertyFloat("hdrCurvesIntensity", 0.25f);
        ASSERT_FLOAT_EQ(m_stack->GetPropertyFloat("hdrCurvesIntensity"), 0.25f);
        // With nothing selected the next Add Images puts its frame under the root; with the stack
        // still selected it would become a fourth child.
        UI().Select(nullptr);
        m_dialogs.QueueFiles({Path("loose.fts")});
        UI().OnCommand(cmdAddImages);
        ASSERT_EQ(RowNames(),
                  (std::vector<std::string>{"Luminance", " a.fts", " b.fts", " c.fts", "loose.fts"}));
    }
    // sendEvent returns after the key is handled, so the question, its answer and the deletion are
    // over when this returns. An answer must therefore be queued before the call.
    void PressDelete() {
        UI().GetWorkspacePane()->SetFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(UI().GetWorkspacePane()->GetWindow(), &press);
    }

    IImageNode* m_stack = nullptr;
};

// The same key press is answered No, then Yes. The rows, the Edit menu and the saved bytes are
// then compared around the undo. After the deletion the test reads the node through the document's
// selection and leaves m_stack alone.
TEST_F(DesktopDeleteTest, DeletingAStackAsksAndUndoBringsItBackIdentical) {
    MakeNight();
    UI().Select(m_stack);
    // Taken with the stack selected, which is also the selection the undo is expected to leave.
    const std::vector<uint8_t> before = SavedBytes(Doc());

    const int asked = m_dialogs.CountQuestions(questionMessageBox);
    m_dialogs.QueueMessageResult(resultNo);
    PressDelete();
    ASSERT_EQ(m_dialogs.CountQuestions(questionMessageBox), asked + 1) << "deleting a stack asks first";
    const SRecordedQuestion* question = m_dialogs.GetLastQuestion(questionMessageBox);
    EXPECT_EQ(question->text, CString("Delete stack \"Luminance\" and its 3 frames?"));
    // The mask keeps the button bits, so other flags of the box do not affect the comparison.
    EXPECT_EQ(question->flags & messageButtonsMask, unsigned(messageYesNo));
    EXPECT_EQ(RowNames().size(), 5u) << "No keeps the stack";

    m_dialogs.QueueMessageResult(resultYes);
    PressDelete();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"loose.fts"})) << "Yes deletes the stack and its frames";
    QMenu* edit = m_window->GetPopup(popupEdit);
    // The menu item's text and state are read after this update, which has to follow the deletion
    // to reflect it.
    UI().UpdateMenu(popupEdit, edit);
    EXPECT_TRUE(FindMenuCommand(edit, cmdUndo)->isEnabled());
    EXPECT_EQ(FindMenuCommand(edit, cmdUndo)->text(), "&Undo Delete \"Luminance\"");

    UI().OnCommand(cmdUndo);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", " a.fts", " b.fts", " c.fts", "loose.fts"}))
        << "the stack is back in its place with its frames";
    ASSERT_NE(Doc().GetSelection(), nullptr);
    EXPECT_EQ(Doc().GetSelection()->GetName(), CString("Luminance")) << "and selected";
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), Doc().GetSelection());
    EXPECT_FLOAT_EQ(Doc().GetSelection()->GetPropertyFloat("hdrCurvesIntensity"), 0.25f)
        << "with its settings";
    // EXPECT_TRUE on the comparison keeps a failure from printing the contents of both files.
    EXPECT_TRUE(SavedBytes(Doc()) == before) << "the workspace saves the same bytes as before the deletion";

    UI().UpdateMenu(popupEdit, edit);
    EXPECT_FALSE(FindMenuCommand(edit, cmdUndo)->isEnabled()) << "one deletion is undone once";
    // The command is sent straight to the controller, past the disabled menu item, so the command
    // itself has to do nothing.
    UI().OnCommand(cmdUndo);
    EXPECT_EQ(RowNames().size(), 5u) << "a second undo changes nothing";
}

TEST_F(DesktopDeleteTest, DeletingAFrameDoesNotAskAndUndoPutsItBackInItsPlace) {
    MakeNight();
    UI().Select(Doc().GetRow(2).node); // b.fts
    const std::vector<uint8_t> before = SavedBytes(Doc());
    const int asked = m_dialogs.CountQuestions(questionMessageBox);
    // No answer is queued here; the unchanged question count shows that none was needed.
    PressDelete();
    EXPECT_EQ(m_dialogs.CountQuestions(questionMessageBox), asked)
        << "a single frame goes without a question";
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", " a.fts", " c.fts", "loose.fts"}));
    UI().OnCommand(cmdUndo);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", " a.fts", " b.fts", " c.fts", "loose.fts"}));
    EXPECT_EQ(Doc().GetSelection()->GetName(), CString("b.fts"));
    EXPECT_TRUE(SavedBytes(Doc()) == before);
}

TEST_F(DesktopDeleteTest, AnotherWorkspaceForgetsTheDeletion) {
    MakeNight();
    // Row 4 is loose.fts, a single frame, so the deletion needs no answer.
    UI().Select(Doc().GetRow(4).node);
    PressDelete();
    // The second workspace gets its own file name, as night.starloom already exists in the same
    // folder. It has no rows, so a node brought back by the undo would raise the count from 0 to
    // 1.
    NewWorkspace("second.starloom");
    UI().OnCommand(cmdUndo);
    EXPECT_EQ(Doc().GetRowCount(), 0) << "a deletion of another workspace is not undone here";
}

} // namespace
