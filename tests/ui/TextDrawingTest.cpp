/*
 * Checks where text lands when it is drawn at a point, turned, or fitted into a rectangle, and
 * that a bitmap can draw straight into memory it was given. Most checks draw on a plain black
 * bitmap and measure the result with InkBox, so they test positions and extents and not exact
 * glyph shapes, which depend on the font.
 */
#include <gtest/gtest.h>

#include <vector>

#include "UiTestSupport.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/TextDrawing.h"

namespace {

// The bounding box of the pixels that differ from `background`.
SRect InkBox(const CBitmap& bitmap, uint32_t background) {
    // Starts inside out, with left and top at the far edges and right and bottom at 0, so the
    // first differing pixel sets all four sides. A blank bitmap leaves it that way.
    SRect box(bitmap.GetWidth(), bitmap.GetHeight(), 0, 0);
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            if ((bitmap.GetPixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) {
                // Right and bottom are exclusive, hence the + 1 below. Alpha is masked out of the
                // comparison, so only a change of colour counts as ink.
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

TEST(DrawTextAt, EscapementTurnsTheTextCounterClockwiseAboutItsTopLeft) {
    EnsureApplication();
    CFont flat, turned;
    ASSERT_TRUE(flat.Create("DejaVu Sans", -14, 400));
    // The same font apart from the last argument, the escapement in tenths of a degree: 900 is a
    // quarter turn.
    ASSERT_TRUE(turned.Create("DejaVu Sans", -14, 400, false, false, false, false, 900));
    CBitmap a, b;
    MakeFilledBitmap(a, 120, 120, 0xFF000000u);
    MakeFilledBitmap(b, 120, 120, 0xFF000000u);
    CMemoryDC da(a), db(b);
    DrawTextAt(da, "MMMM", 20, 60, flat, SColor(255, 255, 0));
    DrawTextAt(db, "MMMM", 20, 60, turned, SColor(255, 255, 0));
    SRect ink = InkBox(a, 0xFF000000u), up = InkBox(b, 0xFF000000u);
    // One pixel of slack to the left of x = 20 allows for smoothing or a glyph that overhangs its
    // origin.
    EXPECT_GE(ink.left, 19);
    EXPECT_GE(ink.top, 60) << "level text hangs below its top-left corner";
    EXPECT_GT(ink.Width(), ink.Height());
    EXPECT_LE(up.bottom, 62) << "text turned by 90 degrees runs upwards from the corner";
    EXPECT_GE(up.left, 19) << "and lies to the right of it";
    EXPECT_GT(up.Height(), up.Width());
    // Yellow blended over black has no blue at any strength, so this holds on a smoothed edge too.
    EXPECT_EQ(ColorAt(a, ink.left + 1, ink.top + 1).blue, 0) << "drawn in yellow";
}

TEST(DrawTextInRect, StaysInsideItsRectangleWithEllipsisAndAlignment) {
    EnsureApplication();
    CFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans", -11, 400));
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 200, 40, 0xFF000000u);
    CMemoryDC dc(bitmap);
    // Only 50 pixels wide, far too narrow for the text, so the drawing has to shorten it.
    SRect r(10, 10, 60, 30);
    DrawTextInRect(dc, "A very long frame name that does not fit", r, font, SColor(255, 255, 255),
                   textSingleLine | textEndEllipsis | textVCenter);
    SRect ink = InkBox(bitmap, 0xFF000000u);
    EXPECT_GE(ink.left, r.left);
    EXPECT_LE(ink.right, r.right);
    EXPECT_GE(ink.top, r.top);
    EXPECT_LE(ink.bottom, r.bottom);

    // Each case gets its own bitmap because InkBox measures a whole bitmap and would include the
    // text drawn before.
    CBitmap right;
    MakeFilledBitmap(right, 200, 40, 0xFF000000u);
    CMemoryDC rdc(right);
    DrawTextInRect(rdc, "Level:", SRect(10, 10, 190, 30), font, SColor(255, 255, 255),
                   textSingleLine | textRight);
    SRect rink = InkBox(right, 0xFF000000u);
    // Left-aligned text would start near x = 10, so a start beyond 120 can only come from the
    // right alignment.
    EXPECT_GT(rink.left, 120) << "right-aligned text ends at the rectangle's right";
    EXPECT_LE(rink.right, 190);

    CBitmap amp;
    MakeFilledBitmap(amp, 200, 40, 0xFF000000u);
    CMemoryDC adc(amp);
    DrawTextInRect(adc, "&", SRect(0, 0, 200, 40), font, SColor(255, 255, 255), textSingleLine);
    EXPECT_FALSE(InkBox(amp, 0xFF000000u).IsEmpty()) << "'&' is drawn, never taken as a prefix";
}

TEST(CBitmap, WrapsExternalPixelsWithoutCopying) {
    EnsureApplication();
    // Declared before the bitmap so that it is destroyed after it: the bitmap only refers to this
    // memory.
    std::vector<uint32_t> pixels(16 * 8, 0xFF000000u);
    CBitmap bitmap;
    // The last argument is the length of a row in bytes, 16 pixels of 4 bytes each.
    bitmap.WrapPixels(pixels.data(), 16, 8, 16 * 4);
    CMemoryDC dc(bitmap);
    FillRectColor(dc, SRect(2, 1, 4, 3), SColor(1, 2, 3));
    // Row 1, column 2 is the top-left pixel of the filled rectangle. The fill also writes full
    // alpha.
    EXPECT_EQ(pixels[1 * 16 + 2], 0xFF010203u) << "fills reach the wrapped memory";
    CFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans", -8, 400));
    DrawTextInRect(dc, "W", SRect(8, 0, 16, 8), font, SColor(255, 255, 255), textSingleLine);
    int lit = 0;
    // Only the right half is searched, where the letter goes. The earlier fill lies in the left
    // half.
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            lit += (pixels[size_t(y) * 16 + x] & 0xFF) > 100;
    EXPECT_GT(lit, 0) << "text drawing reaches the wrapped memory too";
    // The same address shows that neither drawing call made the image detach into a copy.
    // constBits() is needed for this, since bits() may itself detach.
    EXPECT_EQ(bitmap.GetImage().constBits(), reinterpret_cast<const uchar*>(pixels.data()));
}

} // namespace
