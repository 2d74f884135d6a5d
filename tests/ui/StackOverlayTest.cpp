/*
 * Paints a frame's outline and label into a bitmap and looks for yellow pixels where they should
 * and should not be. The tests fill in an SFrameOverlay by hand, pass it to PaintFrameOverlay and
 * count through IsYellowish, which allows for softened edges.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "image/DisplayBitmap.h"
#include "stacking/ImageStack.h"
#include "ui/panes/StackOverlay.h"

namespace {

// Accepts dimmed yellow, as blending at an edge gives: 0xFF808000 has red and green 128 and blue 0
// and passes, while white fails on its blue of 255.
bool IsYellowish(uint32_t pixel) {
    const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
    return r > 64 && g > 64 && b < 32;
}

// The end coordinates are exclusive and nothing is clipped, so the caller must keep the range
// inside the bitmap. Rows are taken to follow each other without padding.
int CountYellow(const CDisplayBitmap& bitmap, int x0, int y0, int x1, int y1) {
    int count = 0;
    const auto* pixels = reinterpret_cast<const uint32_t*>(bitmap.Bits());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            count += IsYellowish(pixels[y * bitmap.Width() + x]);
    return count;
}

} // namespace

TEST(StackOverlay, OutlineAndLabelAreDrawnInYellowInsideTheBitmap) {
    // Qt needs the application object before it can draw text with a font.
    EnsureApplication();
    CDisplayBitmap bitmap(200, 120);
    SFrameOverlay overlay;
    // Each row is one side as x0, y0, x1, y1, and each side starts where the one before it ends.
    const float box[4][4] = {{20, 20, 180, 20}, {180, 20, 180, 100}, {180, 100, 20, 100}, {20, 100, 20, 20}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            overlay.segments[i][j] = box[i][j];
    overlay.label = "frame_001.fts";
    overlay.labelX = 26;
    overlay.labelY = 23;
    PaintFrameOverlay(bitmap, overlay);

    const auto* pixels = reinterpret_cast<const uint32_t*>(bitmap.Bits());
    EXPECT_TRUE(IsYellowish(pixels[20 * 200 + 100])) << "top edge of the outline at (100, 20)";
    EXPECT_TRUE(IsYellowish(pixels[60 * 200 + 180])) << "right edge of the outline at (180, 60)";
    EXPECT_GT(CountYellow(bitmap, 26, 23, 120, 40), 10) << "no label text below the anchor (26, 23)";
    EXPECT_EQ(CountYellow(bitmap, 40, 50, 160, 90), 0) << "the inside of the frame must stay untouched";
}

TEST(StackOverlay, OutlinePartlyOutsideTheBitmapIsClipped) {
    EnsureApplication();
    CDisplayBitmap bitmap(50, 40);
    SFrameOverlay overlay;
    // Only the top side, at y = 10, crosses the 50 by 40 bitmap. The others lie at x = 80, y = 90
    // and x = -30.
    const float box[4][4] = {{-30, 10, 80, 10}, {80, 10, 80, 90}, {80, 90, -30, 90}, {-30, 90, -30, 10}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            overlay.segments[i][j] = box[i][j];
    PaintFrameOverlay(bitmap, overlay);
    // Three rows are searched to allow for line width and smoothing. Of the 50 visible columns,
    // more than 40 yellow pixels must be found.
    EXPECT_GT(CountYellow(bitmap, 0, 9, 50, 12), 40) << "the visible part of the top edge";
}
