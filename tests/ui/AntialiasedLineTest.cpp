/*
 * Draws lines into small black bitmaps and checks the resulting pixels exactly. The cases cover
 * single points, solid pixels with their blended flanks, the choice of the major axis, clipping at
 * the borders and coordinates that cannot be used. Most checks pair a look at chosen pixels with
 * CountChanged, which compares the whole bitmap with its background and so catches stray pixels
 * elsewhere.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/framework/AntialiasedLine.h"

namespace {

// Black has its top byte set and yellow does not. Comparisons use the full 32 bits, so the top
// byte matters as much as the colours.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kYellow = 0xFFFF00u; // raw pixel value: blue in the low byte

int CountChanged(const CBitmap& bitmap, uint32_t background) {
    int n = 0;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            n += bitmap.GetPixel(x, y) != background;
    return n;
}

// The end points differ as floats, but both have the integer parts (4, 6). The width of 3 has no
// effect on such a line.
TEST(DrawAntialiasedLine, EqualEndPointsSetExactlyOnePixel) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 10, 10, kBlack);
    DrawAntialiasedLine(bitmap, {4.7f, 6.2f}, {4.1f, 6.9f}, 3.0f, kYellow);
    EXPECT_EQ(CountChanged(bitmap, kBlack), 1);
    EXPECT_EQ(bitmap.GetPixel(4, 6), kYellow) << "the pixel at the integer parts of the end point";
}

TEST(DrawAntialiasedLine, WidthOneHorizontalGivesOneSolidPixelPerStepAndCoveredNeighbours) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 12, 9, kBlack);
    DrawAntialiasedLine(bitmap, {1.0f, 4.0f}, {9.0f, 4.0f}, 1.0f, kYellow);
    // h = 0.5, k = 0, flank coverage 0.25: a = round(63.75) = 64, each byte (c x 64 + d x 191) / 255.
    uint32_t flank = 0;
    // Blends one byte at a time, including the top one. The two colour bytes of yellow give 255 x
    // 64 / 255 = 64 and the top byte gives 191, so the flank is 0xBF404000.
    for (int shift = 0; shift < 32; shift += 8)
        flank |= (((kYellow >> shift & 0xFF) * 64 + (kBlack >> shift & 0xFF) * 191) / 255) << shift;
    for (int x = 0; x < 12; ++x) {
        bool drawn = x >= 1 && x < 9; // the end's own column is not drawn
        EXPECT_EQ(bitmap.GetPixel(x, 4), drawn ? kYellow : kBlack) << "run pixel at x = " << x;
        EXPECT_EQ(bitmap.GetPixel(x, 3), drawn ? flank : kBlack) << "upper flank at x = " << x;
        EXPECT_EQ(bitmap.GetPixel(x, 5), drawn ? flank : kBlack) << "lower flank at x = " << x;
    }
    EXPECT_EQ(CountChanged(bitmap, kBlack), 8 * 3);
}

TEST(DrawAntialiasedLine, SteepDiagonalStepsOnePixelAcrossPerRow) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 12, 12, kBlack);
    DrawAntialiasedLine(bitmap, {1.0f, 1.0f}, {9.0f, 9.0f}, 1.0f, kYellow);
    // Major axis y (|dx| is not greater than |dy|); one solid pixel per row, moving right.
    for (int y = 1; y < 9; ++y) {
        // Blended neighbours differ from the exact yellow, so this counts the fully covered pixels
        // alone.
        int solid = 0;
        for (int x = 0; x < 12; ++x)
            solid += bitmap.GetPixel(x, y) == kYellow;
        EXPECT_EQ(solid, 1) << "solid pixels in row " << y;
        EXPECT_EQ(bitmap.GetPixel(y, y), kYellow) << "row " << y;
    }
}

TEST(DrawAntialiasedLine, PartlyOutsideDrawsOnlyInsidePixels) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 8, 8, kBlack);
    DrawAntialiasedLine(bitmap, {-5.0f, 3.0f}, {20.0f, 3.0f}, 1.0f, kYellow);
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(bitmap.GetPixel(x, 3), kYellow) << "x = " << x;
    // The end points lie outside on both sides, so all 8 columns are drawn: the run in row 3 and
    // its flanks in rows 2 and 4.
    EXPECT_EQ(CountChanged(bitmap, kBlack), 8 * 3);

    CBitmap wide;
    MakeFilledBitmap(wide, 8, 8, kBlack);
    DrawAntialiasedLine(wide, {3.0f, -100.0f}, {3.0f, 100.0f}, 1e9f, kYellow);
    EXPECT_EQ(CountChanged(wide, kBlack), 64) << "an enormous width fills the bitmap and no more";
}

TEST(DrawAntialiasedLine, UnusableCoordinatesDrawNothingAndReturn) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 8, 8, kBlack);
    // One end is finite but far too large for pixel arithmetic, and the next call has a NaN, for
    // which every ordered comparison is false. Both calls must return without touching the bitmap.
    DrawAntialiasedLine(bitmap, {0.0f, 0.0f}, {1e30f, 5.0f}, 1.0f, kYellow);
    DrawAntialiasedLine(bitmap, {NAN, 0.0f}, {5.0f, 5.0f}, 1.0f, kYellow);
    EXPECT_EQ(CountChanged(bitmap, kBlack), 0);
    // Far outside but within range: the walk ends once it has left the bitmap.
    DrawAntialiasedLine(bitmap, {1.0f, 1.0f}, {16000000.0f, 1.0f}, 1.0f, kYellow);
    EXPECT_EQ(bitmap.GetPixel(7, 1), kYellow);
}

TEST(SetBitmapPixel, WritesAtTheIntegerPartsInsideOnly) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 4, 4, kBlack);
    SetBitmapPixel(bitmap, {2.9f, 1.2f}, kYellow);
    // Column 4 is one past the last. The count of 2 at the end also shows that this write did not
    // spill into the next row.
    SetBitmapPixel(bitmap, {4.0f, 1.0f}, kYellow);
    SetBitmapPixel(bitmap, {-0.5f, 1.0f}, kYellow); // truncates to 0: inside
    EXPECT_EQ(bitmap.GetPixel(2, 1), kYellow);
    EXPECT_EQ(bitmap.GetPixel(0, 1), kYellow);
    EXPECT_EQ(CountChanged(bitmap, kBlack), 2);
}

} // namespace
