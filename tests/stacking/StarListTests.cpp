// Star lists, the transform applied to them, and the generated star fields the stacking tests
// are built on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "stacking/StarList.h"
#include "tests/fixtures/StarField.h"

// Adds three stars and drops the last, so the transform runs on a list that has also been through
// RemoveAt; indices 0 and 1 must keep their order.
TEST(StarList, TransformMapsPositionsInOrderAndKeepsWeights) {
    CStarList stars;
    stars.Add(1.0f, 0.0f, 1.0f);
    stars.Add(0.0f, 2.0f, 3.0f);
    stars.Add(-4.0f, 1.0f, 2.0f);
    stars.RemoveAt(2);
    ASSERT_EQ(stars.GetSize(), 2);
    // A quarter turn, then a shift by (10, 0): "A then B" applies A first.
    const Transform2D t = Transform2D::Then(Transform2D::Rotation(float(std::numbers::pi / 2)),
                                            Transform2D::Translation(10.0f, 0.0f));
    ApplyTransform(t, stars);
    // Star 0 at (1, 0) turns to (0, 1) and shifts to (10, 1); star 1 at (0, 2) turns to (-2, 0)
    // and shifts to (8, 0). Shifting first would give (0, 11) for star 0, so these values also pin
    // the order of Then.
    EXPECT_NEAR(stars[0].x, 10.0f, 1e-6);
    EXPECT_NEAR(stars[0].y, 1.0f, 1e-6);
    EXPECT_NEAR(stars[1].x, 8.0f, 1e-6);
    EXPECT_NEAR(stars[1].y, 0.0f, 1e-6);
    EXPECT_EQ(stars[0].weight, 1.0f);
    EXPECT_EQ(stars[1].weight, 3.0f);
}

TEST(StarField, IsDeterministicAndPlacesTheSkyThroughTheFrame) {
    SStarFieldOptions o;
    o.width = 200;
    o.height = 100;
    o.starCount = 30;
    o.seed = 8;
    o.skyWidth = 400;
    o.shiftX = 12.5f;
    o.shiftY = -3.0f;
    o.rotation = 0.25f;
    const SStarField a = GenerateStarField(o), b = GenerateStarField(o);
    ASSERT_EQ(a.plane.GetPixelCount(), 200 * 100);
    // The factor 2 is the size in bytes of a 16-bit pixel, so the whole plane is compared bit for
    // bit.
    EXPECT_EQ(std::memcmp(a.plane.pixels, b.plane.pixels, size_t(a.plane.GetPixelCount()) * 2), 0);
    ASSERT_EQ(a.sky.size(), 30u);
    ASSERT_FALSE(a.visible.empty());
    // Each visible star, taken back to the sky with R(rotation) q + shift, is a catalogue star.
    for (const SFieldStar& v : a.visible) {
        // The rotation is about the frame centre, (100, 50) for a 200 x 100 frame, so that is
        // subtracted before turning.
        const double qx = v.x - 100.0, qy = v.y - 50.0;
        const double sx = std::cos(0.25) * qx - std::sin(0.25) * qy + 12.5;
        const double sy = std::sin(0.25) * qx + std::cos(0.25) * qy - 3.0;
        double nearest = 1e9;
        for (const SFieldStar& s : a.sky)
            nearest = std::min(nearest, std::hypot(s.x - sx, s.y - sy));
        EXPECT_LT(nearest, 1e-3) << "visible star at pixel (" << v.x << ", " << v.y << ")";
    }
    SStarFieldOptions other = o;
    other.noiseSeed = 77;
    EXPECT_NE(std::memcmp(a.plane.pixels, GenerateStarField(other).plane.pixels,
                          size_t(a.plane.GetPixelCount()) * 2),
              0)
        << "another noise seed changes the noise";
}

TEST(StarField, BayerMosaicScalesEachColourAndHotPixelsAreSet) {
    SStarFieldOptions o;
    // With no stars and no noise, a pixel is the sky level times its colour factor, which allows
    // exact comparison.
    o.width = o.height = 16;
    o.starCount = 0;
    o.noiseSigma = 0.0f;
    o.skyLevel = 1000.0f;
    o.bayer = true;
    o.hotPixelCount = 3;
    const SStarField f = GenerateStarField(o);
    ASSERT_EQ(f.hotPixels.size(), 3u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Hot pixels are listed by row-major index: 35 means x = 3, y = 2.
            const int32_t index = y * 16 + x;
            if (std::find(f.hotPixels.begin(), f.hotPixels.end(), index) != f.hotPixels.end()) {
                EXPECT_EQ(f.plane.Row(y)[x], 30000) << "hot pixel (" << x << ", " << y << ")";
                continue;
            }
            // Sites with both coordinates even get 0.8 of the sky level, sites with both odd get
            // 0.6, and the two mixed sites keep the full 1000.
            const int expected = y % 2 == 0 && x % 2 == 0 ? 800 : y % 2 == 1 && x % 2 == 1 ? 600 : 1000;
            EXPECT_EQ(f.plane.Row(y)[x], expected) << "pixel (" << x << ", " << y << ")";
        }
}
