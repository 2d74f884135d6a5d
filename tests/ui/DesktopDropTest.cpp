// Frames dropped on the desktop program's window from a file manager, and what the program
// shows before there is anything to show.
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "DesktopFixture.h"

namespace {

// A one-shot colour frame: its header names an RGGB colour filter.
void WriteColourFrame(const CString& path) {
    // 16 bits per sample, 16 wide and 12 high, which is why 192 samples follow.
    CFitsWriter writer(16, 16, 12);
    writer.AddInteger("EXPTIME", 30);
    writer.AddString("BAYERPAT", "RGGB");
    // One flat value is enough, since the tests using this frame look at the kind of stack it
    // lands in and not at its pixels.
    std::vector<uint16_t> samples(16 * 12, 2000);
    writer.SetWordSamples(samples.data(), int64_t(samples.size()));
    writer.WriteFile(path);
}

// Drop builds the drag data and sends the enter event, then the drop event, straight to the main
// window, so its effects can be checked as soon as it returns.
class DesktopDropTest : public DesktopTest {
protected:
    // Drops the files on the window as a file manager does.
    void Drop(std::initializer_list<CString> paths) {
        // The events hold a pointer to this data and do not own it; it lives until both have been
        // handled.
        QMimeData data;
        QList<QUrl> urls;
        for (const CString& path : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.Std())));
        data.setUrls(urls);
        QWidget* window = m_window.get();
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The enter event comes first because Qt delivers a drop to a widget that has accepted the
        // drag. If it is refused, the ASSERT leaves Drop before the drop is sent.
        QApplication::sendEvent(window, &enter);
        ASSERT_TRUE(enter.isAccepted()) << "the window takes a drag of files";
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
    }
};

// The fixture opens the window with no workspace, so the hint and the answer to the drop are
// checked before NewWorkspace, and the hint for an open workspace after it.
TEST_F(DesktopDropTest, FirstLaunchTellsWhatToDoAndADropAsksForAWorkspace) {
    const std::string hint = UI().GetImagePane()->GetShownText().Std();
    EXPECT_NE(hint.find("File > New Workspace"), std::string::npos) << hint;
    EXPECT_NE(hint.find("dropped"), std::string::npos) << "the hint says frames can be dropped: " << hint;
    WriteFrame(Path("a.fts"));
    Drop({Path("a.fts")});
    const SRecordedQuestion* message = m_dialogs.GetLastQuestion(questionMessageBox);
    ASSERT_NE(message, nullptr) << "a drop without a workspace is answered";
    EXPECT_NE(message->text.Std().find("New Workspace"), std::string::npos) << message->text.Std();
    NewWorkspace();
    EXPECT_NE(UI().GetImagePane()->GetShownText().Std().find("Add Images"), std::string::npos)
        << "an open workspace with nothing selected says how to add frames";
}

TEST_F(DesktopDropTest, FramesAndFoldersGoToNewStacksByTheirKind) {
    NewWorkspace();
    std::filesystem::create_directory(Path("lights").c_str());
    // The mixed case tests the sorting: l1.fit must come before L2.fts, while a plain byte
    // comparison would put the capital L first.
    WriteFrame(Path("lights/L2.fts"));
    WriteFrame(Path("lights/l1.fit"));
    // A file of another type inside a dropped folder is passed over silently, as the question
    // count of 0 below shows. The next test drops such a file directly, and there it is reported.
    std::ofstream(Path("lights/notes.txt").c_str()) << "seeing 3/5";
    WriteFrame(Path("B.fts"));
    WriteColourFrame(Path("colour.fts"));
    Drop({Path("B.fts"), Path("lights"), Path("colour.fts")});
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", " B.fts", " l1.fit", " L2.fts",
                                                    "Color Image", " colour.fts"}))
        << "grey frames, those of the folder among them, sorted as Add Images sorts, in a new luminance "
           "stack; the colour frame in a new colour stack";
    EXPECT_EQ(m_dialogs.CountQuestions(questionMessageBox), 0) << "nothing to report";
}

// The new stack is still selected when the files are dropped, so the frames join it and no second
// stack appears. They are dropped as c, b, a to show that the rows come out sorted and that the
// bad file in the middle does not stop the rest.
TEST_F(DesktopDropTest, FramesGoToTheSelectedStackAndBadFilesAreReportedAsAddImagesDoes) {
    NewWorkspace();
    UI().OnCommand(cmdNewLuminanceStack);
    WriteFrame(Path("c.fts"));
    WriteFrame(Path("a.fts"));
    std::ofstream(Path("b.txt").c_str()) << "text";
    Drop({Path("c.fts"), Path("b.txt"), Path("a.fts")});
    const SRecordedQuestion* message = m_dialogs.GetLastQuestion(questionMessageBox);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, CString("b.txt: Starloom does not know how to open that file type."));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Luminance", " a.fts", " c.fts"}))
        << "the bad file is named and the others are added, in the selected stack";
    std::filesystem::create_directory(Path("empty").c_str());
    Drop({Path("empty")});
    // Fetched again to get the newest message. The earlier text about b.txt does not contain the
    // word "empty", so finding it shows that a new message came.
    message = m_dialogs.GetLastQuestion(questionMessageBox);
    EXPECT_NE(message->text.Std().find("empty"), std::string::npos)
        << "a folder without frames is reported by its name: " << message->text.Std();
}

} // namespace
