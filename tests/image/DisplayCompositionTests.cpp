// Display bitmap layout and the pixel arithmetic of grey, RGB, LRGB and sampled rendering.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/Exception.h"
#include "image/DisplayComposition.h"

namespace {

// Renders small synthetic planes and checks the pixels against values worked out by hand. Each
// plane is made from a function of position or from a constant, goes through the grey, RGB, LRGB
// or aligned renderer, and failures spell out the pixel's components as text. Two ways of reaching
// a byte run through the cases: full-size views take the high byte of a sample, while sampled ones
// interpolate and then scale by a floating-point constant. The window and origin tests need no
// hand-made values, because they compare a partial rendering with the same region of a complete
// one.
CImagePlane16 MakePlane(int width, int height, const std::function<uint16_t(int, int)>& value) {
    CImagePlane16 plane;
    plane.Allocate(CString(), width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.Row(y)[x] = value(x, y);
    return plane;
}

// A constant plane keeps its value under interpolation, so a test can check the byte conversion
// without caring where exactly a pixel samples.
CImagePlane16 Filled(int width, int height, uint16_t value) {
    return MakePlane(width, height, [=](int, int) { return value; });
}

// The fourth byte is part of the text, so a renderer that writes anything into the top 8 bits
// fails the comparison even when the three colours are right.
std::string Rgb(uint32_t pixel) {
    return "(" + std::to_string(CDisplayBitmap::Red(pixel)) + ", " +
           std::to_string(CDisplayBitmap::Green(pixel)) + ", " + std::to_string(CDisplayBitmap::Blue(pixel)) +
           ", fourth " + std::to_string(pixel >> 24) + ")";
}

// Expected components go through MakePixel first, so their fourth byte is the one MakePixel gives
// and both sides of a comparison are formatted alike.
std::string Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return Rgb(CDisplayBitmap::MakePixel(r, g, b));
}

} // namespace

TEST(DisplayBitmap, StartsBlackWithBlueInTheLowestByteAndNoRowPadding) {
    CDisplayBitmap bitmap(3, 2);
    // 3 pixels of 4 bytes make 12, already a multiple of 4; the whole 3 x 2 bitmap is therefore
    // the 24 bytes read below.
    ASSERT_EQ(bitmap.BytesPerLine(), 12);
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(bitmap.Bits()[i], 0) << "byte " << i << " of a new bitmap";
    bitmap.SetPixel(1, 1, CDisplayBitmap::MakePixel(0x11, 0x22, 0x33));
    // Skips row 0 (12 bytes) and the first pixel of row 1 (4 bytes) to reach pixel (1, 1).
    const uint8_t* bytes = bitmap.Bits() + 12 + 4;
    EXPECT_EQ(bytes[0], 0x33) << "blue comes first in memory";
    EXPECT_EQ(bytes[1], 0x22) << "then green";
    EXPECT_EQ(bytes[2], 0x11) << "then red";
    EXPECT_EQ(bytes[3], 0) << "the fourth byte stays 0";
}

TEST(DisplayBitmap, SizesItCannotHoldAreOutOfMemory) {
    // The last case is positive in both directions but needs 2^15 x 2^14 x 4 = 2^31 bytes, one
    // more than a signed 32-bit integer can hold.
    const struct { int width, height; } cases[] = {{-1, 4}, {4, -1}, {1 << 15, 1 << 14}};
    for (const auto& c : cases) {
        try {
            CDisplayBitmap bitmap(c.width, c.height);
            ADD_FAILURE() << c.width << " x " << c.height << " bitmap was created";
        } catch (const CException& e) {
            // The code is checked as well as the type, since a CException for some other reason
            // would not show that the size was refused.
            EXPECT_EQ(e.GetCode(), errorOutOfMemory) << c.width << " x " << c.height;
        }
    }
}

// Halves round up: 999 x 0.5 = 499.5 becomes 500 and 799 x 0.5 = 399.5 becomes 400. The case with
// unequal scales shows that width and height are scaled separately. For the 3 x 3 plane 0.3 rounds
// to 0, and an empty view is a null pointer, not a bitmap without pixels.
TEST(DisplayComposition, ViewSizeIsTheRoundedScaledPlaneSize) {
    const struct {
        int width, height;
        float zx, zy;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {1000, 800, 0.25f, 0.25f, 250, 200}, {1000, 800, 2.0f, 2.0f, 2000, 1600},
        {1000, 800, 1.0f, 1.0f, 1000, 800},  {999, 799, 0.5f, 0.5f, 500, 400},
        {1000, 800, 0.5f, 0.25f, 500, 200},  {3, 3, 0.1f, 0.1f, 0, 0},
    };
    for (const auto& c : cases) {
        const CImagePlane16 plane = Filled(c.width, c.height, 1000);
        auto bitmap = RenderGreyView(plane, c.zx, c.zy);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " at scale (" +
                                 std::to_string(c.zx) + ", " + std::to_string(c.zy) + ")";
        // An expected width of 0 marks the case without a bitmap; it has to leave the loop here
        // because the checks below dereference the pointer.
        if (c.expectedWidth == 0) {
            EXPECT_EQ(bitmap, nullptr) << what << " has nothing to show";
            continue;
        }
        ASSERT_NE(bitmap, nullptr) << what;
        EXPECT_EQ(bitmap->Width(), c.expectedWidth) << what;
        EXPECT_EQ(bitmap->Height(), c.expectedHeight) << what;
    }
}

TEST(DisplayComposition, ScalesThatAreNotPositiveNumbersAreRefused) {
    const CImagePlane16 plane = Filled(8, 8, 1000);
    // Only the horizontal scale is bad here, so one unusable scale is enough for a refusal. NaN
    // needs its own case because it compares false with everything, including a test such as scale
    // <= 0.
    for (float scale :
         {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_THROW(RenderGreyView(plane, scale, 1.0f), CException) << "scale " << scale;
    // Both scales are finite and positive, but 8 x 1e9 = 8e9 pixels per side is beyond the range
    // of a 32-bit int.
    EXPECT_THROW(RenderGreyView(plane, 1e9f, 1e9f), CException) << "a view too large to hold";
}

TEST(DisplayComposition, GreySamplesShowAsTheirByteAtEveryScale) {
    const struct {
        uint16_t value;
        float scale;
        int expected;
    } cases[] = {
        {65535, 1.0f, 255},
        {65535, 0.25f, 255},
        {65535, 0.5f, 255},
        {65535, 2.0f, 255},
        {65535, 0.75f, 255},
        {256, 1.0f, 1},
        {255, 1.0f, 0},
        {0x1234, 1.0f, 0x12},
        // Sampled grey multiplies by the single-precision reciprocal: 25601 gives 99, not 100.
        {25601, 0.5f, 99},
    };
    for (const auto& c : cases) {
        const CImagePlane16 plane = Filled(16, 16, c.value);
        auto bitmap = RenderGreyView(plane, c.scale, c.scale);
        ASSERT_NE(bitmap, nullptr);
        // Stays in the upper left part, away from the right and bottom edges that sampled views
        // leave black. At scale 0.25 the bitmap is 4 x 4, so only pixel (1, 1) is checked; at
        // scale 2 it is x and y from 1 to 15.
        for (int y = 1; y < bitmap->Height() / 2; ++y)
            for (int x = 1; x < bitmap->Width() / 2; ++x)
                ASSERT_EQ(Rgb(bitmap->GetPixel(x, y)), Rgb(c.expected, c.expected, c.expected))
                    << "grey sample " << c.value << " at scale " << c.scale << ", pixel (" << x << ", " << y
                    << ")";
    }
}

TEST(DisplayComposition, SampledViewIsBilinearAndNeverReachesTheLastColumnOrRow) {
    // At scale 2 the bitmap pixel (x, y) samples the plane at (x / 2, y / 2).
    const CImagePlane16 plane = MakePlane(4, 4, [](int x, int y) { return uint16_t(1000 * x + 8000 * y); });
    auto bitmap = RenderGreyView(plane, 2.0f, 2.0f);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t expected = 0;
            // Pixel 5 samples column 2.5 and blends columns 2 and 3, the last one. Pixel 6 samples
            // column 3 exactly, yet its 2 x 2 neighbourhood would need column 4, so it stays
            // black. The plane is a linear ramp, which bilinear sampling reproduces exactly: 1000
            // x (x / 2) + 8000 x (y / 2) = 500x + 4000y. The cast then truncates, as in 22500 at
            // (5, 5), which gives 87.
            if (x < 6 && y < 6) expected = uint32_t(float(500 * x + 4000 * y) * kGreyByteFactor);
            EXPECT_EQ(Rgb(bitmap->GetPixel(x, y)), Rgb(expected, expected, expected))
                << "pixel (" << x << ", " << y << ") of the 4 x 4 plane shown at scale 2";
        }
}

TEST(DisplayComposition, ColourViewTakesEachPlaneIntoItsOwnByte) {
    // The three values differ in their high bytes, so swapped channels show. Blue is 0x00FF, whose
    // low byte would give 255 if the wrong half of the sample were used.
    const CImagePlane16 red = Filled(8, 8, 0x1234);
    const CImagePlane16 green = Filled(8, 8, 0xFF00);
    const CImagePlane16 blue = Filled(8, 8, 0x00FF);
    auto full = RenderRgbView(red, green, blue, 1.0f, 1.0f);
    ASSERT_NE(full, nullptr);
    // The corner pixel is checked on purpose: at scale 1 samples are copied without neighbours, so
    // the last column and row are filled, unlike in a sampled view.
    EXPECT_EQ(Rgb(full->GetPixel(7, 7)), Rgb(0x12, 0xFF, 0x00)) << "high bytes at scale 1";

    // Sampled colour divides by the constant itself: 25601 gives 100 where grey gives 99.
    const CImagePlane16 level = Filled(8, 8, 25601);
    const CImagePlane16 dark = Filled(8, 8, 0);
    auto half = RenderRgbView(level, dark, level, 0.5f, 0.5f);
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->Width(), 4);
    // Pixel (1, 1) samples the plane at (2, 2), well inside 8 x 8. The zero green plane between
    // two equal ones shows that no channel leaks into another.
    EXPECT_EQ(Rgb(half->GetPixel(1, 1)), Rgb(100, 0, 100)) << "colour 25601 sampled at scale 0.5";
}

// The planes agree in width and differ by one row, so a check of the width alone would miss it.
// The odd plane takes a different position in each call, and a mismatch gives null instead of an
// exception.
TEST(DisplayComposition, ColourViewsOfPlanesOfDifferentSizesShowNothing) {
    const CImagePlane16 small = Filled(4, 4, 100);
    const CImagePlane16 large = Filled(4, 5, 100);
    const CImagePlane16 empty;
    EXPECT_EQ(RenderRgbView(small, large, small, 1.0f, 1.0f), nullptr) << "green taller than red";
    EXPECT_EQ(RenderRgbView(small, small, large, 0.5f, 0.5f), nullptr) << "blue taller than red, scaled";
    EXPECT_EQ(RenderRgbView(small, empty, small, 1.0f, 1.0f), nullptr) << "empty green";
    EXPECT_EQ(RenderLrgbView(large, small, small, small), nullptr) << "luminance taller than the colours";
    EXPECT_EQ(RenderGreyView(empty, 1.0f, 1.0f), nullptr) << "empty grey plane";
}

// Each colour is multiplied by L divided by the mean of R, G and B, held at 65535, and its high
// byte is shown. For L 60000 and colours 30000, 10000, 10000 the mean is 16666.7 and the factor
// 3.6; red would be 108000 and is held, giving 255. Black colours have a mean of 0 and must stay
// black whatever the luminance is.
TEST(DisplayComposition, LrgbReplacesTheMeanBrightnessByLuminance) {
    const struct {
        uint16_t l, r, g, b;
        uint32_t red, green, blue;
    } cases[] = {
        {65535, 65535, 0, 0, 255, 0, 0},             // the weighted red is held at 65535
        {60000, 30000, 10000, 10000, 255, 140, 140}, // factor 3.6: 36000 >> 8 = 140
        {30000, 10000, 10000, 10000, 117, 117, 117}, // grey colours take the luminance
        {50000, 0, 0, 0, 0, 0, 0},                   // no colour at all
        {0, 20000, 30000, 40000, 0, 0, 0},           // no luminance
    };
    for (const auto& c : cases) {
        const CImagePlane16 l = Filled(3, 2, c.l), r = Filled(3, 2, c.r), g = Filled(3, 2, c.g),
                            b = Filled(3, 2, c.b);
        auto bitmap = RenderLrgbView(l, r, g, b);
        ASSERT_NE(bitmap, nullptr);
        // The last pixel of the 3 x 2 view is read, since LRGB is drawn at full size and leaves no
        // edge black.
        EXPECT_EQ(Rgb(bitmap->GetPixel(2, 1)), Rgb(c.red, c.green, c.blue))
            << "L " << c.l << ", R " << c.r << ", G " << c.g << ", B " << c.b;
    }
}

TEST(DisplayComposition, AlignedRenderingSamplesThroughTheInverseTransformIntoTheCallersBitmap) {
    // A background with three different non-zero bytes shows which bytes of a pixel were written
    // and which were left as the caller had them.
    const uint32_t background = 0x00ABCDEF;
    const CImagePlane16 red = MakePlane(4, 4, [](int x, int) { return uint16_t(1000 * x); });
    const CImagePlane16 green = Filled(4, 4, 25601);
    const CImagePlane16 blue = Filled(3, 3, 65535); // smaller: reaches fewer pixels
    CDisplayBitmap bitmap(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            bitmap.SetPixel(x, y, background);
    SRenderParams request;
    request.inverse = Transform2D::Translation(0.5f, 0.0f);
    RenderAlignedRgb(red, green, blue, request, bitmap);

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The expected pixel starts as background and gets each channel's byte only where that
            // plane reaches, because a channel that cannot be sampled must not disturb the others.
            uint32_t expected = background;
            // The plane position (x + 0.5, y) has its 2 x 2 neighbourhood inside when x + 1.5 < width.
            if (y < 3 && x < 3) {
                // Halfway between columns x and x + 1 the ramp is 1000x + 500: for x = 1 that is
                // 1500 / 256.01 = 5.86, truncated to 5.
                const uint32_t r = uint32_t(float(1000 * x + 500) / kColourByteDivisor);
                expected = (expected & 0xFF00FFFF) | (r << 16);
                expected = (expected & 0xFFFF00FF) | (100u << 8);
            }
            // Blue is 3 wide and high, so x + 1.5 < 3 leaves columns 0 and 1, and y + 1 < 3 leaves
            // rows 0 and 1. At (2, 2) red and green are drawn over a background blue.
            if (y < 2 && x < 2) expected = (expected & 0xFFFFFF00) | 255u;
            EXPECT_EQ(Rgb(bitmap.GetPixel(x, y)), Rgb(expected))
                << "aligned pixel (" << x << ", " << y << ")";
        }
}

// The black point is a fraction of the 16-bit range: 30000 / 65535 = 0.46 lies below 0.5 and gives
// 0, while 40000 / 65535 = 0.61 lies above it. Gain 0.5 halves the top value to 32767, which is
// 127 after the division.
TEST(DisplayComposition, AlignedRenderingAppliesTheLevelCurveToACopy) {
    const struct {
        float gain, knee, blackPoint;
        uint16_t value;
        uint32_t expected;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 1000, 255}, // knee 0 sends every positive value to 65535
        {0.5f, 0.0f, 0.0f, 1000, 127}, // 32767 / 256.01
        {1.0f, 0.0f, 0.5f, 30000, 0},  // below the black point
        {1.0f, 0.0f, 0.5f, 40000, 255},
    };
    for (const auto& c : cases) {
        const CImagePlane16 plane = Filled(3, 3, c.value);
        CDisplayBitmap bitmap(2, 2);
        SRenderParams request;
        request.applyLevelCurve = true;
        request.gain = c.gain;
        request.knee = c.knee;
        request.blackPoint = c.blackPoint;
        // One plane serves as all three channels, so a curve applied in place would also run more
        // than once over the same samples.
        RenderAlignedRgb(plane, plane, plane, request, bitmap);
        EXPECT_EQ(Rgb(bitmap.GetPixel(1, 1)), Rgb(c.expected, c.expected, c.expected))
            << "value " << c.value << " through gain " << c.gain << ", knee " << c.knee << ", black point "
            << c.blackPoint;
        // Index 4 is row 1, column 1 of the 3 x 3 plane, the sample behind the pixel just checked.
        EXPECT_EQ(plane.pixels[4], c.value) << "the lent plane itself is never changed";
    }
}

namespace {

// A plane whose samples differ from pixel to pixel, so a misplaced window shows.
CImagePlane16 Textured(int width, int height, int seed) {
    // One step right changes a sample by 7919 and one step down by 104729 - 65536 = 39193, both
    // modulo 65536. The seed shifts the whole plane by multiples of 31337, so exchanged planes
    // show up as well.
    return MakePlane(width, height,
                     [=](int x, int y) { return uint16_t((x * 7919 + y * 104729 + seed * 31337) & 0xFFFF); });
}

// Expects `part` to equal the whole view's pixels at the placement.
void ExpectPartOfView(const CDisplayBitmap& whole, const CDisplayBitmap& part,
                      const SViewPlacement& placement, const std::string& what) {
    // These assertions leave only this helper, not the calling test. They come before the loop
    // because it reads the whole view at the placement plus the part's size and must stay within
    // its bounds.
    ASSERT_EQ(placement.viewWidth, whole.Width()) << what << ": view width";
    ASSERT_EQ(placement.viewHeight, whole.Height()) << what << ": view height";
    ASSERT_LE(placement.left + part.Width(), whole.Width()) << what;
    ASSERT_LE(placement.top + part.Height(), whole.Height()) << what;
    for (int y = 0; y < part.Height(); ++y)
        for (int x = 0; x < part.Width(); ++x)
            if (part.GetPixel(x, y) != whole.GetPixel(placement.left + x, placement.top + y)) {
                // Returns at the first differing pixel, so one misplaced window gives one message
                // and not hundreds.
                FAIL() << what << ": part pixel (" << x << ", " << y << ") is " << Rgb(part.GetPixel(x, y))
                       << ", the whole view has "
                       << Rgb(whole.GetPixel(placement.left + x, placement.top + y)) << " at ("
                       << placement.left + x << ", " << placement.top + y << ")";
            }
}

} // namespace

// A window of a view holds exactly the pixels of the whole view there, for every kind of
// view and scale, windows inside, across the edges and beyond the view.
TEST(DisplayComposition, ViewWindowsHoldTheWholeViewsPixels) {
    const CImagePlane16 grey = Textured(37, 29, 1);
    const CImagePlane16 red = Textured(37, 29, 2), green = Textured(37, 29, 3), blue = Textured(37, 29, 4);
    const float scales[] = {1.0f, 2.0f, 4.0f, 0.5f, 0.37f, 3.3f};
    // In order: a corner, an inner window, one hanging over the left and top edges, and one
    // running past the right and bottom. The third is clipped to 9 x 8 pixels at most, from -6 +
    // 15 and -4 + 12.
    const SViewWindow windows[] = {{0, 0, 5, 4}, {3, 7, 20, 9}, {-6, -4, 15, 12}, {30, 20, 500, 500}};
    using FRender =
        std::function<std::unique_ptr<CDisplayBitmap>(float, const SViewWindow&, SViewPlacement*)>;
    const struct {
        const char* kind;
        FRender render;
    } kinds[] = {
        {"grey",
         [&](float z, const SViewWindow& w, SViewPlacement* p) { return RenderGreyView(grey, z, z, w, p); }},
        {"RGB", [&](float z, const SViewWindow& w,
                    SViewPlacement* p) { return RenderRgbView(red, green, blue, z, z, w, p); }},
        {"LRGB", [&](float, const SViewWindow& w,
                     SViewPlacement* p) { return RenderLrgbView(grey, red, green, blue, w, p); }},
    };
    // LRGB ignores the scale and is drawn at full size each time, so its rounds repeat the same
    // comparison.
    for (const auto& kind : kinds)
        for (float scale : scales) {
            const std::unique_ptr<CDisplayBitmap> whole = kind.render(scale, SViewWindow{}, nullptr);
            ASSERT_NE(whole, nullptr);
            for (const SViewWindow& window : windows) {
                SViewPlacement placement;
                const std::unique_ptr<CDisplayBitmap> part = kind.render(scale, window, &placement);
                const std::string what = std::string(kind.kind) + " view at scale " + std::to_string(scale) +
                                         ", window (" + std::to_string(window.left) + ", " +
                                         std::to_string(window.top) + ") " + std::to_string(window.width) +
                                         " x " + std::to_string(window.height);
                // No bitmap is right only when the window starts at or past the right or bottom
                // edge. At scale 0.37 the view is 14 x 11, so the window at (30, 20) misses it.
                if (!part) {
                    EXPECT_TRUE(window.left >= whole->Width() || window.top >= whole->Height())
                        << what << ": nothing was drawn for a window that meets the view";
                    continue;
                }
                // The picture width is that of the unscaled plane, 37 at every scale, while the
                // view width follows the scale.
                EXPECT_EQ(placement.pictureWidth, 37) << what;
                EXPECT_EQ(placement.left, std::max(window.left, 0)) << what;
                // The width has to be checked here, because ExpectPartOfView compares only the
                // pixels the part has and would accept one that was cut too short.
                EXPECT_EQ(part->Width(),
                          std::min(window.left + window.width, whole->Width()) - std::max(window.left, 0))
                    << what;
                ExpectPartOfView(*whole, *part, placement, what);
            }
        }
}

TEST(DisplayComposition, AlignedRenderingFromAnOriginHoldsThatPartOfTheWholeView) {
    const CImagePlane16 red = Textured(40, 30, 5), green = Textured(40, 30, 6), blue = Textured(40, 30, 7);
    SRenderParams request;
    request.forward = Transform2D::Rotation(0.3f).Then(Transform2D::Scaling(3.0f, 3.0f));
    // Undoing two steps means undoing the last one first: the forward transform rotates and then
    // enlarges by 3, so the inverse shrinks by 3 and then rotates back.
    request.inverse = Transform2D::Scaling(1.0f / 3.0f, 1.0f / 3.0f).Then(Transform2D::Rotation(-0.3f));
    CDisplayBitmap whole(120, 90);
    RenderAlignedRgb(red, green, blue, request, whole);
    // Set only after the whole view is drawn, as both calls share the request. Part pixel (x, y)
    // now stands for whole pixel (x + 41, y + 17); 41 + 50 = 91 and 17 + 40 = 57 stay within 120 x
    // 90.
    request.originX = 41;
    request.originY = 17;
    CDisplayBitmap part(50, 40);
    RenderAlignedRgb(red, green, blue, request, part);
    // Filled in by hand because the aligned renderer draws into the caller's bitmap and reports no
    // placement.
    SViewPlacement placement;
    placement.viewWidth = 120;
    placement.viewHeight = 90;
    placement.left = 41;
    placement.top = 17;
    ExpectPartOfView(whole, part, placement, "aligned part from (41, 17)");
}
