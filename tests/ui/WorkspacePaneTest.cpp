/*
 * Drives a workspace pane through mouse clicks, key and scroll handlers and off-screen painting,
 * and checks the selection, row state, scroll position and pixels that result. The fixture ties
 * one pane to one document, and tests that need rows fill the document first. Where the pane's
 * size matters they then call Resize, which lays the pane out again. Input changes the document or
 * the scroll position, and the assertions read both back. Positions are computed from the pane's
 * own row height and list area, so they do not depend on one font size.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "ui/framework/KeyCodes.h"
#include "ui/framework/ScriptedUserDialogs.h"
#include "ui/framework/VisualStyle.h"
#include "ui/panes/WorkspacePane.h"
#include "workspace/WorkspaceDoc.h"

namespace {

// A workspace pane without an owner (selections go to the document directly) over a tree of
// fake nodes: two aligning stacks with frames, a childless stack and loose frames.
class WorkspacePaneTest : public ::testing::Test {
protected:
    // The pane gets its window before its style and document. If the window cannot be created, the
    // ASSERT ends SetUp and the test body is skipped.
    void SetUp() override {
        EnsureApplication();
        m_host = std::make_unique<QWidget>();
        m_host->resize(400, 800);
        m_pane = new CWorkspacePaneUI;
        ASSERT_NE(CreateChildWindow(SRect(0, 0, 227, 600), m_host.get(), 103, 0, m_pane), nullptr);
        m_pane->SetStyle(&SharedStyle());
        m_pane->SetDocument(&m_doc);
    }
    void TearDown() override {
        // The widgets go before the nodes, so no window is left to show rows of an emptied
        // document.
        m_host.reset();
        m_doc.Reset();
    }

    // A null parent puts the stack at the top level. While expanded, the stack takes one row and
    // its frames one each, so 20 frames make 21 rows.
    CFakeNode* AddStack(const char* name, int frames, IImageNode* parent = nullptr) {
        auto* stack = new CFakeNode(m_doc.TakeNextNodeId(), name, true);
        stack->bools["isaligningnode"] = true;
        m_doc.AddNode(parent, stack);
        for (int i = 0; i < frames; ++i)
            m_doc.AddNode(stack, new CFakeNode(m_doc.TakeNextNodeId(), "frame"));
        return stack;
    }
    CFakeNode* AddFrame(const char* name) {
        auto* frame = new CFakeNode(m_doc.TakeNextNodeId(), name);
        m_doc.AddNode(nullptr, frame);
        return frame;
    }
    // The layout is updated directly, so that the scroll bar, list area and scroll position fit
    // the new height before the test reads them.
    void Resize(int height) {
        m_pane->MoveWindow(SRect(0, 0, 227, height));
        m_pane->UpdateLayout(m_pane->GetClientRect());
    }
    // Client y of the middle of the n-th visible row.
    int RowY(int n) const {
        // Half a row is added to stay inside the row. With the list at 0, no scrolling and 16
        // pixel rows, row 1 gives 16 + 8 = 24. An n past the last row gives a point below the
        // rows.
        return m_pane->GetListArea().top - m_pane->GetScrollPosition() + n * m_pane->GetRowHeight() +
               m_pane->GetRowHeight() / 2;
    }
    CBitmap Paint() {
        CBitmap bitmap;
        const SRect client = m_pane->GetClientRect();
        bitmap.EnsureDeviceBitmap(client.Width(), client.Height());
        CMemoryDC dc(bitmap);
        m_pane->PrintClient(dc);
        return bitmap;
    }
    QWidget* Window() const { return m_pane->GetWindow(); }

    CWorkspaceDoc m_doc;
    std::unique_ptr<QWidget> m_host;
    CWorkspacePaneUI* m_pane = nullptr;
};

TEST_F(WorkspacePaneTest, RowHeightFollowsTheNormalFont) {
    const int line = SharedStyle().normalFont.GetLineHeight();
    // A row is the line height plus 2, but at least 16. A line of 13 gives a row of 16 and a text
    // offset of 1; a line of 20 gives 22 and again 1.
    EXPECT_EQ(m_pane->GetRowHeight(), std::max(line + 2, 16));
    EXPECT_EQ(m_pane->GetTextOffset(), (m_pane->GetRowHeight() - line) / 2);
}

TEST_F(WorkspacePaneTest, ScrollBarAppearsOnlyWhenTheRowsDoNotFit) {
    for (int i = 0; i < 12; ++i)
        AddFrame("frame");
    // The content is 20 pixels taller than its rows. With 16 pixel rows that is 20 + 192 = 212: a
    // height of 212 needs no bar, 211 does.
    const int fit = 20 + 12 * m_pane->GetRowHeight();
    Resize(fit);
    EXPECT_EQ(m_pane->GetScrollBar(), nullptr)
        << "area height " << fit << " holds content height " << m_pane->GetContentHeight();
    EXPECT_EQ(m_pane->GetContentHeight(), fit);
    Resize(fit - 1);
    ASSERT_NE(m_pane->GetScrollBar(), nullptr);
    EXPECT_EQ(m_pane->GetListArea().right, 227 - m_pane->GetScrollBar()->width());
}

TEST_F(WorkspacePaneTest, ScrollPositionIsClampedToWholeRowsAndResetWithoutBar) {
    CFakeNode* first = AddStack("first", 20);
    CFakeNode* second = AddStack("second", 10);
    for (int i = 0; i < 5; ++i)
        AddFrame("loose");
    const int rh = m_pane->GetRowHeight();
    // There are 21 + 11 + 5 = 37 rows. With 16 pixel rows the area is 165 high and the overhang is
    // 20 + 592 - 165 = 447, which rounds up to 28 whole rows, or 448.
    const int area = 10 * rh + 5;
    Resize(area);
    ASSERT_NE(m_pane->GetScrollBar(), nullptr);
    m_pane->OnVScroll(scrollThumbPosition, 100000);
    const int bottom = 20 + 37 * rh - area;
    EXPECT_EQ(m_pane->GetScrollPosition(), rh * ((bottom + rh - 1) / rh)) << "scrolled to the end";

    m_doc.SetSelection(first);
    // Collapsing hides 20 rows and leaves 17, so the overhang becomes 20 + 272 - 165 = 127 and
    // rounds up to 128. The old position would lie past the end.
    m_pane->OnKeyDown(keySubtract);
    ASSERT_EQ(m_doc.GetRow(m_doc.FindRow(first)).collapsed, 1);
    EXPECT_EQ(m_pane->GetScrollPosition(), rh * ((20 + 17 * rh - area + rh - 1) / rh))
        << "clamped to the shorter list and rounded up to a row";

    m_doc.SetSelection(second);
    // Seven rows are left, 132 pixels in an area of 165. Without a bar the position must be 0, or
    // the top rows would be out of reach.
    m_pane->OnKeyDown(keySubtract);
    EXPECT_EQ(m_pane->GetScrollBar(), nullptr);
    EXPECT_EQ(m_pane->GetScrollPosition(), 0);
}

TEST_F(WorkspacePaneTest, ScrollCodesMoveByRowsAndThumbDraggingWaitsForRelease) {
    for (int i = 0; i < 40; ++i)
        AddFrame("frame");
    const int rh = m_pane->GetRowHeight();
    Resize(8 * rh);
    m_pane->OnVScroll(scrollLineDown, 0);
    EXPECT_EQ(m_pane->GetScrollPosition(), rh);
    // A page is ten rows here, although the pane is eight rows high: row 1 goes to row 11.
    m_pane->OnVScroll(scrollPageDown, 0);
    EXPECT_EQ(m_pane->GetScrollPosition(), 11 * rh);
    m_pane->OnVScroll(scrollLineUp, 0);
    EXPECT_EQ(m_pane->GetScrollPosition(), 10 * rh);
    m_pane->OnVScroll(scrollPageUp, 0);
    m_pane->OnVScroll(scrollPageUp, 0);
    EXPECT_EQ(m_pane->GetScrollPosition(), 0) << "held at the top";
    m_pane->OnVScroll(scrollThumbTrack, 3 * rh + 2);
    EXPECT_EQ(m_pane->GetScrollPosition(), 0) << "dragging the thumb does not scroll";
    m_pane->OnVScroll(scrollThumbPosition, 3 * rh + 2);
    EXPECT_EQ(m_pane->GetScrollPosition(), 4 * rh) << "released: rounded up to a whole row";
    EXPECT_EQ(m_pane->GetScrollBar()->value(), 4 * rh);
}

TEST_F(WorkspacePaneTest, CollapsingAStackWithASelectedFrameSelectsTheStack) {
    CFakeNode* stack = AddStack("stack", 3);
    AddFrame("loose");
    m_doc.SetSelection(stack->GetChild(1));
    const int x = m_pane->GetListArea().left + 4 + 8; // the expander of a depth-0 row
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(x, RowY(0)));
    // The collapse hides the selected frame, so the selection moves to the stack instead of
    // staying on an invisible row.
    EXPECT_EQ(m_doc.GetSelection(), stack);
    EXPECT_EQ(m_doc.GetRow(0).collapsed, 1) << "the stack's row is collapsed";
    // Hidden rows keep their indexes: the stack is row 0, its frames are 1 to 3 and the loose
    // frame is 4.
    EXPECT_EQ(m_doc.NextVisibleRow(0), 4) << "its frames are hidden";

    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(x, RowY(0)));
    EXPECT_EQ(m_doc.GetRow(0).collapsed, 0) << "a second click expands it";
}

TEST_F(WorkspacePaneTest, ClickOnTheExpanderPlaceOfAChildlessNodeSelectsIt) {
    AddFrame("first");
    CFakeNode* empty = AddStack("empty", 0);
    const int x = m_pane->GetListArea().left + 4 + 8;
    // Without children there is nothing to expand, so the click counts as an ordinary click on the
    // row.
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(x, RowY(1)));
    EXPECT_EQ(m_doc.GetSelection(), empty);
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(x, RowY(5)));
    EXPECT_EQ(m_doc.GetSelection(), nullptr) << "a click below the last row selects nothing";
}

TEST_F(WorkspacePaneTest, ArrowKeysStopAtTheEnds) {
    CFakeNode* first = AddFrame("first");
    CFakeNode* stack = AddStack("stack", 2);
    IImageNode* last = stack->GetChild(1);
    m_doc.SetSelection(first);
    m_pane->OnKeyDown(keyUp);
    EXPECT_EQ(m_doc.GetSelection(), first) << "Up on the first row";
    m_pane->OnKeyDown(keyDown);
    EXPECT_EQ(m_doc.GetSelection(), stack);
    m_pane->OnKeyDown(keyDown);
    m_pane->OnKeyDown(keyDown);
    EXPECT_EQ(m_doc.GetSelection(), last);
    m_pane->OnKeyDown(keyDown);
    EXPECT_EQ(m_doc.GetSelection(), last) << "Down on the last row";
}

TEST_F(WorkspacePaneTest, CheckBoxClickTogglesStackShowOrWithControlStackShowChannel) {
    CFakeNode* stack = AddStack("stack", 1);
    IImageNode* frame = stack->GetChild(0);
    // The check box fills the last 16 pixels of a row, so 8 from the right edge is its middle.
    const int x = m_pane->GetListArea().right - 8;
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::ControlModifier, QPoint(x, RowY(1)));
    EXPECT_FALSE(frame->GetPropertyBool("stackShowChannel")) << "Ctrl+click toggles stackShowChannel";
    EXPECT_TRUE(frame->GetPropertyBool("stackShow")) << "and leaves stackShow";
    EXPECT_EQ(m_doc.GetSelection(), nullptr) << "a check box click selects nothing";
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(x, RowY(1)));
    EXPECT_FALSE(frame->GetPropertyBool("stackShow"));
    EXPECT_FALSE(frame->GetPropertyBool("stackShowChannel"));
}

TEST_F(WorkspacePaneTest, PaintDrawsSelectionRowLinesAndCheckBoxesFromTheGlyphStrip) {
    CFakeNode* stack = AddStack("stack", 2);
    IImageNode* hidden = stack->GetChild(1);
    hidden->SetPropertyBool("stackShow", false);
    m_doc.SetSelection(stack->GetChild(0));
    const CBitmap painted = Paint();
    const SRect area = m_pane->GetListArea();
    const int rh = m_pane->GetRowHeight();
    const SVisualStyle& style = SharedStyle();

    // A point 30 pixels from the right lies left of the check box. The y values count from 0,
    // which holds while the list starts at the top and is not scrolled.
    EXPECT_EQ(Describe(ColorAt(painted, area.right - 30, rh + 2)), Describe(style.selection))
        << "selected row";
    EXPECT_EQ(Describe(ColorAt(painted, area.right - 30, 2)), Describe(style.paneBackground)) << "other row";
    EXPECT_EQ(Describe(ColorAt(painted, 5, rh - 1)), Describe(SColor(195, 195, 195))) << "row line";
    EXPECT_EQ(Describe(ColorAt(painted, 5, 3 * rh + 5)), Describe(style.paneBackground)) << "below the rows";

    const CBitmap& strip = m_pane->GetGlyphStrip();
    struct SCell {
        int row, stripX, stripY;
    } cells[] = {{1, 112, 16}, {2, 96, 0}};     // selected and shown; not selected and hidden
    const int glyphRows = std::min(16, rh - 1); // the row line covers the row's last pixel row
    // The mask drops the top byte, so only the three colour bytes are compared.
    for (const SCell& c : cells)
        for (int dy = 0; dy < glyphRows; ++dy)
            for (int dx = 0; dx < 16; ++dx)
                ASSERT_EQ(painted.GetPixel(area.right - 16 + dx, c.row * rh + dy) & 0xFFFFFF,
                          strip.GetPixel(c.stripX + dx, c.stripY + dy) & 0xFFFFFF)
                    << "check box of row " << c.row << " at " << dx << "," << dy;
    for (int dy = 0; dy < glyphRows; ++dy)
        for (int dx = 0; dx < 16; ++dx)
            ASSERT_EQ(painted.GetPixel(area.left + 4 + dx, dy) & 0xFFFFFF, strip.GetPixel(dx, dy) & 0xFFFFFF)
                << "expanded expander at " << dx << "," << dy;
}

TEST_F(WorkspacePaneTest, RightClickSelectsTheRowAndOpensTheContextMenu) {
    CFakeNode* frame = AddFrame("frame");
    // Must exist before the click, so that the popup menu reaches it as a recorded question.
    CScriptedUserDialogs dialogs;
    QTest::mouseClick(Window(), Qt::RightButton, Qt::NoModifier, QPoint(30, RowY(0)));
    EXPECT_EQ(m_doc.GetSelection(), frame);
    ASSERT_EQ(dialogs.CountQuestions(questionPopupMenu), 1);
    EXPECT_EQ(dialogs.GetLastQuestion(questionPopupMenu)->menu, m_pane->GetContextMenu());
}

} // namespace
