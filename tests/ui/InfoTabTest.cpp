// The Info tab as a person sees it on the real program: a stack of generated star frames is
// analysed by the running engine, and its table of frames, its quality plot and a frame's own
// figures show what the analysis found, refreshed while the engine works, without the node
// being selected again.
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <set>
#include <sstream>

#include "DesktopFixture.h"
#include "app/FrameFigures.h"
#include "base/Format.h"
#include "tests/fixtures/StarField.h"
#include "ui/controls/FrameFiguresControl.h"
#include "ui/controls/FrameTableControl.h"
#include "ui/controls/QualityPlotControl.h"
#include "ui/framework/TextDrawing.h"
#include "ui/panes/FrameInfoGroups.h"

namespace {

constexpr int kFrameSize = 96;

// A frame of one star field seen with a small shift (`starCount` 0: an even sky without noise,
// as a closed shutter gives; another `seed`: another part of the sky).
void WriteStarFrame(const CString& path, int index, int starCount = 60, uint32_t seed = 7) {
    SStarFieldOptions options;
    options.width = options.height = kFrameSize;
    options.starCount = starCount;
    options.seed = seed;
    options.noiseSeed = uint32_t(100 + index);
    options.skyWidth = options.skyHeight = 140.0f;
    options.shiftX = float(index % 3) * 2.5f - 2.0f;
    options.shiftY = float(index % 4) * 1.5f - 2.0f;
    options.rotation = float(index) * 0.01f;
    options.skyLevel = 1000.0f + 40.0f * float(index);
    if (starCount == 0) options.noiseSigma = 0.0f;
    const SStarField field = GenerateStarField(options);
    CFitsWriter(16, kFrameSize, kFrameSize)
        .SetWordSamples(field.plane.pixels, field.plane.GetPixelCount())
        .AddReal("EXPTIME", 30.0)
        .WriteFile(path);
}

class InfoTabTest : public DesktopTest {
protected:
    // A luminance stack of `good` frames of one field ("frame_1.fts" ...) and, after them, the
    // extra frames written by `extra`; the stack is selected. The engine is held until
    // RunEngine, so that the panes first show the frames as not analysed.
    IImageNode* MakeStack(int good, const std::function<void(std::vector<CString>&)>& extra = nullptr) {
        NewWorkspace();
        UI().GetApp().StopEngine();
        UI().OnCommand(cmdNewLuminanceStack);
        IImageNode* stack = Doc().GetSelection();
        std::vector<CString> paths;
        for (int i = 0; i < good; ++i) {
            paths.push_back(Path(("frame_" + std::to_string(i + 1) + ".fts").c_str()));
            WriteStarFrame(paths.back(), i);
        }
        if (extra) extra(paths);
        m_dialogs.QueueFiles(paths);
        UI().OnCommand(cmdAddImages);
        UI().Select(stack);
        return stack;
    }
    // Starts the engine when it is held and lets the window run until the stack has nothing left
    // to compute and the command pane has read its values since.
    void WaitForEngine(IImageNode* stack) {
        if (!UI().GetApp().GetEngine().IsRunning()) UI().GetApp().StartEngine();
        for (int i = 0; i < 600 && (stack->NeedsUpdate() || !UI().GetCommandPane()->IsUpToDate()); ++i)
            QTest::qWait(50);
        ASSERT_FALSE(stack->NeedsUpdate()) << "the stack was still computing after 30 seconds";
        ASSERT_TRUE(UI().GetCommandPane()->IsUpToDate()) << "the command pane did not read the final values";
    }
    template <class TGroup> TGroup* FindInfoGroup(const char* caption) {
        return dynamic_cast<TGroup*>(UI().GetCommandPane()->FindGroup(caption, tabInfo));
    }
    std::vector<SFrameFigures> EngineFigures(IImageNode* stack) { return ReadStackFrameFigures(*stack); }
};

TEST_F(InfoTabTest, StackTableAndPlotShowTheFramesAfterTheUpdateWithoutReselecting) {
    IImageNode* stack = MakeStack(5, [this](std::vector<CString>& paths) {
        paths.push_back(Path("starless.fts"));
        WriteStarFrame(paths.back(), 5, 0);
    });
    CCommandPaneUI* pane = UI().GetCommandPane();
    pane->SelectTab(tabInfo);
    auto* tableGroup = FindInfoGroup<CFrameTableGroup>("Frames");
    auto* plotGroup = FindInfoGroup<CQualityPlotGroup>("Quality");
    ASSERT_NE(tableGroup, nullptr) << "a stack's Info tab has no Frames group";
    ASSERT_NE(plotGroup, nullptr) << "a stack's Info tab has no Quality group";
    EXPECT_EQ(pane->FindGroup("Frame Quality", tabInfo), nullptr) << "a stack has no figures of its own";
    CFrameTableControl* table = tableGroup->GetTable();
    ASSERT_EQ(table->GetRowCount(), 6) << "one row per frame";
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(table->GetCellText(row, 1).Std(), "pending") << "row " << row << " before the analysis";
        EXPECT_EQ(table->GetCellText(row, 3).Std(), "-") << "row " << row << " before the analysis";
    }
    WaitForEngine(stack);

    const std::vector<SFrameFigures> engine = EngineFigures(stack);

    const char* const names[] = {"frame_1.fts", "frame_2.fts", "frame_3.fts",
                                 "frame_4.fts", "frame_5.fts", "starless.fts"};
    for (int row = 0; row < 6; ++row) {
        const SFrameFigures& f = engine[size_t(row)];
        SCOPED_TRACE("row " + std::to_string(row) + ", frame " + f.name.Std());
        EXPECT_EQ(table->GetCellText(row, 0).Std(), names[row]);
        EXPECT_EQ(table->GetCellText(row, 1).Std(), row < 5 ? "included" : "no stars");
        EXPECT_EQ(table->GetCellText(row, 2).Std(), std::to_string(f.stars));
        EXPECT_EQ(table->GetCellText(row, 5).Std(), FormatFixed(f.background, 0).Std());
        EXPECT_EQ(table->GetCellText(row, 6).Std(), FormatFixed(f.noise, 1).Std());
        if (row < 5) {
            EXPECT_GE(f.stars, 10) << "the generated field's stars were found";
            EXPECT_GT(f.fwhm, 1.5f);
            EXPECT_LT(f.fwhm, 5.0f) << "stars were generated 2 to 4 pixels wide";
            EXPECT_EQ(table->GetCellText(row, 3).Std(), FormatFixed(f.fwhm, 2).Std());
            EXPECT_EQ(table->GetCellText(row, 4).Std(), FormatFixed(f.roundness, 2).Std());
            EXPECT_EQ(table->GetCellText(row, 7).Std(), FormatFixed(f.offsetX, 1).Std());
            EXPECT_EQ(table->GetCellText(row, 9).Std(), FormatFixed(f.rotation, 1).Std());
        } else {
            EXPECT_EQ(table->GetCellText(row, 3).Std(), "-") << "a frame without stars has no FWHM";
            EXPECT_EQ(table->GetCellText(row, 7).Std(), "-") << "a frame that is not aligned has no offset";
        }
    }
    // Each frame's sky was generated 40 levels above the one before.
    EXPECT_NEAR(engine[4].background - engine[0].background, 160.0f, 8.0f);

    // The plot: one FWHM point per frame with stars, one background point per measured frame,
    // each line spanning its own range; the starless frame is marked as not stacked.
    CQualityPlotControl* plot = plotGroup->GetPlot();
    ASSERT_EQ(plot->GetFrameCount(), 6);
    SPointF point;
    EXPECT_FALSE(plot->GetPoint(seriesFwhm, 5, point)) << "the starless frame has no FWHM point";
    int highest = 0, lowest = 0;
    for (int i = 0; i < 5; ++i) {
        if (engine[size_t(i)].fwhm > engine[size_t(highest)].fwhm) highest = i;
        if (engine[size_t(i)].fwhm < engine[size_t(lowest)].fwhm) lowest = i;
    }
    const SRect area = plot->GetPlotRect();
    SPointF top, bottom, first, last;
    ASSERT_TRUE(plot->GetPoint(seriesFwhm, highest, top));
    ASSERT_TRUE(plot->GetPoint(seriesFwhm, lowest, bottom));
    EXPECT_LT(top.y, float(area.top) + 0.2f * float(area.Height()))
        << "the widest stars are plotted at the top";
    EXPECT_GT(bottom.y, float(area.bottom) - 0.2f * float(area.Height()))
        << "the narrowest stars are plotted at the bottom";
    ASSERT_TRUE(plot->GetPoint(seriesBackground, 0, first));
    ASSERT_TRUE(plot->GetPoint(seriesBackground, 5, last));
    EXPECT_GT(first.y, last.y) << "the background rises over the frames and so does its line";
    EXPECT_LT(first.x, last.x);
    EXPECT_EQ(plot->GetLegend(seriesFwhm).Std(),
              "FWHM " + FormatFixed(engine[size_t(lowest)].fwhm, 2).Std() + "-" +
                  FormatFixed(engine[size_t(highest)].fwhm, 2).Std() + " px");
    EXPECT_TRUE(plot->GetRejectedText().IsEmpty()) << "no rejected share while the stack takes the mean";

    // The pane's picture shows both lines in their colours.
    pane->RedrawPane();
    const CBitmap& bitmap = pane->GetOffscreenBitmap();
    int fwhmPixels = 0, skyPixels = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const SColor c = ColorAt(bitmap, x, y);
            fwhmPixels += c == CQualityPlotControl::kFwhmColour;
            skyPixels += c == CQualityPlotControl::kBackgroundColour;
        }
    EXPECT_GT(fwhmPixels, 20) << "the FWHM line is drawn";
    EXPECT_GT(skyPixels, 20) << "the background line is drawn";

    // Sigma clipping restacks; the plot then gives the rejected share of the luminance.
    stack->SetPropertyInt("rejection", 1);
    WaitForEngine(stack);
    EXPECT_EQ(plot->GetRejectedText().Std(), "Rejected: " + stack->GetPropertyString("rejectedDesc").Std());
    EXPECT_EQ(plot->GetRejectedText().Left(12).Std(), "Rejected: L ");
}

TEST_F(InfoTabTest, FrameInfoShowsItsFiguresAndFollowsItsStack) {
    IImageNode* stack = MakeStack(4, [this](std::vector<CString>& paths) {
        paths.push_back(Path("other_field.fts"));
        WriteStarFrame(paths.back(), 4, 60, 99);
    });
    IImageNode* frame = stack->GetChild(1);
    IImageNode* other = stack->GetChild(4);
    ASSERT_EQ(other->GetName().Std(), "other_field.fts");
    // The frame is shown before its stack has analysed it.
    UI().Select(frame);
    CCommandPaneUI* pane = UI().GetCommandPane();
    pane->SelectTab(tabInfo);
    auto* group = FindInfoGroup<CFrameFiguresGroup>("Frame Quality");
    ASSERT_NE(group, nullptr) << "a frame in a stack shows its figures on the Info tab";
    EXPECT_EQ(pane->FindGroup("Frames", tabInfo), nullptr) << "a frame has no table of frames";
    ASSERT_NE(pane->FindGroup("Capture", tabInfo), nullptr) << "the capture information stays";
    CFrameFiguresControl* figures = group->GetFigures();
    EXPECT_EQ(figures->GetFieldText(0).Std(), "pending");
    EXPECT_EQ(figures->GetFieldText(1).Std(), "-") << "no stars counted before the analysis";
    WaitForEngine(stack);

    SFrameFigures engine;
    ASSERT_TRUE(ReadFrameFigures(*frame, engine));
    EXPECT_EQ(figures->GetFieldText(0).Std(), "aligned, included");
    EXPECT_EQ(figures->GetFieldText(1).Std(), std::to_string(engine.stars));
    EXPECT_EQ(figures->GetFieldText(2).Std(), FormatFixed(engine.fwhm, 2).Std() + " px");
    EXPECT_EQ(figures->GetFieldText(3).Std(), FormatFixed(engine.roundness, 2).Std());
    EXPECT_EQ(figures->GetFieldText(4).Std(), FormatFixed(engine.background, 1).Std());
    EXPECT_EQ(figures->GetFieldText(5).Std(), FormatFixed(engine.noise, 2).Std());

    // A limit on the FWHM leaves the frame out: the status follows with the reason, while the
    // frame stays selected.
    stack->SetPropertyFloat("maxFwhm", 0.5f);
    WaitForEngine(stack);
    ASSERT_EQ(UI().GetCommandPane()->GetNode(), frame);
    EXPECT_EQ(figures->GetFieldText(0).Std(),
              "aligned, left out: FWHM " + FormatFixed(engine.fwhm, 1).Std() + " > 0.5");

    // The frame of another field says why it is not aligned.
    UI().Select(other);
    pane->SelectTab(tabInfo);
    group = FindInfoGroup<CFrameFiguresGroup>("Frame Quality");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetFigures()->GetFieldText(0).Std(), "not aligned: no match");
}

TEST_F(InfoTabTest, TableScrollsWithTheWheelAndAClickOnARowSelectsItsFrame) {
    IImageNode* stack = MakeStack(9);
    CCommandPaneUI* pane = UI().GetCommandPane();
    pane->SelectTab(tabInfo);
    WaitForEngine(stack);
    CFrameTableControl* table = FindInfoGroup<CFrameTableGroup>("Frames")->GetTable();
    ASSERT_EQ(table->GetRowCount(), 9);
    const int visible = table->GetVisibleRowCount();
    ASSERT_GE(visible, 5) << "the table shows at least five rows";
    ASSERT_LT(visible, 9) << "nine frames need scrolling";
    EXPECT_EQ(table->GetFirstRow(), 0);

    // A notch of the wheel towards the user shows later rows, up to the last one.
    const SRect r = table->GetPaneRect();
    const QPoint inside(r.left + 20, r.top + 30);
    auto turn = [&](int delta) {
        QWheelEvent wheel(QPointF(inside), QPointF(pane->GetWindow()->mapToGlobal(inside)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(pane->GetWindow(), &wheel);
    };
    turn(-120);
    EXPECT_EQ(table->GetFirstRow(), std::min(3, 9 - visible)) << "three rows a notch";
    turn(-120);
    EXPECT_EQ(table->GetFirstRow(), 9 - visible) << "held at the last row";
    turn(120);
    EXPECT_EQ(table->GetFirstRow(), 0);

    // A frame highlighted in the stack's picture makes the groups anew: the new table has that
    // frame's row marked and in view.
    ASSERT_TRUE(stack->SetHighlightedFrame(stack->GetChild(7)->GetId()));
    stack->FireViewChanged();
    table = FindInfoGroup<CFrameTableGroup>("Frames")->GetTable();
    ASSERT_TRUE(table->GetRow(7).highlighted);
    EXPECT_GT(table->GetFirstRow(), 7 - visible) << "the highlighted eighth row is scrolled into view";
    EXPECT_LE(table->GetFirstRow(), 7);
    ASSERT_TRUE(stack->SetHighlightedFrame(0));
    stack->FireViewChanged();
    table = FindInfoGroup<CFrameTableGroup>("Frames")->GetTable();
    EXPECT_EQ(table->GetFirstRow(), 0);

    // A click on the third row selects its frame.
    const int y = r.top + 1 + CFrameTableControl::kHeaderHeight + CFrameTableControl::kRowHeight * 2 +
                  CFrameTableControl::kRowHeight / 2;
    QTest::mouseClick(pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(r.left + 30, y));
    QApplication::processEvents();
    ASSERT_EQ(Doc().GetSelection(), stack->GetChild(2)) << "the click did not select frame_3.fts";
    EXPECT_EQ(pane->GetNode(), stack->GetChild(2));
}

TEST_F(InfoTabTest, EveryTextOfTheInfoGroupsFitsItsBox) {
    EXPECT_TRUE(EnsureLayoutFace()) << "Tahoma, or the face of fonts-wine, is there";
    std::set<std::string> cut;
    SetTextLineObserver([&](const STextLineDrawn& line) {
        if (!line.cut) return;
        std::ostringstream what;
        what << "\"" << line.text.Std() << "\" in a box " << line.box.Width() << " pixels wide needs "
             << MeasureTextWidth(line.text, *line.font);
        cut.insert(what.str());
    });
    IImageNode* stack = MakeStack(3, [this](std::vector<CString>& paths) {
        paths.push_back(Path("other_field.fts"));
        WriteStarFrame(paths.back(), 4, 60, 99);
    });
    stack->SetPropertyInt("rejection", 2);
    stack->SetPropertyFloat("maxFwhm", 2.2f);
    CCommandPaneUI* pane = UI().GetCommandPane();
    pane->SelectTab(tabInfo);
    WaitForEngine(stack);
    pane->RedrawPane();
    for (int i = 0; i < stack->GetChildCount(); ++i) {
        UI().Select(stack->GetChild(i));
        pane->SelectTab(tabInfo);
        pane->RedrawPane();
    }
    SetTextLineObserver(nullptr);
    for (const std::string& text : cut)
        ADD_FAILURE() << text;
}

TEST_F(InfoTabTest, RejectedShareOfThreeColourChannelsFitsUnderThePlot) {
    EXPECT_TRUE(EnsureLayoutFace());
    std::vector<std::string> cut;
    SetTextLineObserver([&](const STextLineDrawn& line) {
        if (line.cut) cut.push_back(line.text.Std());
    });
    // The widest share a colour stack gives: three channels of two-digit percentages.
    CFakeNode colour(40, "RGB", true);
    colour.bools["frametablegroup"] = true;
    colour.ints["rejection"] = 1;
    colour.strings["rejecteddesc"] = "R 10.00 %, G 10.00 %, B 10.00 %";
    CCommandPaneUI* pane = UI().GetCommandPane();
    pane->SetNode(&colour);
    pane->SelectTab(tabInfo);
    auto* plot = FindInfoGroup<CQualityPlotGroup>("Quality");
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->GetPlot()->GetRejectedText().Std(), "Rejected: R 10.00 %, G 10.00 %, B 10.00 %");
    pane->RedrawPane();
    pane->SetNode(nullptr);
    SetTextLineObserver(nullptr);
    for (const std::string& text : cut)
        ADD_FAILURE() << "\"" << text << "\" is cut";
}

TEST_F(InfoTabTest, StackInfoGroupsFitThePaneOfAWindow1200PixelsWide) {
    m_window->resize(1200, 800);
    QApplication::processEvents();
    IImageNode* stack = MakeStack(2);
    CCommandPaneUI* pane = UI().GetCommandPane();
    const int width = pane->GetClientRect().Width();
    for (int i = 0; i < pane->GetGroupCount(); ++i) {
        if (pane->GetGroupTab(i) != tabInfo) continue;
        ICommandGroup* group = pane->GetGroup(i);
        EXPECT_LE(group->GetRect().right, width)
            << "the " << group->GetCaption().Std() << " group ends at " << group->GetRect().right
            << " in a pane " << width << " pixels wide";
    }
    EXPECT_NE(pane->FindGroup("Capture", tabInfo), nullptr);
    WaitForEngine(stack);
}

} // namespace
