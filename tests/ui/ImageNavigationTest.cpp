// Moving through a picture in the image pane: scroll bars, dragging, the wheel around the
// pointer, Fit and the double click, the part rendered, and the view kept for each node. The
// pane is driven by synthesized mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "ui/panes/ImagePane.h"

namespace {

// Smaller than both test pictures, 600 x 400 and 300 x 250, so at full size there is something to
// scroll in both directions.
constexpr int kPaneWidth = 200;
constexpr int kPaneHeight = 150;

// Puts an image pane in a shown host widget and prepares two patterned nodes. The tests call
// SetNode themselves, so they can change a node before the pane sees it.
class ImageNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_host = std::make_unique<QWidget>();
        m_host->resize(kPaneWidth, kPaneHeight);
        m_pane = new CImagePaneUI;
        // ASSERT_NE ends SetUp on failure, before the pane is used without a window.
        ASSERT_NE(CreateChildWindow(SRect(0, 0, kPaneWidth, kPaneHeight), m_host.get(), 102, 0, m_pane),
                  nullptr);
        m_pane->SetStyle(&SharedStyle());
        m_host->show();
        m_node.renderWidth = 600;
        m_node.renderHeight = 400;
        m_node.patterned = true;
        m_other.renderWidth = 300;
        m_other.renderHeight = 250;
        m_other.patterned = true;
    }
    // Members are destroyed in reverse order, so without this reset both nodes would be gone
    // before the host and the pane that still refers to one of them.
    void TearDown() override { m_host.reset(); }

    QWidget* Window() const { return m_pane->GetWindow(); }
    // The picture point shown at a client point, from the origin and the scale.
    float PictureXAt(int x) const { return float(x - m_pane->GetPictureOrigin().x) / m_pane->GetZoom(); }
    // With the origin at -40 and a zoom of 2, client position 50 shows picture position (50 + 40)
    // / 2 = 45.
    float PictureYAt(int y) const { return float(y - m_pane->GetPictureOrigin().y) / m_pane->GetZoom(); }
    // Sends one wheel event directly to the pane's window; sendEvent returns after it was handled,
    // so the result can be checked at once. A delta of 120 is one notch of a usual wheel.
    void Wheel(int x, int y, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPointF local(x, y);
        const QPointF global = Window()->mapToGlobal(local);
        QWheelEvent event(local, global, QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(Window(), &event);
    }
    // Goes through the midpoint before the end, as a real drag arrives in several moves: from
    // (100, 80) to (60, 50) by way of (80, 65). The total shift must still be the full distance.
    void Drag(QPoint from, QPoint to) {
        QTest::mousePress(Window(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(Window(), (from + to) / 2);
        QTest::mouseMove(Window(), to);
        QTest::mouseRelease(Window(), Qt::LeftButton, Qt::NoModifier, to);
    }

    std::unique_ptr<QWidget> m_host;
    CImagePaneUI* m_pane = nullptr;
    CFakeNode m_node{5, "large frame"};
    CFakeNode m_other{6, "other frame"};
};

// The origin is the picture's corner in client coordinates, so it moves with the pointer, while
// the scroll position that the bars show moves the other way.
TEST_F(ImageNavigationTest, DraggingMovesThePictureByTheDragDistance) {
    m_pane->SetNode(&m_node);
    const SPoint before = m_pane->GetPictureOrigin();
    Drag(QPoint(100, 80), QPoint(60, 50));
    const SPoint after = m_pane->GetPictureOrigin();
    EXPECT_EQ(after.x - before.x, -40) << "the picture follows the pointer 40 pixels to the left";
    EXPECT_EQ(after.y - before.y, -30) << "and 30 pixels up";
    EXPECT_EQ(m_pane->GetHorizontalBar()->value(), m_pane->GetScrollPosition().x) << "the bar follows";
    EXPECT_EQ(m_pane->GetVerticalBar()->value(), m_pane->GetScrollPosition().y);
    // Dragging far past the edge stops at the picture's corner.
    Drag(QPoint(10, 10), QPoint(190, 140));
    // One drag covers 180 x 130 pixels, which is not enough to reach the corner from the middle,
    // so it is repeated; what is left over must have no effect.
    Drag(QPoint(10, 10), QPoint(190, 140));
    Drag(QPoint(10, 10), QPoint(190, 140));
    EXPECT_EQ(m_pane->GetPictureOrigin().x, 0) << "the left edge of the picture stops at the pane's";
    EXPECT_EQ(m_pane->GetPictureOrigin().y, 0);
    const CBitmap& part = m_pane->GetDisplayBitmap();
    EXPECT_EQ(part.GetWidth(), m_pane->GetViewport().Width()) << "the part rendered is the visible one";
}

// The press alone cannot decide between a click and a drag. The highlight still being 0 after the
// drag shows that it is not set on the press.
TEST_F(ImageNavigationTest, AClickOnAStackFrameHighlightsItAndADragOverItMovesThePicture) {
    m_node.hitFrame = 9;
    m_pane->SetNode(&m_node);
    const SPoint before = m_pane->GetPictureOrigin();
    Drag(QPoint(100, 80), QPoint(60, 50));
    EXPECT_EQ(m_node.highlighted, 0) << "a drag leaves the highlight alone";
    EXPECT_EQ(m_pane->GetPictureOrigin().x, before.x - 40) << "a drag over the frames moves the picture";
    EXPECT_EQ(m_pane->GetPictureOrigin().y, before.y - 30);
    QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    EXPECT_EQ(m_node.highlighted, 9) << "a click highlights the frame under it";
    // The expected value uses the origin after the click, which is valid because a click leaves
    // the origin where it was.
    EXPECT_FLOAT_EQ(m_node.lastHitX, PictureXAt(100)) << "the click is tested at the picture point under it";
    EXPECT_EQ(m_pane->GetPictureOrigin().x, before.x - 40) << "a click does not move the picture";
    // A press that moves less than the drag threshold is still a click.
    m_node.hitFrame = 4;
    // The hit frame is now 4 and the highlight still 9, so the check below can pass just when this
    // one-pixel move really counted as a click.
    QTest::mousePress(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    QTest::mouseMove(Window(), QPoint(101, 81));
    QTest::mouseRelease(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(101, 81));
    EXPECT_EQ(m_node.highlighted, 4);
}

// The steps are 0.25, 0.5, 1, 2 and 4. Turns past either end change nothing, Control makes no
// difference, and two half notches of 60 add up to one step.
TEST_F(ImageNavigationTest, WheelZoomsThroughTheStepsAroundThePointer) {
    m_pane->SetNode(&m_node);
    const struct {
        int delta;
        Qt::KeyboardModifiers modifiers;
        float zoom;
    } turns[] = {
        {120, Qt::NoModifier, 2.0f},   {120, Qt::ControlModifier, 4.0f},  {120, Qt::NoModifier, 4.0f},
        {-120, Qt::NoModifier, 2.0f},  {-120, Qt::ControlModifier, 1.0f}, {-120, Qt::NoModifier, 0.5f},
        {-120, Qt::NoModifier, 0.25f}, {-120, Qt::NoModifier, 0.25f},     {60, Qt::NoModifier, 0.25f},
        {60, Qt::NoModifier, 0.5f},
    };
    // Away from the centre of the pane, so zooming around the centre instead of the pointer would
    // be noticed.
    const int x = 50, y = 40;
    for (const auto& turn : turns) {
        const float px = PictureXAt(x), py = PictureYAt(y);
        // A picture narrower than the viewport is centred and cannot keep a point under the
        // pointer. At 0.25 the view is 150 wide in a pane of 200, so the position is checked just
        // when both the old and the new view are wider.
        const bool bigEnough = m_pane->GetViewPlacement().viewWidth > m_pane->GetViewport().Width();
        Wheel(x, y, turn.delta, turn.modifiers);
        EXPECT_EQ(m_pane->GetZoom(), turn.zoom) << "after a turn of " << turn.delta;
        if (bigEnough && m_pane->GetViewPlacement().viewWidth > m_pane->GetViewport().Width()) {
            // Scroll positions are whole pixels, so the allowed error is one screen pixel in
            // picture units plus a half: 0.75 at zoom 4, 2.5 at zoom 0.5.
            EXPECT_NEAR(PictureXAt(x), px, 1.0f / m_pane->GetZoom() + 0.5f)
                << "the picture point under the pointer stays there at zoom " << turn.zoom;
            EXPECT_NEAR(PictureYAt(y), py, 1.0f / m_pane->GetZoom() + 0.5f);
        }
    }
}

// One plus goes from 1 to 2, then two minuses go through 1 to 0.5.
TEST_F(ImageNavigationTest, KeypadKeysZoomInAndOut) {
    m_pane->SetNode(&m_node);
    QTest::keyClick(Window(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(m_pane->GetZoom(), 2.0f);
    QTest::keyClick(Window(), Qt::Key_Minus, Qt::KeypadModifier);
    QTest::keyClick(Window(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(m_pane->GetZoom(), 0.5f);
}

// The width limits the fit here: 200 / 600 is one third, which makes the view about 200 x 133.
TEST_F(ImageNavigationTest, DoubleClickSwitchesBetweenFitAndFullSize) {
    m_pane->SetNode(&m_node);
    QTest::mouseDClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 60));
    ASSERT_TRUE(m_pane->IsFit());
    const SViewPlacement& fit = m_pane->GetViewPlacement();
    EXPECT_LE(fit.viewWidth, kPaneWidth) << "Fit shows the whole picture";
    EXPECT_LE(fit.viewHeight, kPaneHeight);
    // Rounding may cost a pixel, so one less than the pane's size is accepted as filled.
    EXPECT_TRUE(fit.viewWidth == kPaneWidth || fit.viewWidth == kPaneWidth - 1 ||
                fit.viewHeight >= kPaneHeight - 1)
        << "and fills the pane in one direction: " << fit.viewWidth << " x " << fit.viewHeight;
    // Both a bar that does not exist and one that is hidden are accepted.
    EXPECT_TRUE(m_pane->GetHorizontalBar() == nullptr || m_pane->GetHorizontalBar()->isHidden())
        << "no scroll bar at Fit";
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetWidth(), fit.viewWidth) << "the whole fitted picture is rendered";
    QTest::mouseDClick(Window(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 60));
    EXPECT_FALSE(m_pane->IsFit());
    EXPECT_EQ(m_pane->GetZoom(), 1.0f) << "the second double click goes back to 100 %";
    EXPECT_EQ(m_pane->GetViewPlacement().viewWidth, 600);
}

TEST_F(ImageNavigationTest, ScrollBarsMoveThePicture) {
    m_pane->SetNode(&m_node);
    QScrollBar* horizontal = m_pane->GetHorizontalBar();
    QScrollBar* vertical = m_pane->GetVerticalBar();
    ASSERT_NE(horizontal, nullptr);
    ASSERT_NE(vertical, nullptr);
    // The range is the picture's width less the visible width, not less the pane's width, because
    // the vertical bar covers part of the pane.
    EXPECT_EQ(horizontal->maximum(), 600 - m_pane->GetViewport().Width()) << "the bar reaches the right edge";
    horizontal->setValue(17);
    vertical->setValue(vertical->maximum());
    EXPECT_EQ(m_pane->GetPictureOrigin().x, -17);
    EXPECT_EQ(m_pane->GetPictureOrigin().y, m_pane->GetViewport().Height() - 400)
        << "the bottom edge is shown";
    // The request that reached the node is checked too, since the origin alone would not show that
    // the right part was rendered.
    EXPECT_EQ(m_node.lastWindow.left, 17) << "the part rendered starts at the scroll position";
    EXPECT_EQ(m_node.lastWindow.width, m_pane->GetViewport().Width());
}

// Switches between two nodes with different zooms, so a zoom shared by the whole pane could not
// pass.
TEST_F(ImageNavigationTest, EachNodeKeepsItsZoomAndScrollPosition) {
    m_pane->SetNode(&m_node);
    m_pane->SetZoom(2.0f);
    m_pane->ScrollTo(123, 45);
    // Read back instead of assuming (123, 45), so the test compares what the pane really stored.
    const SPoint kept = m_pane->GetScrollPosition();
    m_pane->SetNode(&m_other);
    EXPECT_EQ(m_pane->GetZoom(), 2.0f) << "a node not shown before takes the zoom shown";
    m_pane->SetZoom(0.5f);
    m_pane->SetNode(&m_node);
    EXPECT_EQ(m_pane->GetZoom(), 2.0f) << "the first node comes back at its zoom";
    EXPECT_EQ(m_pane->GetScrollPosition().x, kept.x) << "and its scroll position";
    EXPECT_EQ(m_pane->GetScrollPosition().y, kept.y);
    m_pane->SetNode(&m_other);
    EXPECT_EQ(m_pane->GetZoom(), 0.5f);
    // The first node was kept at 2 and would return to it; after forgetting, it takes 0.5 from the
    // node shown last.
    m_pane->ForgetNodeViews();
    m_pane->SetNode(&m_node);
    EXPECT_EQ(m_pane->GetZoom(), 0.5f) << "forgotten views take the zoom shown";
}

TEST_F(ImageNavigationTest, OnlyTheVisiblePartIsRenderedAtEveryZoom) {
    m_pane->SetNode(&m_node);
    for (float zoom : {4.0f, 2.0f, 1.0f}) {
        m_pane->SetZoom(zoom);
        // Reset after the zoom change, so just the pixels rendered for the scroll are counted.
        m_node.renderedPixels = 0;
        m_pane->ScrollTo(m_pane->GetScrollPosition().x + 10, m_pane->GetScrollPosition().y + 10);
        const SRect port = m_pane->GetViewport();
        // Scrolling by 10 pixels may render the viewport again or less, but never the whole view,
        // which at zoom 4 is 2400 x 1600.
        EXPECT_LE(m_node.renderedPixels, int64_t(port.Width()) * port.Height())
            << "a move at zoom " << zoom << " renders no more than the viewport";
        EXPECT_GT(m_node.renderedPixels, 0) << "a move at zoom " << zoom << " renders the new part";
    }
}

} // namespace
