// The desktop program as a person drives it: the main window with its controller, panes and
// menus, the choosers and message boxes answered by CScriptedUserDialogs.
#include <gtest/gtest.h>

#include "DesktopFixture.h"
#include "app/MenuRules.h"
#include "base/FrameFiles.h"

namespace {

// The expected rectangles are computed from the client size, so the test holds at whatever size
// the window opens. QRect takes a width and a height, hence each is written as far edge minus near
// edge. For a client of 1000 x 700 the workspace pane is 227 x 637 at (8, 29), the command pane
// 741 x 123 at (250, 3) and the image pane 752 x 564 at (244, 132).
TEST_F(DesktopTest, PanesFollowTheLayoutRules) {
    const QSize client = m_window->GetClient()->size();
    const int w = client.width(), h = client.height();
    EXPECT_EQ(UI().GetClientRect(), SRect(0, 0, w, h));
    EXPECT_EQ(UI().GetWorkspacePane()->GetWindow()->geometry(), QRect(8, 29, 235 - 8, h - 34 - 29));
    EXPECT_EQ(UI().GetCommandPane()->GetWindow()->geometry(), QRect(250, 3, w - 9 - 250, 126 - 3));
    EXPECT_EQ(UI().GetImagePane()->GetWindow()->geometry(), QRect(244, 132, w - 4 - 244, h - 4 - 132));
    EXPECT_EQ(UI().GetWorkspacePane()->GetControlId(), paneWorkspace);
    EXPECT_EQ(UI().GetImagePane()->GetControlId(), paneImage);
    EXPECT_EQ(UI().GetCommandPane()->GetControlId(), paneCommand);
}

TEST_F(DesktopTest, WithoutWorkspaceNodeCommandsDoNothing) {
    // The commands go straight to the controller, past any greyed menu item, so the handlers
    // themselves have to refuse when no workspace is open.
    for (int id : {cmdAddImages, cmdNewLuminanceStack, cmdNewLRGBStack, cmdNewFlatFrame, cmdDeleteImage,
                   cmdSaveImageAs, cmdProperties})
        UI().OnCommand(id);
    UI().OnNamedCommand("newLuminance", nullptr);
    // No answer was queued, but a question would still be recorded, so a count of zero shows that
    // none of the commands got as far as asking.
    EXPECT_EQ(m_dialogs.GetQuestions().GetSize(), 0) << "no chooser and no message";
    EXPECT_EQ(Doc().GetRowCount(), 0);
    EXPECT_EQ(UI().GetCommandPane()->GetGroupCount(), 0) << "the command pane is empty";
    QMenu* file = m_window->GetPopup(popupFile);
    // The popup is never opened here, so its items are refreshed by hand before their state is
    // read.
    UI().UpdateMenu(popupFile, file);
    EXPECT_FALSE(FindMenuCommand(file, cmdCloseWorkspace)->isEnabled());
    EXPECT_TRUE(FindMenuCommand(file, cmdNewWorkspace)->isEnabled());
}

TEST_F(DesktopTest, NewWorkspaceIsWrittenAndOffersTheNewGroup) {
    // Answers are queued before the command that asks for them, because the chooser is answered
    // while OnCommand is still running.
    m_dialogs.QueueFileCancel();
    UI().OnCommand(cmdNewWorkspace);
    EXPECT_FALSE(Doc().IsOpen()) << "a cancelled chooser changes nothing";

    NewWorkspace();
    const SRecordedQuestion* asked = m_dialogs.GetLastQuestion(questionFileChooser);
    // The next lines dereference the recorded question, so the test has to stop here when there is
    // none.
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->file.mode, chooseSaveFile);
    EXPECT_EQ(asked->file.filter, CString("Starloom Workspace;*.starloom"));
    EXPECT_TRUE(std::ifstream(Path("night.starloom").c_str()).good()) << "the workspace file exists";
    EXPECT_EQ(Doc().GetTitle(), CString("night"));

    CCommandPaneUI* pane = UI().GetCommandPane();
    ASSERT_EQ(pane->GetGroupCount(), 1);
    ICommandGroup* group = pane->GetGroup(0);
    EXPECT_EQ(group->GetCaption(), CString("New"));
    EXPECT_EQ(group->GetWidth(), 380);
    // Collecting the captions first lets one comparison check their number, their text and their
    // order.
    std::vector<std::string> captions;
    for (int i = 0; i < group->GetControlCount(); ++i)
        captions.push_back(dynamic_cast<CButtonControl*>(group->GetControl(i))->GetCaption().Std());
    EXPECT_EQ(captions, (std::vector<std::string>{"New Luminance", "New One-Shot Color", "New RGB"}));
    QMenu* file = m_window->GetPopup(popupFile);
    UI().UpdateMenu(popupFile, file);
    EXPECT_TRUE(FindMenuCommand(file, cmdCloseWorkspace)->isEnabled());
}

TEST_F(DesktopTest, AddImagesSortsTheNamesIgnoringCaseAndSelectsTheFirst) {
    NewWorkspace();
    WriteFrame(Path("b.fts"));
    WriteFrame(Path("A.fit"));
    // The names are queued in the reverse of the expected order, so the rows cannot come out right
    // by simply keeping the chooser's order.
    m_dialogs.QueueFiles({Path("b.fts"), Path("A.fit")});
    UI().OnCommand(cmdAddImages);
    const SRecordedQuestion* asked = m_dialogs.GetLastQuestion(questionFileChooser);
    EXPECT_EQ(asked->file.mode, chooseOpenFiles);
    // Each filter entry is a title, a semicolon and its patterns, with a bar between entries. The
    // raw patterns are taken from the program's own list, so a new camera format does not break
    // this test.
    EXPECT_EQ(asked->file.filter,
              CString("FITS Image File;*.fits,*.fit,*.fts,*.fits.gz,*.fit.gz,*.fts.gz,*.fz|Camera raw files;") +
                  GetRawFramePatterns())
        << "camera raw files are offered beside FITS frames";
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"A.fit", "b.fts"}));
    IImageNode* first = Doc().GetRow(0).node;
    EXPECT_EQ(Doc().GetSelection(), first);
    EXPECT_EQ(UI().GetImagePane()->GetNode(), first);
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), first);
    // Nothing waits between the command and this check, so the picture has to be ready by the time
    // OnCommand returns.
    EXPECT_TRUE(UI().GetImagePane()->GetDisplayBitmap().IsValid()) << "the frame's picture is shown";
}

TEST_F(DesktopTest, UnsupportedFileIsReportedAndTheOtherFilesAreAdded) {
    NewWorkspace();
    WriteFrame(Path("a.fts"));
    WriteFrame(Path("c.fts"));
    std::ofstream(Path("b.txt").c_str()) << "text";
    // The refused file sits in the middle both in the queued order (c, b, a) and in the sorted
    // order (a, b, c). A loop that gave up at the first failure would therefore lose a frame
    // either way.
    m_dialogs.QueueFiles({Path("c.fts"), Path("b.txt"), Path("a.fts")});
    UI().OnCommand(cmdAddImages);
    const SRecordedQuestion* message = m_dialogs.GetLastQuestion(questionMessageBox);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, CString("b.txt: Starloom does not know how to open that file type."));
    EXPECT_EQ(message->caption, CString("Starloom"));
    // Only the icon bits are compared; the other bits of the flags are left out of the check.
    EXPECT_EQ(message->flags & messageIconMask, unsigned(messageIconError));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a.fts", "c.fts"}));
}

TEST_F(DesktopTest, ExitSavesTheZoomAndTheCommandLineReopensIt) {
    NewWorkspace();
    UI().OnCommand(cmdZoom25);
    EXPECT_EQ(UI().GetImagePane()->GetZoom(), 0.25f);
    // No save command is sent before this, so closing the window has to leave the new zoom in the
    // file.
    m_window->close();
    std::ifstream file(Path("night.starloom").c_str(), std::ios::binary);
    // The buffer starts as zeros, so a missing or short file reads as zoom 0 and fails the
    // comparison below.
    char header[24] = {};
    file.read(header, sizeof(header));
    // The value is stored with its lowest byte first: 25 percent is the bytes 25, 0, 0, 0. It is
    // put together by hand so that the host's byte order does not matter, and each char goes
    // through uint8_t because a signed char above 127 would spread its sign into the higher bytes.
    const int32_t zoom = int32_t(uint8_t(header[20]) | uint8_t(header[21]) << 8 | uint8_t(header[22]) << 16 |
                                 uint8_t(header[23]) << 24);
    EXPECT_EQ(zoom, 25) << "zoom in percent at offset 20";

    // Creating the workspace has already recorded questions, so the reopening is measured against
    // this count and not against zero.
    const int asked = m_dialogs.GetQuestions().GetSize();
    // The quotes keep the path a single argument even when the temporary folder's name contains a
    // space.
    OpenWindow("\"" + Path("night.starloom") + "\"");
    EXPECT_TRUE(Doc().IsOpen()) << "opened once the window runs";
    EXPECT_EQ(Doc().GetPath(), Path("night.starloom"));
    EXPECT_EQ(UI().GetImagePane()->GetZoom(), 0.25f);
    EXPECT_EQ(m_dialogs.GetQuestions().GetSize(), asked) << "nothing was asked";
}

TEST_F(DesktopTest, OpeningAFileThatIsNoWorkspaceIsReported) {
    NewWorkspace();
    std::ofstream(Path("junk.starloom").c_str()) << "this is not a workspace at all, not even close to one";
    m_dialogs.QueueFiles({Path("junk.starloom")});
    UI().OnCommand(cmdOpenWorkspace);
    // The message's caption is fixed, but its text is only required to be there, so the wording
    // can change without touching this test.
    const SRecordedQuestion* message = m_dialogs.GetLastQuestion(questionMessageBox);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->caption, CString("Starloom"));
    EXPECT_FALSE(message->text.IsEmpty());
    // The earlier workspace was open when the bad file was chosen. A failed open ends with no
    // workspace at all and an empty command pane, not with the old one restored.
    EXPECT_FALSE(Doc().IsOpen());
    EXPECT_EQ(UI().GetCommandPane()->GetGroupCount(), 0);
}

TEST_F(DesktopTest, DeleteKeyAndContextMenuRemoveTheSelectedFrame) {
    NewWorkspace();
    for (const char* name : {"f1.fts", "f2.fts", "f3.fts"})
        WriteFrame(Path(name));
    m_dialogs.QueueFiles({Path("f1.fts"), Path("f2.fts"), Path("f3.fts")});
    UI().OnCommand(cmdAddImages);
    ASSERT_EQ(Doc().GetRowCount(), 3);
    QWidget* pane = UI().GetWorkspacePane()->GetWindow();
    // Adding the frames left the first one selected, so the key removes f1. It is sent to the
    // pane's own widget and so passes through the pane's key handling, not directly to the
    // controller.
    QTest::keyClick(pane, Qt::Key_Delete);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"f2.fts", "f3.fts"}));
    EXPECT_EQ(Doc().GetSelection(), Doc().GetRow(0).node) << "the frame now in its place";
    EXPECT_EQ(UI().GetImagePane()->GetNode(), Doc().GetRow(0).node);

    // The menu opens inside the handling of the mouse click, so its answer must be queued before
    // the click is sent.
    m_dialogs.QueueMenuChoice(cmdDeleteImage);
    // The click lands on row 1, which is f3, while f2 in row 0 is the selected frame. That f2 is
    // left afterwards shows the command acts on the row under the pointer.
    QTest::mouseClick(pane, Qt::RightButton, Qt::NoModifier, QPoint(40, RowY(1)));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"f2.fts"}));
    EXPECT_EQ(m_dialogs.GetLastQuestion(questionPopupMenu)->menu, UI().GetWorkspacePane()->GetContextMenu());

    // This time no choice is queued, which the scripted dialogs treat as a menu closed without
    // choosing.
    QTest::mouseClick(pane, Qt::RightButton, Qt::NoModifier, QPoint(40, RowY(0)));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"f2.fts"})) << "a dismissed menu does nothing";
}

// Covers the lifetime of nodes that the panes point to. Removing a stack also removes its frames,
// and the engine frees them a little later on its own, so each pane has to drop its pointer during
// the delete itself. The pointers stack and frame must not be used once the delete has been
// dispatched.
TEST_F(DesktopTest, DeletingAStackWhileOneOfItsFramesIsShownLetsGoOfTheFrame) {
    NewWorkspace();
    WriteFrame(Path("f1.fts"));
    WriteFrame(Path("loose.fts"));
    UI().OnCommand(cmdNewLuminanceStack);
    IImageNode* stack = Doc().GetSelection();
    ASSERT_NE(stack, nullptr);
    m_dialogs.QueueFiles({Path("f1.fts")});
    UI().OnCommand(cmdAddImages);
    // Frames are added to the selected stack. Clearing the selection first puts loose.fts at the
    // top level, where it survives the delete.
    UI().Select(nullptr);
    m_dialogs.QueueFiles({Path("loose.fts")});
    UI().OnCommand(cmdAddImages);
    IImageNode* frame = stack->GetChild(0);
    ASSERT_NE(frame, nullptr);
    UI().Select(frame);
    ASSERT_EQ(UI().GetImagePane()->GetNode(), frame);

    m_dialogs.QueueMessageResult(resultYes); // deleting a stack asks first
    // The command names the stack explicitly while its child is still the selection, so the node
    // to delete and the node on show are different.
    UI().DispatchNodeCommand(cmdDeleteImage, stack);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"loose.fts"}));
    EXPECT_EQ(Doc().GetSelection(), Doc().GetRow(0).node) << "the node now in the stack's place";
    EXPECT_EQ(UI().GetImagePane()->GetNode(), Doc().GetRow(0).node);
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), Doc().GetRow(0).node);
    QTest::qWait(100); // the engine frees the removed stack and its frame meanwhile
    // The selection changes only after the wait, so a pane that had kept the old frame would now
    // be working with freed memory.
    UI().Select(nullptr);
    EXPECT_EQ(UI().GetImagePane()->GetNode(), nullptr);
}

TEST_F(DesktopTest, NewLrgbStackBuildsLuminanceAndRgbWithItsColours) {
    NewWorkspace();
    // Read before the command, as this is the id the first new node will get. If it is 1, the rows
    // from Luminance to Blue have ids 1 to 5.
    const NodeId firstId = Doc().GetNextNodeId();
    UI().OnCommand(cmdNewLRGBStack);
    // A row's name is indented by one space per level, so the three colours are children of RGB
    // while Luminance and RGB stand side by side.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", "RGB", " Red", " Green", " Blue"}));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Doc().GetRow(i).node->GetId(), firstId + i) << "ids in creation order, row " << i;
    EXPECT_EQ(Doc().GetSelection(), Doc().GetRow(0).node);
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), Doc().GetRow(0).node);
}

TEST_F(DesktopTest, NewGroupButtonRaisesItsCommand) {
    NewWorkspace();
    ICommandGroup* group = UI().GetCommandPane()->GetGroup(0);
    auto* luminance = dynamic_cast<CButtonControl*>(group->GetControl(0));
    ASSERT_NE(luminance, nullptr);
    // This is the same name that OnNamedCommand takes, which ties the button to the controller's
    // command.
    ASSERT_EQ(luminance->GetCommand(), CString("newLuminance"));
    // A real click exercises the whole path from the button to the document. Once the new stack is
    // selected the pane shows other groups, so group and luminance are not used after this.
    QTest::mouseClick(luminance->GetButton(), Qt::LeftButton);
    // Lets any work the click left in the event queue finish before the state is read.
    QApplication::processEvents();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance"}));
    EXPECT_EQ(Doc().GetSelection(), Doc().GetRow(0).node);
    EXPECT_EQ(UI().GetCommandPane()->GetNode(), Doc().GetRow(0).node) << "the pane shows the new stack";
}

TEST_F(DesktopTest, ViewMenuAndViewCommands) {
    QMenu* view = m_window->GetPopup(popupView);
    UI().UpdateMenu(popupView, view);
    // A hidden item is not in the popup at all, so the lookup gives null instead of a disabled
    // item.
    EXPECT_EQ(FindMenuCommand(view, cmdShowStars), nullptr) << "hidden without Shift, stars or gradient";
    EXPECT_TRUE(FindMenuCommand(view, cmdZoom100)->isChecked());

    UI().OnCommand(cmdShowStars);
    UI().OnCommand(cmdInvertColors);
    UI().OnCommand(cmdZoom400);
    // The commands change the state but not the popup, so it has to be refreshed again before its
    // check marks are read.
    UI().UpdateMenu(popupView, view);
    ASSERT_NE(FindMenuCommand(view, cmdShowStars), nullptr);
    EXPECT_TRUE(FindMenuCommand(view, cmdShowStars)->isChecked());
    // With stars switched on the gradient item appears too, but unchecked: the two settings are
    // separate.
    EXPECT_FALSE(FindMenuCommand(view, cmdShowGradient)->isChecked());
    EXPECT_TRUE(FindMenuCommand(view, cmdInvertColors)->isChecked());
    EXPECT_TRUE(FindMenuCommand(view, cmdZoom400)->isChecked());
    EXPECT_FALSE(FindMenuCommand(view, cmdZoom100)->isChecked());

    UI().OnCommand(cmdShowGradient);
    EXPECT_TRUE(GetShowGradient()) << "toggled with nothing selected";
    // The same command a second time turns the gradient off, so it flips the setting and does not
    // merely set it.
    UI().OnCommand(cmdShowGradient);
    EXPECT_FALSE(GetShowGradient());
}

TEST_F(DesktopTest, ClosingTheWorkspaceSavesItAndEmptiesThePanes) {
    NewWorkspace();
    WriteFrame(Path("f1.fts"));
    m_dialogs.QueueFiles({Path("f1.fts")});
    UI().OnCommand(cmdAddImages);
    UI().OnCommand(cmdCloseWorkspace);
    EXPECT_FALSE(Doc().IsOpen());
    EXPECT_EQ(Doc().GetRowCount(), 0);
    EXPECT_EQ(UI().GetImagePane()->GetNode(), nullptr);
    EXPECT_EQ(UI().GetCommandPane()->GetGroupCount(), 0);

    // Closing emptied the tree, so the row seen after this can only have been read from the file.
    // No save command was sent in between.
    m_dialogs.QueueFiles({Path("night.starloom")});
    UI().OnCommand(cmdOpenWorkspace);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"f1.fts"})) << "the frame was saved with the workspace";
    EXPECT_EQ(UI().GetImagePane()->GetNode(), Doc().GetSelection());
}

TEST_F(DesktopTest, CalibrationGroupsAreMadeInAStackAndTakeFrames) {
    NewWorkspace();
    WriteFrame(Path("dark1.fts"));
    WriteFrame(Path("dark2.fts"));
    UI().OnCommand(cmdNewLuminanceStack);
    IImageNode* stack = Doc().GetSelection();
    ASSERT_NE(stack, nullptr);
    // The group goes into the selected stack and becomes the selection itself, which is why the
    // Add Images below fills the group and not the stack.
    UI().OnCommand(cmdNewDarksGroup);
    IImageNode* darks = Doc().GetSelection();
    ASSERT_NE(darks, stack) << "New Darks selected no new group";
    EXPECT_EQ(darks->GetParent(), stack);
    EXPECT_EQ(darks->GetName().Std(), "Darks");
    // The menu's rules are asked directly, without a popup, so this checks the decision and not
    // how it is drawn.
    EXPECT_TRUE(IsMenuItemEnabled(GetImageMenuState(true, darks), cmdAddImages))
        << "Add Images is off for a group";
    m_dialogs.QueueFiles({Path("dark1.fts"), Path("dark2.fts")});
    UI().OnCommand(cmdAddImages);
    EXPECT_EQ(darks->GetChildCount(), 2);

    // Adding frames moves the selection to a frame, so the group has to be selected again before
    // its own command groups can be examined.
    UI().Select(darks);
    CCommandPaneUI* pane = UI().GetCommandPane();
    ASSERT_NE(pane->FindGroup("Calibration Frames", tabHome), nullptr)
        << "the group's frames are not described";
    ASSERT_NE(pane->FindGroup("New", tabHome), nullptr) << "the group offers no Add Images";
    EXPECT_EQ(darks->GetPropertyString("calibrationFramesDesc").Std(), "2 frames");
    EXPECT_EQ(darks->GetPropertyString("calibrationExposureDesc").Std(), "60 s");

    // A group belongs to a stack: none is made for a frame or the workspace itself.
    UI().Select(darks->GetChild(0));
    UI().OnCommand(cmdNewBiasGroup);
    UI().Select(nullptr);
    UI().OnCommand(cmdNewBiasGroup);
    // One comparison covers both refused commands, since a bias group made by either would show up
    // as an extra row.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", " Darks", "  dark1.fts", "  dark2.fts"}));
}

} // namespace

TEST_F(DesktopTest, WatchFolderAddsEachNewFrameOnceUntilItIsChosenAgain) {
    NewWorkspace();
    UI().OnCommand(cmdNewLuminanceStack);
    IImageNode* stack = Doc().GetSelection();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetNodeType(), typeStack);
    // A folder of its own starts empty, so the frame counts below come only from the files written
    // here.
    CTempFolder night("desktop-watch");
    m_dialogs.QueueFolder(CString(night.GetPath()));
    // The command is a toggle: the first use asks for a folder and starts the watch, the next one
    // stops it without asking.
    UI().DispatchNodeCommand(cmdWatchFolder, stack);
    ASSERT_TRUE(UI().IsWatching(stack));
    QMenu* image = m_window->GetPopup(popupImage);
    UI().UpdateMenu(popupImage, image);
    EXPECT_TRUE(FindMenuCommand(image, cmdWatchFolder)->isChecked())
        << "the menu shows the stack is watching";

    WriteFrame(CString(night.File("frame_001.fts")));
    // The frame is complete once it has stayed unchanged for the settle time (two seconds).
    for (int i = 0; i < 200 && stack->GetChildCount() < 1; ++i)
        QTest::qWait(50);
    // The loop above gives up after 200 x 50 ms, about 10 seconds, so this tells a frame that
    // arrived from a timeout.
    ASSERT_EQ(stack->GetChildCount(), 1) << "the new frame was not added";
    // Leaves the watch time to look at the folder again, when it must recognise the frame it has
    // already added.
    QTest::qWait(1500);
    EXPECT_EQ(stack->GetChildCount(), 1) << "a frame is added once";

    UI().DispatchNodeCommand(cmdWatchFolder, stack);
    EXPECT_FALSE(UI().IsWatching(stack)) << "choosing it again stops the watch";
    WriteFrame(CString(night.File("frame_002.fts")));
    // The wait is 1.5 seconds longer than the two-second settle time, so a watch that was still
    // running would have had time to add the second frame.
    QTest::qWait(3500);
    EXPECT_EQ(stack->GetChildCount(), 1) << "a stopped watch adds nothing";
}
