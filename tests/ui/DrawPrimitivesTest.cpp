/*
 * Draws into small memory bitmaps and compares the pixels exactly with integer arithmetic worked
 * out in the tests. Pixels are 32-bit values with alpha in the top byte, then red, green and blue,
 * and rectangles leave out their right and bottom edges. BlendColors is tested on its own first,
 * because the gradient test uses it to compute the rows it expects. Most drawing tests also look
 * at pixels outside the target, so painting too much fails as well as painting too little.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/framework/DrawPrimitives.h"

namespace {

TEST(BlendColors, EndsGiveTheOperandsAndProductsAreDividedSeparately) {
    SColor a(200, 100, 7), b(10, 250, 128);
    EXPECT_EQ(BlendColors(a, b, 0), b);
    EXPECT_EQ(BlendColors(a, b, 255), a);
    // t = 100: b x 155 / 255 + a x 100 / 255, each quotient truncated on its own.
    SColor mid = BlendColors(a, b, 100);
    // Green shows why the divisions must stay separate: 151 + 39 = 190, while dividing the sum
    // once would give 191. Blue likewise is 77 + 2 = 79 and not 80.
    EXPECT_EQ(mid, SColor(10 * 155 / 255 + 200 * 100 / 255, 250 * 155 / 255 + 100 * 100 / 255,
                          128 * 155 / 255 + 7 * 100 / 255))
        << Describe(mid);
}

TEST(FillVerticalGradient, RowsFollowTheRoundedStep) {
    const SColor start(220, 220, 220), end(170, 170, 170);
    struct Case {
        int height;
    } cases[] = {{1}, {2}, {3}, {128}};
    for (const Case& c : cases) {
        CBitmap bitmap;
        // The bitmap is two rows taller than the gradient, which leaves one black guard row above
        // it and one below.
        MakeFilledBitmap(bitmap, 4, c.height + 2, 0xFF000000u);
        CMemoryDC dc(bitmap);
        FillVerticalGradient(dc, SRect(0, 1, 4, 1 + c.height), start, end);
        EXPECT_EQ(ColorAt(bitmap, 0, 0), SColor(0, 0, 0)) << "row above the rectangle, height " << c.height;
        EXPECT_EQ(ColorAt(bitmap, 0, c.height + 1), SColor(0, 0, 0)) << "row below, height " << c.height;
        EXPECT_EQ(ColorAt(bitmap, 3, 1), start) << "first row, height " << c.height;
        // With a height of 1 the only row has the start colour, so there is no end row to check.
        if (c.height >= 2) {
            EXPECT_EQ(ColorAt(bitmap, 3, c.height), end) << "last row, height " << c.height;
        }
        for (int i = 1; i < c.height; ++i) {
            // The step runs to 256 and is capped at 255. For a height of 3 the weights are 128 and
            // 255, which gives a middle row of 85 + 109 = 194. A height of 1 never enters the
            // loop, so the division by zero is not reached.
            int t = std::min(255, int(i * (256.0 / (c.height - 1)) + 0.5));
            ASSERT_EQ(ColorAt(bitmap, 2, 1 + i), BlendColors(end, start, t))
                << "row " << i << " of " << c.height;
        }
    }
}

TEST(FillVerticalGradient, EmptyRectangleDrawsNothing) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 2, 2, 0xFF123456u);
    CMemoryDC dc(bitmap);
    FillVerticalGradient(dc, SRect(0, 1, 2, 1), SColor(255, 255, 255), SColor(0, 0, 0));
    // The second rectangle is upside down, with its top below its bottom, and counts as empty too.
    // Row 1 is the one that would be painted if the edges were swapped.
    FillVerticalGradient(dc, SRect(0, 2, 2, 1), SColor(255, 255, 255), SColor(0, 0, 0));
    EXPECT_EQ(bitmap.GetPixel(0, 1), 0xFF123456u);
}

TEST(FillRectColor, FillsExactlyAndClipsToTheBitmap) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 5, 5, 0);
    CMemoryDC dc(bitmap);
    // The rectangle sticks out to the left and below, so only x 0 to 1 and y 3 to 4 remain, four
    // pixels in all.
    FillRectColor(dc, SRect(-3, 3, 2, 99), SColor(1, 2, 3));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            bool inside = x < 2 && y >= 3;
            EXPECT_EQ(bitmap.GetPixel(x, y), inside ? 0xFF010203u : 0u) << "pixel (" << x << ", " << y << ")";
        }
}

TEST(FrameRectColor, DrawsFourBandsOfTheWidth) {
    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 8, 8, 0);
    CMemoryDC dc(bitmap);
    FrameRectColor(dc, SRect(1, 1, 7, 7), SColor(9, 9, 9), 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool inRect = x >= 1 && x < 7 && y >= 1 && y < 7;
            // The bands lie inside the rectangle: two pixels off each side of a 6 x 6 square leave
            // a 2 x 2 hole.
            bool inHole = x >= 3 && x < 5 && y >= 3 && y < 5;
            EXPECT_EQ(bitmap.GetPixel(x, y) != 0, inRect && !inHole) << "pixel (" << x << ", " << y << ")";
        }
}

TEST(AlphaBlendBitmap, PerPixelAndConstantAlphaArithmetic) {
    struct Case {
        const char* what;
        uint32_t source; // premultiplied, alpha in the top byte
        uint32_t destination;
        int constant;
        bool perPixel;
        uint32_t expected;
    } cases[] = {
        // d = s + d x (255 - sa) / 255 per byte: 0x10 + 0xC8 x 127 / 255 = 0x73, ...
        {"half-transparent source", 0x80402010u, 0xFF6496C8u, 255, true, 0xFF716A73u},
        {"transparent source keeps d", 0x00000000u, 0xFF6496C8u, 255, true, 0xFF6496C8u},
        {"opaque source replaces d", 0xFF0A0B0Cu, 0xFF6496C8u, 255, true, 0xFF0A0B0Cu},
        {"sum held at 255", 0x80FFFFFFu, 0xFFFFFFFFu, 255, true, 0xFFFFFFFFu},
        // The progress banner: a black layer at constant alpha 128 makes each channel d x 127 / 255.
        {"black layer at 128", 0xFF000000u, 0xFF6496C8u, 128, true, 0xFF314A63u},
        {"no per-pixel alpha: source opaque", 0x00204060u, 0xFF000000u, 255, false, 0xFF204060u},
    };
    for (const Case& c : cases) {
        CBitmap src, dst;
        MakeFilledBitmap(src, 3, 2, c.source);
        MakeFilledBitmap(dst, 4, 3, c.destination);
        CMemoryDC s(src), d(dst);
        // Source and target are both 3 x 2, so nothing is scaled. The target starts at (1, 1),
        // which puts (2, 2) inside it and (0, 0) outside.
        AlphaBlendBitmap(d, SRect(1, 1, 4, 3), s, SRect(0, 0, 3, 2), c.constant, c.perPixel);
        EXPECT_EQ(dst.GetPixel(2, 2), c.expected) << c.what << ": composited pixel";
        EXPECT_EQ(dst.GetPixel(0, 0), c.destination) << c.what << ": pixel outside the rectangle changed";
    }
}

TEST(AlphaBlendBitmap, ConstantAlphaScalesPerPixelAlpha) {
    // e = 100, sa = 200: d = s x 100 / 255 + d x (255 - 100 x 200 / 255) / 255.
    CBitmap src, dst;
    MakeFilledBitmap(src, 1, 1, 0xC8503214u);
    MakeFilledBitmap(dst, 1, 1, 0xFFF0A064u);
    CMemoryDC s(src), d(dst);
    AlphaBlendBitmap(d, SRect(0, 0, 1, 1), s, SRect(0, 0, 1, 1), 100, true);
    // The constant scales the source's own alpha: 100 x 200 / 255 is 78, so the destination keeps
    // k = 177. Blue is then 7 + 69 = 76 and red 31 + 166 = 197.
    uint32_t k = 255 - 100 * 200 / 255;
    uint32_t blue = 0x14 * 100 / 255 + 0x64 * k / 255;
    uint32_t red = 0x50 * 100 / 255 + 0xF0 * k / 255;
    EXPECT_EQ(dst.GetPixel(0, 0) & 0xFF, blue);
    EXPECT_EQ(dst.GetPixel(0, 0) >> 16 & 0xFF, red);
}

TEST(CopyBitmapRect, InvertedCopyKeepsTheFourthByteAndClips) {
    CBitmap src, dst;
    MakeFilledBitmap(src, 2, 2, 0xFF102030u);
    MakeFilledBitmap(dst, 3, 3, 0);
    CMemoryDC s(src), d(dst);
    // Of the 2 x 2 target at (2, -1), the upper row lies above the bitmap and the right column
    // beyond it, so only pixel (2, 0) is written. Its colours are inverted, 0x10 to 0xEF for
    // instance, and the top byte stays 0xFF.
    CopyBitmapRectInverted(d, 2, -1, 2, 2, s, 0, 0);
    EXPECT_EQ(dst.GetPixel(2, 0), 0xFFEFDFCFu);
    EXPECT_EQ(dst.GetPixel(1, 0), 0u);
    EXPECT_EQ(dst.GetPixel(2, 1), 0u);
}

} // namespace
