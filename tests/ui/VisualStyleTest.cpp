/*
 * Checks the built visual style and the drawing that relies on it: fonts, colours, icon lists, the
 * main background, value fields and skin glyphs. The suite builds one SVisualStyle before its
 * first test and deletes it after the last. The drawing tests render into bitmaps in memory and
 * compare chosen pixels with the style's colours or with a second rendering.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/Resources.h"
#include "ui/framework/StyleDrawing.h"
#include "ui/framework/VisualStyle.h"

namespace {

// The tests share one style, so a test must not change it, or the result of the others would
// depend on their order.
class VisualStyleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must come before Build(), because Qt's fonts need the application object.
        EnsureApplication();
        style = new SVisualStyle;
        style->Build();
    }
    static void TearDownTestSuite() {
        delete style;
        style = nullptr;
    }
    static SVisualStyle* style;
};

// Null outside the run of the suite. It is set in SetUpTestSuite() and cleared again after the
// delete.
SVisualStyle* VisualStyleTest::style = nullptr;

TEST_F(VisualStyleTest, FontsAndColoursAreTheStyles) {
    const CFont* fonts[] = {&style->largeFont, &style->boldFont, &style->normalFont, &style->smallBoldFont,
                            &style->smallFont};
    for (const CFont* font : fonts) {
        ASSERT_TRUE(font->IsValid());
        CString face = font->GetFaceName();
        // Either face is accepted, because Tahoma is not installed on every machine.
        EXPECT_TRUE(face.EqualsNoCase("Tahoma") || face.EqualsNoCase("DejaVu Sans")) << face.c_str();
    }
    EXPECT_EQ(style->boldFont.GetQFont().weight(), QFont::Bold);
    EXPECT_EQ(style->smallFont.GetQFont().weight(), QFont::Normal);
    // Qt reports a pixel size of -1 for a font that was sized in points, so the comparison only
    // means something for fonts sized in pixels.
    EXPECT_GT(style->largeFont.GetQFont().pixelSize(), style->normalFont.GetQFont().pixelSize());
    EXPECT_EQ(style->paneBackground, SColor(189, 189, 189));
    EXPECT_EQ(style->commandBackground, SColor(68, 68, 68));
    EXPECT_TRUE(style->commandBackgroundBrush.IsValid());
    EXPECT_EQ(style->commandBackgroundBrush.GetColor(), SColor(68, 68, 68));
    EXPECT_EQ(style->skin.GetWidth(), 512);
}

TEST_F(VisualStyleTest, IconListsAreCutFromTheirCellsWithTheMask) {
    CBitmap mask;
    mask.LoadResource(resourceIconMask, true);
    // Icon list n holds cell: list 1 cell 1, list 2 cell 0, lists 3..7 cells 2..6.
    const int cellOfList[7] = {1, 0, 2, 3, 4, 5, 6};
    // Lists are numbered from 1, the array from 0. List 3 reads cellOfList[2] = 2, so its part of
    // the mask starts at x = 48 * 2 = 96.
    for (int list = 1; list <= 7; ++list) {
        const CImageList& icons = style->GetIconList(list);
        ASSERT_EQ(icons.GetCount(), 1) << "icon list " << list;
        ASSERT_EQ(icons.GetIconWidth(), 48);
        const QImage& icon = icons.GetImage(0);
        int opaque = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                // Light areas of the mask are transparent and dark ones opaque, split at mid-grey.
                bool transparent = qGray(mask.GetImage().pixel(48 * cellOfList[list - 1] + x, y)) >= 128;
                int alpha = qAlpha(icon.pixel(x, y));
                ASSERT_EQ(alpha, transparent ? 0 : 255)
                    << "icon list " << list << " pixel (" << x << ", " << y << ")";
                opaque += !transparent;
            }
        // A completely light mask would pass the comparison above with an invisible icon. This
        // asks for more than 300 opaque pixels of the cell's 2304.
        EXPECT_GT(opaque, 300) << "icon list " << list << " shows a picture";
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0)
            << "icon list " << list << ": the cell's corner is transparent";
        EXPECT_EQ(qAlpha(icon.pixel(24, 24)), 255) << "icon list " << list << ": the cell's centre is opaque";
    }
}

TEST_F(VisualStyleTest, MainBackgroundHasGradientFramesAndTitle) {
    const SRect client(0, 0, 800, 600);
    // The two renderings differ only in the title passed, so any pixel that differs between them
    // belongs to the title.
    CBitmap plain, titled;
    plain.Create32(800, 600);
    titled.Create32(800, 600);
    CMemoryDC plainDC(plain), titledDC(titled);
    DrawMainBackground(plainDC, client, *style, "");
    DrawMainBackground(titledDC, client, *style, "Orion Nebula");

    // The blend runs from 0 at row 0 to 256 at row 127. Row 2 gives 2 * 2.016 + 0.5 = 4.53, cut to
    // 4, which is still almost the top colour of 220.
    int t2 = int(2 * (256.0 / 127) + 0.5);
    EXPECT_EQ(ColorAt(plain, 2, 2), BlendColors(SColor(170, 170, 170), SColor(220, 220, 220), t2))
        << "gradient row 2";
    EXPECT_EQ(ColorAt(plain, 0, 0), SColor(220, 220, 220));
    EXPECT_EQ(ColorAt(plain, 2, 127), SColor(170, 170, 170)) << "last gradient row";
    EXPECT_EQ(ColorAt(plain, 600, 400), SColor(170, 170, 170)) << "below the gradient";
    EXPECT_EQ(ColorAt(plain, 100, 300), style->paneBackground) << "centre of the workspace frame";
    EXPECT_EQ(ColorAt(plain, 500, 80), style->commandBackground) << "centre of the command frame";
    EXPECT_NE(ColorAt(plain, 5, 300), SColor(170, 170, 170)) << "left border of the workspace frame";

    int changed = 0;
    for (int y = 6; y < 28; ++y)
        for (int x = 12; x < 200; ++x)
            changed += titled.GetPixel(x, y) != plain.GetPixel(x, y);
    EXPECT_GT(changed, 40) << "the title is drawn in the workspace frame's title bar";
    // Below the title bar, sampled at every tenth pixel both ways, the title must change nothing.
    for (int y = 40; y < 600; y += 10)
        for (int x = 0; x < 800; x += 10)
            ASSERT_EQ(titled.GetPixel(x, y), plain.GetPixel(x, y));
}

TEST_F(VisualStyleTest, ValueFieldAndGlyphs) {
    CBitmap bitmap;
    // The bitmap starts in the command background's colour, so a pixel that still has it was left
    // alone by the drawing.
    MakeFilledBitmap(bitmap, 120, 40, SColor(68, 68, 68).ToPixel());
    CMemoryDC dc(bitmap);
    DrawValueField(dc, "12.50", SRect(10, 10, 90, 26), *style);
    EXPECT_EQ(ColorAt(bitmap, 10, 10), SColor(145, 145, 145)) << "frame";
    EXPECT_EQ(ColorAt(bitmap, 85, 23), SColor(106, 106, 106)) << "field";
    int white = 0;
    for (int y = 11; y < 25; ++y)
        for (int x = 13; x < 60; ++x)
            white += ColorAt(bitmap, x, y).red > 200;
    EXPECT_GT(white, 5) << "white text in the field";

    // Drawn to the right of the field, which ends at x = 90, so the two drawings can't affect each
    // other's samples. The first sample lies 8 pixels in from the glyph's corner both ways.
    DrawSkinGlyph(dc, 100, 5, glyphCheckSet, *style);
    EXPECT_NE(ColorAt(bitmap, 108, 13), SColor(68, 68, 68)) << "check box drawn";
    EXPECT_EQ(ColorAt(bitmap, 100, 5), SColor(68, 68, 68)) << "the glyph's transparent corner";
}

} // namespace
