// Quality figures of generated frames whose star widths, sky level and noise are known: the
// analysis recovers FWHM, roundness, background and noise, and every frame record carries them.
#include <gtest/gtest.h>

#include <cmath>

#include "stacking/FrameAlignment.h"
#include "stacking/FrameQuality.h"
#include "tests/stacking/StackingTestNodes.h"

namespace {

SStarFieldOptions QualityField(float fwhm, float skyLevel, float noise) {
    SStarFieldOptions o;
    o.width = 400;
    o.height = 300;
    o.starCount = 80;
    o.seed = 5;
    o.minFwhm = o.maxFwhm = fwhm;
    o.minPeak = 2000.0f;
    o.maxPeak = 30000.0f;
    o.skyLevel = skyLevel;
    o.noiseSigma = noise;
    o.gradientX = 0.3f;
    o.hotPixelCount = 6;
    return o;
}

} // namespace

TEST(FrameQuality, AnalysisMeasuresStarWidthsSkyAndNoiseOfGeneratedFrames) {
    const struct {
        float fwhm, sky, noise;
    } cases[] = {
        {2.0f, 1000.0f, 10.0f}, {3.0f, 1500.0f, 25.0f}, {4.0f, 800.0f, 8.0f}, {3.0f, 3000.0f, 60.0f}};
    for (const auto& c : cases) {
        CPlaneNode node(1, "frame", std::move(GenerateStarField(QualityField(c.fwhm, c.sky, c.noise)).plane));
        node.SetStamp(3);
        SAlignFrameRecord record;
        record.node = &node;
        AnalyzeFrame(record);
        const std::string what = "stars of FWHM " + std::to_string(c.fwhm) + " on sky " +
                                 std::to_string(c.sky) + " with noise " + std::to_string(c.noise);
        ASSERT_GT(record.stars.GetSize(), 10) << what;
        EXPECT_NEAR(record.fwhm, c.fwhm, 0.1f * c.fwhm) << what << ": measured FWHM " << record.fwhm;
        EXPECT_GT(record.roundness, 0.9f) << what << ": round stars measured " << record.roundness;
        EXPECT_LE(record.roundness, 1.0f) << what;
        // The gradient moves the sky by up to 60 levels across the frame; its median stays at
        // the centre's level.
        EXPECT_NEAR(record.background, c.sky, 3.0f + 0.2f * c.noise) << what << ": background";
        EXPECT_NEAR(record.noise, c.noise, 0.2f * c.noise + 1.5f) << what << ": noise";
        ASSERT_EQ(record.starFlux.size(), size_t(record.stars.GetSize())) << what << ": one flux per star";
    }
}

TEST(FrameQuality, StretchedStarsAreLessRoundAndEmptyPlanesMeasureNothing) {
    // A star twice as wide across as down, drawn by hand on a flat sky.
    CImagePlane16 plane;
    plane.Allocate("stretched", 64, 64);
    const double sx = 2.0, sy = 1.0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double dx = x - 32.0, dy = y - 31.0;
            plane.pixels[y * 64 + x] =
                uint16_t(1000.0 + 20000.0 * std::exp(-(dx * dx) / (2 * sx * sx) - (dy * dy) / (2 * sy * sy)));
        }
    const SStarShape shape = MeasureStar(plane, 32.0f, 31.0f, 1.0f);
    EXPECT_NEAR(shape.roundness, 0.5f, 0.03f) << "minor over major axis";
    EXPECT_NEAR(shape.fwhm, 2.3548f * std::sqrt((sx * sx + sy * sy) / 2.0), 0.1f);
    EXPECT_TRUE(shape.wellMeasured);
    EXPECT_EQ(MeasureStar(plane, 2.0f, 2.0f, 1.0f).flux, 0.0f) << "a star whose window leaves the plane";

    const SFrameQuality empty = MeasureFrameQuality(CImagePlane16(), CStarList());
    EXPECT_EQ(empty.fwhm, 0.0f);
    EXPECT_EQ(empty.background, 0.0f);
    EXPECT_EQ(empty.noise, 0.0f);
}
