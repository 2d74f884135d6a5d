// The desktop program follows what the engine does to a stack's frames while it computes: the
// frame rows and the Alignment group show each frame's status and placement as the stack finds
// them, without the user selecting anything again; the colour group's white balance sets the
// stack's property; Edit > Preferences sets the threads of the computation and keeps them.
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>

#include "DesktopFixture.h"
#include "base/ComputeThreads.h"
#include "base/Format.h"
#include "stacking/ImageStack.h"
#include "tests/robustness/StarFrames.h"
#include "ui/app/Preferences.h"
#include "ui/controls/ChoiceControl.h"
#include "ui/controls/EditControl.h"
#include "ui/dialogs/DialogsPreferences.h"
#include "ui/framework/TextDrawing.h"

namespace {

// Counts the paint events a window receives.
class CPaintCounter : public QObject {
public:
    explicit CPaintCounter(QWidget* window) { window->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class DesktopFollowTest : public DesktopTest {
protected:
    void TearDown() override {
        SetTextLineObserver(nullptr);
        DesktopTest::TearDown();
    }
    // A luminance stack of the star frames f0 .. f7 and a starless frame, added while the engine
    // is stopped, so that nothing is analysed yet.
    CImageStack* StackWithStoppedEngine() {
        NewWorkspace();
        UI().OnCommand(cmdNewLuminanceStack);
        auto* stack = dynamic_cast<CImageStack*>(Doc().GetSelection());
        EXPECT_NE(stack, nullptr) << "New Luminance Stack made a stack";
        if (!stack) return nullptr;
        UI().GetApp().StopEngine();
        const std::string folder = m_folder.GetPath();
        WriteStarFrames(folder);
        WriteFrame(Path("bare.fts"));
        std::vector<CString> files{Path("bare.fts")};
        for (int i = 0; i < kStarFrameCount; ++i)
            files.push_back(CString(StarFramePath(folder, i)));
        m_dialogs.QueueFiles(files);
        UI().OnCommand(cmdAddImages);
        EXPECT_EQ(stack->GetChildCount(), kStarFrameCount + 1);
        return stack;
    }
    void RunEngineUntilIdle() {
        UI().GetApp().StartEngine();
        ASSERT_TRUE(UI().GetApp().GetEngine().WaitForIdle(60000)) << "the stack was computed";
    }
    IImageNode* Frame(CImageStack* stack, const char* name) {
        for (int i = 0; i < stack->GetChildCount(); ++i)
            if (stack->GetChild(i)->GetName().EqualsNoCase(name)) return stack->GetChild(i);
        ADD_FAILURE() << "no frame " << name;
        return stack->GetChild(0);
    }
    // The value texts of the Alignment group the command pane shows: status, x, y, rot.
    std::vector<std::string> AlignmentTexts() {
        std::vector<std::string> texts;
        ICommandGroup* group = UI().GetCommandPane()->FindGroup("Alignment", tabHome);
        if (!group) return texts;
        for (int c = 0; c < group->GetControlCount(); ++c)
            if (auto* edit = dynamic_cast<CEditControl*>(group->GetControl(c)))
                texts.push_back(edit->GetText().Std());
        return texts;
    }
    std::vector<std::string> ExpectedAlignmentTexts(CImageStack* stack, IImageNode* frame) {
        for (const SStackFrame& entry : stack->GetFrames()) {
            if (entry.record.node != frame) continue;
            const SAlignFrameRecord& r = entry.record;
            return {frame->GetPropertyString("alignmentStatus").Std(), FormatFixed(r.offsetX, 2).Std(),
                    FormatFixed(r.offsetY, 2).Std(),
                    FormatFixed(frame->GetPropertyFloat("alignRotation"), 2).Std()};
        }
        return {};
    }
    // Records every line of text drawn from now on.
    void WatchDrawnText() {
        m_drawn.clear();
        SetTextLineObserver([this](const STextLineDrawn& line) { m_drawn.push_back(line.text.Std()); });
    }
    bool WasDrawn(const std::string& text) const {
        return std::find(m_drawn.begin(), m_drawn.end(), text) != m_drawn.end();
    }

    std::vector<std::string> m_drawn;
};

TEST_F(DesktopFollowTest, FrameRowsAndAlignmentFollowTheStackWithoutReselecting) {
    CImageStack* stack = StackWithStoppedEngine();
    ASSERT_NE(stack, nullptr);
    IImageNode* frame = Frame(stack, "f3.fts");
    IImageNode* bare = Frame(stack, "bare.fts");
    UI().Select(frame);
    EXPECT_EQ(AlignmentTexts(), (std::vector<std::string>{"pending", "0.00", "0.00", "0.00"}))
        << "before the analysis the frame waits for its stack";
    EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(frame).Std(), "pending");

    CPaintCounter rowPaints(UI().GetWorkspacePane()->GetWindow());
    WatchDrawnText();
    RunEngineUntilIdle();
    QTest::qWait(3 * CWorkspacePaneUI::kTimerPeriod);

    // The frame is still the one selected; the pane read the stack's results by itself.
    ASSERT_EQ(UI().GetCommandPane()->GetNode(), frame);
    const std::vector<std::string> expected = ExpectedAlignmentTexts(stack, frame);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expected[0], "aligned");
    EXPECT_EQ(AlignmentTexts(), expected) << "status, x, y and rot of f3.fts as its stack aligned it";
    const std::vector<std::string> reference = ExpectedAlignmentTexts(stack, Frame(stack, "f0.fts"));
    EXPECT_NE(expected, reference) << "f3.fts lies elsewhere on the sky than f0.fts";

    EXPECT_EQ(bare->GetPropertyString("alignmentStatus").Std(), "not aligned: no stars");
    EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(bare).Std(), "no stars");
    EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(frame).Std(), "") << "an aligned frame's row shows no status";
    EXPECT_GT(rowPaints.paints, 0) << "the workspace pane repainted when its frame rows changed";
    EXPECT_TRUE(WasDrawn("no stars")) << "the starless frame's row says why it is not aligned";

    // Nothing changes: the rows are not painted again.
    QTest::qWait(2 * CWorkspacePaneUI::kTimerPeriod);
    const int settled = rowPaints.paints;
    QTest::qWait(3 * CWorkspacePaneUI::kTimerPeriod);
    EXPECT_EQ(rowPaints.paints, settled) << "an unchanged tree is not repainted by the timer";

    // A frame left out of the stack by other means than the pane's check box (here its
    // property, as the command line sets it) shows the clear box at the next tick.
    Frame(stack, "f5.fts")->SetPropertyBool("stackShow", false);
    QTest::qWait(2 * CWorkspacePaneUI::kTimerPeriod);
    EXPECT_GT(rowPaints.paints, settled) << "the cleared check box was painted";
}

TEST_F(DesktopFollowTest, TheAlignmentGroupOfAHighlightedFrameShowsItsStatus) {
    CImageStack* stack = StackWithStoppedEngine();
    ASSERT_NE(stack, nullptr);
    RunEngineUntilIdle();
    IImageNode* bare = Frame(stack, "bare.fts");
    UI().Select(stack);
    ASSERT_TRUE(stack->SetHighlightedFrame(bare->GetId()));
    stack->FireViewChanged();
    EXPECT_EQ(AlignmentTexts(), (std::vector<std::string>{"not aligned: no stars", "0.00", "0.00", "0.00"}));
    // Leaving out frames by quality: a frame wider than the limit says so, in the row too.
    stack->SetPropertyFloat("maxFwhm", 0.5f);
    ASSERT_TRUE(UI().GetApp().GetEngine().WaitForIdle(60000));
    int leftOut = 0;
    for (int i = 0; i < kStarFrameCount; ++i) {
        IImageNode* frame = Frame(stack, ("f" + std::to_string(i) + ".fts").c_str());
        const CString status = frame->GetPropertyString("alignmentStatus");
        if (status.Left(10) != CString("left out: ")) continue;
        ++leftOut;
        EXPECT_EQ(status.Left(15).Std(), "left out: FWHM ") << status.Std();
        EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(frame).Std(), status.Mid(10).Std())
            << "the row shows the reason alone";
    }
    EXPECT_GT(leftOut, 0) << "frames with stars wider than 0.5 pixels are left out";
}

TEST_F(DesktopFollowTest, ColourStacksMadeBeforeTheirFramesSayTheyHaveNone) {
    NewWorkspace();
    UI().OnCommand(cmdNewRGBStack);
    IImageNode* rgb = Doc().GetSelection();
    ASSERT_NE(rgb, nullptr);
    ASSERT_TRUE(UI().GetApp().GetEngine().WaitForIdle(60000));
    ASSERT_EQ(rgb->GetChildCount(), 3);
    for (int i = 0; i < 3; ++i) {
        IImageNode* colour = rgb->GetChild(i);
        EXPECT_EQ(colour->GetPropertyString("alignmentStatus").Std(), "not aligned: no frames")
            << colour->GetName().Std() << " has no frames yet, which is no fault of its stars";
        EXPECT_EQ(CWorkspacePaneUI::GetRowStatus(colour).Std(), "no frames");
    }
}

// A one-shot colour frame of a star field (RGGB), 96 pixels square.
void WriteColourFrame(const CString& path) {
    SStarFieldOptions options;
    options.width = options.height = 96;
    options.starCount = 30;
    options.seed = 7;
    options.bayer = true;
    const SStarField field = GenerateStarField(options);
    CFitsWriter(16, 96, 96)
        .SetWordSamples(field.plane.pixels, field.plane.GetPixelCount())
        .AddReal("EXPTIME", 30.0)
        .AddString("BAYERPAT", "RGGB")
        .WriteFile(path);
}

TEST_F(DesktopFollowTest, TheColourGroupsWhiteBalanceSetsTheStackAndRestacks) {
    NewWorkspace();
    UI().OnCommand(cmdNewOneShotColorStack);
    IImageNode* stack = Doc().GetSelection();
    ASSERT_NE(stack, nullptr);
    WriteColourFrame(Path("colour.fts"));
    m_dialogs.QueueFiles({Path("colour.fts")});
    UI().OnCommand(cmdAddImages);
    ASSERT_TRUE(UI().GetApp().GetEngine().WaitForIdle(60000));
    UI().Select(stack);
    CCommandPaneUI* pane = UI().GetCommandPane();
    ICommandGroup* colour = pane->FindGroup("Color Adj", tabBrighten);
    ASSERT_NE(colour, nullptr) << "a colour stack has the colour group";
    CChoiceControl* balance = nullptr;
    for (int c = 0; c < colour->GetControlCount() && !balance; ++c)
        balance = dynamic_cast<CChoiceControl*>(colour->GetControl(c));
    ASSERT_NE(balance, nullptr) << "the colour group has the white balance choice";
    EXPECT_EQ(balance->GetProperty().Std(), "whiteBalance");
    EXPECT_EQ(balance->GetText().Std(), "None") << "a new stack has no white balance";

    pane->SelectTab(tabBrighten);
    std::vector<std::string> cut;
    SetTextLineObserver([&](const STextLineDrawn& line) {
        if (line.cut) cut.push_back(line.text.Std());
    });
    pane->RedrawPane();
    SetTextLineObserver(nullptr);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), "White Bal.:"), 0) << "the choice's label fits its box";
    EXPECT_EQ(std::count(cut.begin(), cut.end(), "None"), 0) << "and so does its value";
    const SRect field = balance->GetField();
    const QPoint inside(field.left + 5, (field.top + field.bottom) / 2);
    UI().GetApp().StopEngine(); // to see the stack wait for its new stacking
    QTest::mouseClick(pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(stack->GetPropertyInt("whiteBalance"), int(whiteBalanceCamera))
        << "a click on the field moves the stack to the camera's white balance";
    EXPECT_EQ(balance->GetText().Std(), "Camera");
    auto* imageStack = dynamic_cast<CImageStack*>(stack);
    ASSERT_NE(imageStack, nullptr);
    EXPECT_EQ(imageStack->GetPassState().stackingStamp, 0) << "the stack is to be stacked again";
    EXPECT_TRUE(stack->NeedsUpdate());
    UI().GetApp().StartEngine();
    ASSERT_TRUE(UI().GetApp().GetEngine().WaitForIdle(60000));
    EXPECT_GT(imageStack->GetPassState().stackingStamp, 0) << "and was stacked with the camera's balance";
    QTest::mouseClick(pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(stack->GetPropertyInt("whiteBalance"), int(whiteBalanceNone))
        << "a second click goes back to none";
}

// Edit > Preferences..., answered as a person would: the count typed into the dialog and OK
// (or Cancel) pressed.
class PreferencesTest : public DesktopTest {
protected:
    void SetUp() override {
        EnsureApplication();
        // The user's own settings stay untouched: this test keeps its settings in its folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(m_settings.GetPath()));
        DesktopTest::SetUp();
    }
    void TearDown() override {
        DesktopTest::TearDown();
        SetComputeThreads(0);
    }
    // Runs the Preferences command; the dialog gets `threads` and OK, or Cancel.
    void ChoosePreferences(int threads, bool ok) {
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<CPreferencesDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            answered = true;
            shown = dialog->GetThreadsBox()->value();
            shownText = dialog->GetThreadsBox()->text().toStdString();
            dialog->GetThreadsBox()->setValue(threads);
            dialog->GetButton(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        UI().OnCommand(cmdPreferences);
        EXPECT_TRUE(answered) << "Preferences... opened the preferences dialog";
    }

    CTempFolder m_settings{"settings"};
    int shown = -1;
    std::string shownText;
};

TEST_F(PreferencesTest, ThreadCountIsAppliedKeptAndAppliedAgainAtStart) {
    QMenu* edit = m_window->GetPopup(popupEdit);
    UI().UpdateMenu(popupEdit, edit);
    QAction* item = FindMenuCommand(edit, cmdPreferences);
    ASSERT_NE(item, nullptr) << "Edit has Preferences...";
    EXPECT_EQ(item->text(), "&Preferences...");
    EXPECT_TRUE(item->isEnabled()) << "also without a workspace";

    ChoosePreferences(3, true);
    EXPECT_EQ(shown, 0) << "by default the computation uses every core";
    EXPECT_EQ(shownText, "All cores (" + std::to_string(GetProcessorCount()) + ")");
    EXPECT_EQ(GetComputeThreadsSetting(), 3) << "OK applies the count at once";
    EXPECT_EQ(GetComputeThreads(), 3);
    EXPECT_EQ(ReadThreadsPreference(), 3) << "and keeps it in the user's settings";

    ChoosePreferences(5, false);
    EXPECT_EQ(shown, 3) << "the dialog shows the count in effect";
    EXPECT_EQ(GetComputeThreadsSetting(), 3) << "Cancel changes nothing";
    EXPECT_EQ(ReadThreadsPreference(), 3);

    // The next start of the program applies the kept count before the engine computes.
    m_window.reset();
    SetComputeThreads(0);
    OpenWindow("");
    EXPECT_EQ(GetComputeThreadsSetting(), 3) << "the program applied the kept count at start";

    ChoosePreferences(0, true);
    EXPECT_EQ(GetComputeThreadsSetting(), 0) << "back to one thread per processor";
    EXPECT_EQ(ReadThreadsPreference(), 0);
}

TEST_F(PreferencesTest, DamagedOrOutOfRangeSettingsReadAsEveryCore) {
    for (const char* value : {"many", "-4", "100000"}) {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Starloom", "Starloom")
            .setValue("computation/threads", value);
        EXPECT_EQ(ReadThreadsPreference(), 0) << "a kept count of " << value;
    }
}

} // namespace
