/*
 * Checks what the image pane draws and when it asks its node to render. Most tests configure a
 * CFakeNode, give it to the pane and paint the pane into a bitmap, then compare single pixels or
 * the node's call counters. The timer and the change notifications are mainly called by hand, so
 * no test has to wait. Nodes created inside a test must be taken from the pane before they go out
 * of scope, because the pane outlives them until TearDown.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "ui/controls/ScrollBar.h"
#include "ui/framework/VisualStyle.h"
#include "ui/panes/ImagePane.h"

namespace {

// The colour expected wherever neither picture, text, band nor star mark is drawn; the text tests
// count pixels that differ from it.
const SColor kBackground(32, 32, 32);
const SColor kYellow(255, 255, 0);

// The pane is 100 x 80 and the node's picture 40 x 20, so at full size it fits without scroll
// bars. Expected positions in the tests follow from these four numbers.
class ImagePaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_host = std::make_unique<QWidget>();
        m_host->resize(400, 400);
        m_pane = new CImagePaneUI;
        ASSERT_NE(CreateChildWindow(SRect(0, 0, 100, 80), m_host.get(), 102, 0, m_pane), nullptr);
        m_pane->SetStyle(&SharedStyle());
        m_node.renderWidth = 40;
        m_node.renderHeight = 20;
    }
    void TearDown() override {
        m_host.reset(); // the pane leaves its node first
    }
    // Paints the pane through PrintClient into a bitmap of its own size, so the result does not
    // depend on what is visible on a screen.
    CBitmap Paint() {
        CBitmap bitmap;
        bitmap.EnsureDeviceBitmap(100, 80);
        CMemoryDC dc(bitmap);
        m_pane->PrintClient(dc);
        return bitmap;
    }

    std::unique_ptr<QWidget> m_host;
    CImagePaneUI* m_pane = nullptr;
    CFakeNode m_node{5, "frame"};
};

// The margins are (100 - 40) / 2 = 30 and (80 - 20) / 2 = 30, which puts the last picture pixel at
// (69, 49).
TEST_F(ImagePaneTest, PictureIsCentredOnTheDarkBackground) {
    m_pane->SetNode(&m_node);
    EXPECT_TRUE(m_pane->IsUpToDate());
    EXPECT_EQ(m_pane->GetPictureOrigin().x, 30);
    EXPECT_EQ(m_pane->GetPictureOrigin().y, 30);
    const CBitmap painted = Paint();
    EXPECT_EQ(Describe(ColorAt(painted, 30, 30)), Describe(SColor(255, 0, 0))) << "picture's top-left pixel";
    EXPECT_EQ(Describe(ColorAt(painted, 69, 49)), Describe(SColor(255, 0, 0)))
        << "picture's bottom-right pixel";
    // One pixel outside each of the four edges, plus the pane's corner, so a picture shifted or
    // enlarged by one pixel fails.
    for (SPoint p : {SPoint{29, 30}, SPoint{70, 30}, SPoint{30, 29}, SPoint{30, 50}, SPoint{0, 0}})
        EXPECT_EQ(Describe(ColorAt(painted, p.x, p.y)), Describe(kBackground)) << "at " << p.x << "," << p.y;
}

TEST_F(ImagePaneTest, PictureLargerThanThePaneStartsAtItsCentreWithScrollBars) {
    m_node.renderWidth = 141;
    m_node.renderHeight = 101;
    m_node.patterned = true;
    m_pane->SetNode(&m_node);
    // The width of a bar is asked for instead of fixed. With a bar of 17 the viewport would be 83
    // x 63 and the picture would start at scroll position (29, 19).
    const int bar = GetVerticalScrollBarWidth();
    const SRect port = m_pane->GetViewport();
    EXPECT_EQ(port.Width(), 100 - bar) << "the vertical bar takes its width";
    EXPECT_EQ(port.Height(), 80 - bar) << "the horizontal bar takes its height";
    const int sx = (141 - port.Width()) / 2, sy = (101 - port.Height()) / 2;
    EXPECT_EQ(m_pane->GetPictureOrigin().x, -sx) << "the centre of the picture is shown first";
    EXPECT_EQ(m_pane->GetPictureOrigin().y, -sy);
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetWidth(), port.Width()) << "only the visible part is rendered";
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetHeight(), port.Height());
    const CBitmap painted = Paint();
    // The pattern stores the picture position in red and green, so the corner pixels prove which
    // part is shown. The picture is under 256 pixels in both directions, so the casts lose
    // nothing.
    EXPECT_EQ(Describe(ColorAt(painted, 0, 0)), Describe(SColor(uint8_t(sx), uint8_t(sy), 7)));
    EXPECT_EQ(Describe(ColorAt(painted, port.right - 1, port.bottom - 1)),
              Describe(SColor(uint8_t(sx + port.Width() - 1), uint8_t(sy + port.Height() - 1), 7)));
}

TEST_F(ImagePaneTest, ZoomRendersAgainAtTheNewScale) {
    m_pane->SetNode(&m_node);
    // The 40 x 20 picture must be rendered at 20 x 10, not stretched from the bitmap already
    // there.
    m_pane->SetZoom(0.5f);
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetWidth(), 20);
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetHeight(), 10);
    m_pane->SetZoom(-1.0f);
    EXPECT_EQ(m_pane->GetZoom(), 1.0f) << "a scale that is not positive falls back to 1";
}

TEST_F(ImagePaneTest, InvertTwiceShowsTheSamePictureWithoutRendering) {
    m_node.patterned = true;
    m_pane->SetNode(&m_node);
    // Taken after SetNode, so the render that first shows the node is not counted against
    // inverting.
    const int renders = m_node.renderViewCalls;
    const CBitmap plain = Paint();
    m_pane->SetInvert(true);
    const CBitmap inverted = Paint();
    // Client pixel (35, 32) is picture pixel (5, 2), whose pattern colour (5, 2, 7) inverts to
    // (250, 253, 248).
    EXPECT_EQ(Describe(ColorAt(inverted, 35, 32)), Describe(SColor(255 - 5, 255 - 2, 255 - 7)));
    EXPECT_EQ(Describe(ColorAt(inverted, 0, 0)), Describe(kBackground)) << "the background is not inverted";
    m_pane->SetInvert(false);
    const CBitmap again = Paint();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(again.GetPixel(x, y), plain.GetPixel(x, y)) << "pixel " << x << "," << y;
    EXPECT_EQ(m_node.renderViewCalls, renders) << "inverting never renders";
}

// Follows the path for a child whose parent places it: the pane combines the parent's alignment
// with the zoom, takes the level curve from the parent's properties and calls RenderAligned
// instead of RenderViewPart.
TEST_F(ImagePaneTest, FrameOfAnAligningStackIsShownAlignedWithItsStars) {
    CFakeNode parent(1, "stack", true);
    auto* frame = new CFakeNode(2, "frame");
    // From here the parent owns the frame and deletes it at the end of the test.
    parent.AddChild(frame, -1);
    parent.placesChildren = true;
    parent.childForward = Transform2D::Translation(5.0f, 3.0f);
    parent.childInverse = Transform2D::Translation(-5.0f, -3.0f);
    // The fraction shows how the size is rounded: 50.2 at zoom 2 is 100.4, which gives 100.
    parent.canvas[0] = 50.2f;
    parent.canvas[1] = 30.0f;
    parent.childStars.Add(10.0f, 10.0f);
    parent.bools["hdrcurvesprocessenabled"] = true;
    parent.floats["hdrcurvesk1"] = 2.5f;
    parent.floats["hdrcurvesk2"] = 0.25f;
    parent.floats["hdrcurvesblackpoint"] = 0.125f;

    // Set before the node, so that showing the frame causes exactly one render.
    m_pane->SetZoom(2.0f);
    m_pane->SetNode(frame);
    EXPECT_EQ(frame->renderAlignedCalls, 1);
    EXPECT_EQ(frame->renderViewCalls, 0);
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetWidth(), 100) << "trunc(50.2 x 2 + 0.5)";
    EXPECT_EQ(m_pane->GetDisplayBitmap().GetHeight(), 60);
    float x, y;
    // (1, 1) moves by (5, 3) to (6, 4) and is then doubled to (12, 8). Zooming first would give
    // (7, 5).
    frame->lastRequest.forward.Apply(1.0f, 1.0f, x, y);
    EXPECT_FLOAT_EQ(x, 12.0f) << "forward: the alignment, then the zoom";
    EXPECT_FLOAT_EQ(y, 8.0f);
    frame->lastRequest.inverse.Apply(12.0f, 8.0f, x, y);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    EXPECT_TRUE(frame->lastRequest.applyLevelCurve);
    EXPECT_EQ(frame->lastRequest.gain, 2.5f);
    EXPECT_EQ(frame->lastRequest.knee, 0.25f);
    EXPECT_EQ(frame->lastRequest.blackPoint, 0.125f);
    ASSERT_EQ(m_pane->GetStarMarks().GetSize(), 1);
    // The star at (10, 10) goes the same way: (15, 13), doubled to (30, 26), in picture
    // coordinates and not yet in the pane's.
    EXPECT_FLOAT_EQ(m_pane->GetStarMarks()[0].x, 30.0f);
    EXPECT_FLOAT_EQ(m_pane->GetStarMarks()[0].y, 26.0f);

    m_pane->SetShowStars(true);
    const CBitmap painted = Paint();
    const int cx = 30, cy = 26 + 10; // the picture starts at (0, 10)
    // The mark is a cross with an open centre. Its arms are checked at both ends, 6 to 2 pixels
    // before the star and 1 to 5 after it, so the gap is the star's pixel and the one before it.
    for (SPoint p : {SPoint{cx - 6, cy}, SPoint{cx - 2, cy}, SPoint{cx + 1, cy}, SPoint{cx + 5, cy},
                     SPoint{cx, cy - 6}, SPoint{cx, cy - 2}, SPoint{cx, cy + 1}, SPoint{cx, cy + 5}})
        EXPECT_EQ(Describe(ColorAt(painted, p.x, p.y)), Describe(kYellow))
            << "star mark at " << p.x << "," << p.y;
    for (SPoint p : {SPoint{cx, cy}, SPoint{cx - 1, cy}, SPoint{cx + 6, cy}, SPoint{cx, cy + 6}})
        EXPECT_EQ(Describe(ColorAt(painted, p.x, p.y)), Describe(SColor(255, 0, 0)))
            << "no mark at " << p.x << "," << p.y;
    // The parent and its frame are destroyed when this test returns, while the pane lives on until
    // TearDown.
    m_pane->SetNode(nullptr);
}

// The node has no parent to supply stars. Its picture is plain red, so a yellow pixel could come
// just from a mark.
TEST_F(ImagePaneTest, NodeOutsideAnAligningStackShowsNoStarMarks) {
    m_pane->SetShowStars(true);
    m_pane->SetNode(&m_node);
    EXPECT_EQ(m_pane->GetStarMarks().GetSize(), 0);
    const CBitmap painted = Paint();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_NE(Describe(ColorAt(painted, x, y)), Describe(kYellow)) << "pixel " << x << "," << y;
}

// The band scales what lies beneath it by 127 / 255: the background 32 becomes 15 and the red 255
// becomes 127.
TEST_F(ImagePaneTest, BannerDarkensTheTopWhileTheNodeComputesAndGoesWhenDone) {
    m_node.needsUpdate = true;
    m_node.status = "";
    m_pane->SetNode(&m_node);
    EXPECT_FALSE(m_pane->IsUpToDate());
    CBitmap painted = Paint();
    EXPECT_EQ(Describe(ColorAt(painted, 1, 1)), Describe(SColor(15, 15, 15))) << "32 x 127 / 255";
    EXPECT_EQ(Describe(ColorAt(painted, 35, 40)), Describe(SColor(127, 0, 0)))
        << "the picture under the band";
    EXPECT_EQ(Describe(ColorAt(painted, 1, 64)), Describe(kBackground)) << "below the band";

    const int renders = m_node.renderViewCalls;
    // The handler is called directly in place of a running timer, so each call stands for exactly
    // one tick.
    m_pane->OnTimer(CImagePaneUI::kTimerId);
    EXPECT_EQ(m_node.renderViewCalls, renders + 1) << "a tick renders while the node computes";
    // The node is ready now, but the pane needs one more render to show the finished picture. That
    // makes 2 in all, and the third tick adds none.
    m_node.needsUpdate = false;
    m_pane->OnTimer(CImagePaneUI::kTimerId);
    EXPECT_TRUE(m_pane->IsUpToDate());
    painted = Paint();
    EXPECT_EQ(Describe(ColorAt(painted, 1, 1)), Describe(kBackground)) << "the banner is gone";
    m_pane->OnTimer(CImagePaneUI::kTimerId);
    EXPECT_EQ(m_node.renderViewCalls, renders + 2) << "no renders once up to date";

    m_pane->OnImageNodeChanged(&m_node);
    // The notification just marks the view as stale; the render waits for the next tick.
    EXPECT_FALSE(m_pane->IsUpToDate()) << "a change marks the view stale";
    CFakeNode other(9);
    m_pane->OnImageNodeChanged(&other);
    m_pane->OnTimer(CImagePaneUI::kTimerId);
    EXPECT_TRUE(m_pane->IsUpToDate());
}

TEST_F(ImagePaneTest, NodeWithoutPictureShowsItsMessage) {
    // A width of 0 makes the node return no bitmap, which is the case where the pane falls back to
    // text.
    m_node.renderWidth = 0;
    m_node.message = "Unable to load /x/frame.fts";
    m_pane->MoveWindow(SRect(0, 0, 100, 80));
    m_pane->SetNode(&m_node);
    EXPECT_FALSE(m_pane->GetDisplayBitmap().IsValid());
    CBitmap painted = Paint();
    int text = 0;
    // Counts pixels that are not background, since the exact shapes depend on the font.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            if (!(ColorAt(painted, x, y) == kBackground)) ++text;
    EXPECT_GT(text, 0) << "the message is drawn";
    m_node.message = "";
    m_pane->SetNode(&m_node);
    painted = Paint();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(Describe(ColorAt(painted, x, y)), Describe(kBackground)) << "pixel " << x << "," << y;
}

// Goes through the texts in their order of precedence: the hint without a node, the advice for an
// empty stack, and the node's own message above that advice.
TEST_F(ImagePaneTest, EmptyStackAndNoNodeShowWhatToDo) {
    CFakeNode stack(8, "Luminance", true);
    stack.bools["hasaddimagesbutton"] = true;
    m_pane->SetHint("File > New Workspace");
    EXPECT_EQ(m_pane->GetShownText(), CString("File > New Workspace")) << "no node: the hint";
    // Paints anew on each call and returns the number of pixels that differ from the background.
    const auto drawn = [&] {
        const CBitmap painted = Paint();
        int text = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x)
                if (!(ColorAt(painted, x, y) == kBackground)) ++text;
        return text;
    };
    EXPECT_GT(drawn(), 0) << "the hint is drawn";
    m_pane->SetNode(&stack);
    const std::string shown = m_pane->GetShownText().Std();
    // Looks for the command and its shortcut separately, so the words around them may change.
    EXPECT_NE(shown.find("Add Images"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Ctrl+I"), std::string::npos) << "with its shortcut: " << shown;
    EXPECT_GT(drawn(), 0) << "an empty stack's pane is not empty";
    stack.needsUpdate = true;
    // Writing needsUpdate directly tells nobody, so the pane has to be asked to look at the node
    // again.
    m_pane->UpdateDisplay();
    EXPECT_FALSE(m_pane->IsUpToDate()) << "a computing stack keeps its banner";
    stack.needsUpdate = false;
    stack.message = "Unable to load x.fts";
    m_pane->UpdateDisplay();
    EXPECT_EQ(m_pane->GetShownText(), CString("Unable to load x.fts")) << "a node's own message comes first";
    // The stack is a local variable and would otherwise be destroyed while the pane still shows
    // it.
    m_pane->SetNode(nullptr);
}

// At zoom 2 the picture is 80 x 40, so it starts at (10, 20) and the click at (30, 40) falls on
// picture point (10, 10).
TEST_F(ImagePaneTest, ClickHighlightsTheFrameUnderThePointerAndClickOutsideRemovesIt) {
    m_node.hitFrame = 7;
    m_pane->SetZoom(2.0f);
    m_pane->SetNode(&m_node); // an 80 x 40 picture at (10, 20)
    const int renders = m_node.renderViewCalls;
    QTest::mouseClick(m_pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    EXPECT_FLOAT_EQ(m_node.lastHitX, 10.0f) << "(30 - 10) / 2";
    EXPECT_FLOAT_EQ(m_node.lastHitY, 10.0f);
    EXPECT_EQ(m_node.highlighted, 7);
    EXPECT_EQ(m_node.renderViewCalls, renders + 1) << "the view change renders again";
    m_node.hitFrame = 0;
    // With no frame hit, the pane sets the highlight to 0. That is a change the first time and
    // causes a render; the second time SetHighlightedFrame returns false.
    QTest::mouseClick(m_pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(m_node.highlighted, 0);
    EXPECT_EQ(m_node.renderViewCalls, renders + 2);
    QTest::mouseClick(m_pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(m_node.renderViewCalls, renders + 2) << "no change, no render";
}

TEST_F(ImagePaneTest, DeletedNodeIsLetGo) {
    m_pane->SetNode(&m_node);
    // Sends just the notification. The node itself is a member of the fixture and stays alive, so
    // the pane has to react to the message alone.
    m_node.FireDeleted();
    EXPECT_EQ(m_pane->GetNode(), nullptr);
    EXPECT_FALSE(m_pane->GetDisplayBitmap().IsValid());
}

} // namespace
