/*
 * Checks how CFont picks a face from a list separated by semicolons and how it turns heights into
 * pixel sizes, plus the conversion from points to pixels. The tests rely on DejaVu Sans being
 * installed.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/framework/Font.h"

namespace {

TEST(CFont, FaceListFallsBackWhenTheFirstFaceIsMissing) {
    EnsureApplication();
    CFont font;
    ASSERT_TRUE(font.Create("No Such Face Starloom;DejaVu Sans", -11, 400));
    EXPECT_TRUE(font.GetFaceName().EqualsNoCase("DejaVu Sans"))
        << "kept face: " << font.GetFaceName().c_str();
    EXPECT_EQ(font.GetQFont().pixelSize(), 11) << "a negative height is the character height";
}

TEST(CFont, AFaceListCreatesItsFontsWithoutEscapement) {
    EnsureApplication();
    CFont single, list;
    ASSERT_TRUE(single.Create("DejaVu Sans", -14, 400, false, false, false, false, 450));
    // The same arguments as above except for the list of faces, so the differing escapement can
    // come from nothing else.
    ASSERT_TRUE(list.Create("Tahoma;DejaVu Sans", -14, 400, false, false, false, false, 450));
    EXPECT_EQ(single.GetEscapement(), 450);
    EXPECT_EQ(list.GetEscapement(), 0);
}

TEST(CFont, EmptyFaceListKeepsThePreviousFont) {
    EnsureApplication();
    CFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans", -20, 700));
    // The list holds just blanks and a separator, so Create fails and must leave size 20 and the
    // bold weight in place.
    EXPECT_FALSE(font.Create(" ; ", -9, 400));
    EXPECT_EQ(font.GetQFont().pixelSize(), 20);
    EXPECT_EQ(font.GetQFont().weight(), QFont::Bold);
}

TEST(CFont, LineHeightIsCellPlusLeadingAndAtLeastTheCharacterHeight) {
    EnsureApplication();
    CFont font;
    ASSERT_TRUE(font.Create("DejaVu Sans", -16, 400));
    EXPECT_GE(font.GetLineHeight(), 16);
    EXPECT_GT(font.GetAverageCharWidth(), 0);
}

// A point is 1/72 inch: 8 points at 96 dpi are 8 * 96 / 72 = 10.67, rounded to 11 and negated to
// mean character height.
TEST(PointsToPixelHeight, MultipliesThenDividesWithRounding) {
    struct Case {
        int points, dpi, expected;
    } cases[] = {{8, 96, -11}, {7, 96, -9}, {12, 96, -16}, {8, 120, -13}, {9, 96, -12}, {0, 96, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(PointsToPixelHeight(c.points, c.dpi), c.expected)
            << c.points << " points at " << c.dpi << " dpi";
}

} // namespace
