/*
 * Checks how a skin piece with fixed margins is split into a nine-grid and how that grid is drawn.
 * The first two tests look only at the rectangles SplitNineGrid returns: the border pieces, each
 * with a source and a destination, and one united centre. The last test draws through DrawNineGrid
 * and reads pixels back. All of them use the same source rectangle and margins, so the numbers
 * they expect depend on those two constants.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/NineGrid.h"

namespace {

// The workspace frame's skin piece: source 60 x 74 at (20, 20), margins 20, 24, 20, 30.
const SRect kSource(20, 20, 80, 94);
// In the order left, top, right, bottom. They leave a middle strip of 60 - 20 - 20 = 20 by 74 - 24
// - 30 = 20 pixels, which is the tile size.
const SNineGridMargins kMargins{20, 24, 20, 30};

// The right column keeps its 20 pixels and the first column gets what is left, but at least 1:
// width 30 gives 10, 21 gives 1, and 15 would give -5 and is raised to 1. At width 5 the right
// column runs from 85 to 105 and so starts left of the destination.
TEST(SplitNineGrid, NarrowDestinationKeepsAOnePixelFirstColumnAndTheWholeRightMargin) {
    struct Case {
        int width;
        int firstColumn;
    } cases[] = {{30, 10}, {21, 1}, {15, 1}, {5, 1}};
    for (const Case& c : cases) {
        SNineGridLayout layout;
        SplitNineGrid(SRect(100, 0, 100 + c.width, 200), kSource, kMargins, layout);
        ASSERT_FALSE(layout.pieces.IsEmpty());
        const SNineGridPiece& first = layout.pieces[0];
        EXPECT_EQ(first.destination.left, 100) << "width " << c.width;
        EXPECT_EQ(first.destination.Width(), c.firstColumn) << "first column, width " << c.width;
        EXPECT_EQ(first.source.left, kSource.left) << "first column copies the source's left edge";
        // The top row's last piece is the right column.
        const SNineGridPiece* right = nullptr;
        // Keeps the last match, which is the right column because the pieces of a row come from
        // left to right.
        for (const SNineGridPiece& p : layout.pieces)
            if (p.destination.top == 0) right = &p;
        ASSERT_NE(right, nullptr);
        EXPECT_EQ(right->destination.Width(), kMargins.right) << "right column, width " << c.width;
        EXPECT_EQ(right->destination.right, 100 + c.width);
        EXPECT_EQ(right->source.right, kSource.right);
        EXPECT_TRUE(layout.centre.IsEmpty()) << "no middle column, no centre, width " << c.width;
    }
}

TEST(SplitNineGrid, MiddleIsTiledFromTheSourceStripAndCentreIsUnited) {
    SNineGridLayout layout;
    // 240 wide: columns 20, then 200 / 20 = 10 tiles of 20, then 20; 128 high: rows 24, 74 over
    // tiles of 20 (3 full and one of 14), then 30.
    SplitNineGrid(SRect(4, 4, 244, 132), kSource, kMargins, layout);
    int columns = 0;
    for (const SNineGridPiece& p : layout.pieces) {
        // Pieces are copied, never stretched, so the 14 pixel high last tile takes only 14 rows of
        // its source.
        EXPECT_EQ(p.destination.Width(), p.source.Width());
        EXPECT_EQ(p.destination.Height(), p.source.Height());
        if (p.destination.top == 4) {
            ++columns;
            // The middle runs from 4 + 20 = 24 to 244 - 20 = 224. The strict comparisons leave out
            // the tiles that touch either end, at 24 and 204.
            if (p.destination.left > 24 && p.destination.right < 224) {
                EXPECT_EQ(p.source.left, kSource.left + kMargins.left)
                    << "middle tiles copy the middle strip";
            }
        }
    }
    // One left corner, ten tiles and one right corner.
    EXPECT_EQ(columns, 12);
    EXPECT_EQ(layout.centre, SRect(24, 28, 224, 102));
    // Every pixel of the destination is covered exactly once by a piece or the centre.
    for (int y = 4; y < 132; ++y)
        for (int x = 4; x < 244; x += 7) {
            // Each row is tested at every seventh column. A count of 0 would mean a gap and 2 an
            // overlap.
            int hits = layout.centre.Contains(x, y) ? 1 : 0;
            for (const SNineGridPiece& p : layout.pieces)
                hits += p.destination.Contains(x, y) ? 1 : 0;
            ASSERT_EQ(hits, 1) << "pixel (" << x << ", " << y << ")";
        }
}

TEST(DrawNineGrid, CompositesBordersAndFillsTheCentreWithItsColour) {
    CBitmap skin;
    skin.Create32(90, 100);
    // Makes the whole skin transparent first, so that only the piece painted below is opaque.
    skin.SetAlpha(skin.GetRect(), 0);
    // Opaque red corners and edges in the source piece, a green middle that must not be used.
    for (int y = kSource.top; y < kSource.bottom; ++y)
        for (int x = kSource.left; x < kSource.right; ++x) {
            // With kSource at (20, 20) this is x from 40 to 59 and y from 44 to 63.
            bool middle = x >= kSource.left + 20 && x < kSource.right - 20 && y >= kSource.top + 24 &&
                          y < kSource.bottom - 30;
            skin.SetPixel(x, y, middle ? 0xFF00FF00u : 0xFFFF0000u);
        }
    CBitmap target;
    MakeFilledBitmap(target, 300, 200, 0xFF000000u);
    CMemoryDC dc(target), skinDC(skin);
    DrawNineGrid(dc, SRect(10, 10, 210, 150), skinDC, kSource, kMargins, SColor(189, 189, 189));
    // The destination's centre runs from (30, 34) to (190, 120), so the four samples fall in a
    // corner, in the top row of tiles, in the centre and outside the grid.
    EXPECT_EQ(ColorAt(target, 11, 11), SColor(255, 0, 0)) << "corner";
    EXPECT_EQ(ColorAt(target, 100, 11), SColor(255, 0, 0)) << "top edge";
    EXPECT_EQ(ColorAt(target, 100, 80), SColor(189, 189, 189)) << "centre";
    EXPECT_EQ(ColorAt(target, 5, 5), SColor(0, 0, 0)) << "outside";
}

} // namespace
