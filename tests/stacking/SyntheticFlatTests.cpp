/*
 * Checks the correction plane that flattens uneven sky background in a 16-bit frame. Constant and
 * two-level planes have results that can be worked out by hand, and a generated star field shows
 * the effect on a gradient. A test builds a plane, takes its histogram, passes both with a target
 * level to BuildSyntheticFlat and reads the result as signed values. The flag that selects the
 * gradient model instead of the correction is shared by the whole process, so the test that sets
 * it also clears it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/ImageHistogram.h"
#include "stacking/SyntheticFlat.h"
#include "tests/fixtures/StarField.h"

namespace {

CImagePlane16 MakePlane(int width, int height, uint16_t value) {
    CImagePlane16 plane;
    plane.Allocate(CString("frame"), width, height);
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
        plane.pixels[i] = value;
    return plane;
}

CImageHistogram HistogramOf(const CImagePlane16& plane) {
    CImageHistogram histogram;
    BuildHistogram(histogram, plane);
    return histogram;
}

// The level the stacking step hands to the synthetic flat: halfway from the peak to the high
// end of the background range.
int TargetLevel(const CImageHistogram& histogram) {
    // GetBackgroundRange fills both bounds, and the upper one is used here. With a peak of 3000
    // and a high end of 3400 the target is 3200; a fraction is cut off by the conversion to int.
    uint16_t low = 0, high = 0;
    GetBackgroundRange(histogram, low, high);
    const float peak = histogram.GetPeak();
    return int(peak + (float(high) - peak) * 0.5f);
}

// A correction plane keeps signed differences in unsigned 16-bit pixels. A stored 65526 means -10,
// so reading it without this cast would turn small negative corrections into huge positive ones.
int16_t Correction(const CImagePlane16& plane, int x, int y) {
    return int16_t(plane.Row(y)[x]);
}

// Span of the sky background: the median of each 64 x 64 block over pixels away from every
// star, then the largest minus the smallest block median.
float BackgroundSpan(const CImagePlane16& plane, const std::vector<SFieldStar>& stars) {
    std::vector<uint8_t> nearStar(size_t(plane.GetPixelCount()), 0);
    for (const SFieldStar& s : stars) {
        // The masked square grows with the star: a width of 3.0 gives 9 + 3 = 12 pixels to either
        // side. The loops below clamp it to the plane, so stars near an edge do not index outside
        // the mask.
        const int reach = int(std::ceil(3.0f * s.fwhm)) + 3;
        for (int y = std::max(0, int(s.y) - reach); y <= std::min(plane.height - 1, int(s.y) + reach); ++y)
            for (int x = std::max(0, int(s.x) - reach); x <= std::min(plane.width - 1, int(s.x) + reach); ++x)
                nearStar[size_t(y) * size_t(plane.width) + size_t(x)] = 1;
    }
    // Both start beyond any 16-bit value so the first usable block sets them. If no block is
    // usable the result is a large negative number.
    float lowest = 1e9f, highest = -1e9f;
    // Partial blocks at the right and bottom edges are left out, so a plane smaller than 64 pixels
    // in either direction has no blocks.
    for (int by = 0; by + 64 <= plane.height; by += 64)
        for (int bx = 0; bx + 64 <= plane.width; bx += 64) {
            std::vector<uint16_t> samples;
            for (int y = by; y < by + 64; ++y)
                for (int x = bx; x < bx + 64; ++x)
                    if (!nearStar[size_t(y) * size_t(plane.width) + size_t(x)])
                        samples.push_back(plane.Row(y)[x]);
            // A block needs at least an eighth of its 4096 pixels free of stars, so that its
            // median rests on enough sky. This also keeps an empty sample list away from
            // nth_element.
            if (samples.size() < 512) continue;
            std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
            const float median = samples[samples.size() / 2];
            lowest = std::min(lowest, median);
            highest = std::max(highest, median);
        }
    return highest - lowest;
}

} // namespace

TEST(SyntheticFlat, PlaneAtTheTargetLevelNeedsNoCorrection) {
    // The sizes cover whole cells, sides that are not multiples of 32, and a plane smaller than
    // one cell. In each the sky equals the target, so any nonzero pixel would come from the cell
    // grid or the interpolation.
    const struct { int width, height; } cases[] = {{64, 64}, {300, 200}, {1030, 260}, {20, 17}};
    for (const auto& c : cases) {
        const CImagePlane16 plane = MakePlane(c.width, c.height, 1000);
        CImagePlane16 correction;
        BuildSyntheticFlat(plane, HistogramOf(plane), 1000, correction, false);
        ASSERT_EQ(correction.width, c.width);
        ASSERT_EQ(correction.height, c.height);
        // ASSERT stops at the first wrong pixel; EXPECT could report hundreds of thousands of them
        // for one plane.
        for (int64_t i = 0; i < correction.GetPixelCount(); ++i)
            ASSERT_EQ(correction.pixels[i], 0) << c.width << " x " << c.height << " plane, pixel " << i;
    }
}

// 64 x 64 pixels make 2 x 2 cells of 32: no relaxation (no cell lies a cell inside the edges),
// no median (no inner cell), so each cell keeps its mean unless its three neighbours call it an
// outlier. Top cells at 1000 and bottom cells at 1040 are both outliers: the top becomes the
// mean of 1000, 1040, 1040 and the bottom the mean of 1040, 1000, 1000.
TEST(SyntheticFlat, SmallPlaneUsesFourCellsWithoutRelaxationOrMedian) {
    CImagePlane16 plane = MakePlane(64, 64, 1000);
    for (int y = 32; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            plane.Row(y)[x] = 1040;
    // One zero sample in the top left cell, set before the histogram is built so that both inputs
    // describe the same plane. Even if it counted in the mean of 1024 pixels it would move it by
    // less than 1, within the tolerance below.
    plane.Row(5)[7] = 0;
    const CImageHistogram histogram = HistogramOf(plane);
    const int target = 1100;
    CImagePlane16 correction;
    BuildSyntheticFlat(plane, histogram, target, correction, false);

    // The means are 1026.67 and 1013.33, so the corrections are about 73.3 for the top and 86.7
    // for the bottom. The brighter original half ends up with the larger correction because the
    // outlier step swaps which half is higher.
    const float top = target - (1000.0f + 1040.0f + 1040.0f) / 3.0f;
    const float bottom = target - (1040.0f + 1000.0f + 1000.0f) / 3.0f;
    EXPECT_NEAR(Correction(correction, 0, 0), top, 1.0) << "cell (0, 0) anchor";
    EXPECT_NEAR(Correction(correction, 63, 0), top, 1.0) << "cell (1, 0) carries the top row on";
    // Values are interpolated between the top left corners of the cells, so row 16 lies halfway
    // between the anchors at rows 0 and 32 and gets about 80.
    EXPECT_NEAR(Correction(correction, 10, 16), top + (bottom - top) * 0.5f, 1.0)
        << "halfway down the top cell row";
    EXPECT_NEAR(Correction(correction, 63, 16), top + (bottom - top) * 0.5f, 1.0)
        << "the last cell column must follow the cell below it, not fall back to its own corner";
    // No cell row lies below this one, so its value is carried unchanged down to the last pixel
    // row.
    for (int x : {0, 31, 32, 63})
        for (int y : {32, 50, 63})
            EXPECT_NEAR(Correction(correction, x, y), bottom, 1.0)
                << "bottom cell row at (" << x << ", " << y << ")";
    EXPECT_EQ(correction.Row(5)[7], 0) << "a frame sample of 0 gets no correction";
}

TEST(SyntheticFlat, ShowGradientGivesTheModelClampedToTheSignedRange) {
    // The target passed below equals the sky, so a correction would be 0 and the model is the sky
    // itself; the expected values therefore tell the two outputs apart. A sky of 40000 does not
    // fit a signed 16-bit pixel and must stop at 32767 instead of wrapping to -25536.
    const struct {
        uint16_t sky;
        int16_t expected;
    } cases[] = {{1000, 1000}, {20000, 20000}, {40000, 32767}};
    for (const auto& c : cases) {
        const CImagePlane16 plane = MakePlane(256, 128, c.sky);
        CImagePlane16 model;
        BuildSyntheticFlat(plane, HistogramOf(plane), c.sky, model, true);
        for (int64_t i = 0; i < model.GetPixelCount(); ++i)
            ASSERT_EQ(int16_t(model.pixels[i]), c.expected) << "sky " << c.sky << ", pixel " << i;
    }
}

TEST(SyntheticFlat, FlagIsProcessWideAndFalseAtStart) {
    // This holds only while other code in the same process leaves the flag cleared.
    EXPECT_FALSE(GetShowGradient());
    const CImagePlane16 plane = MakePlane(64, 64, 1000);
    CImagePlane16 result;
    SetShowGradient(true);
    BuildSyntheticFlat(plane, HistogramOf(plane), 1000, result);
    // The flag is cleared before the result is checked, so a failed expectation cannot leave it
    // set for later tests.
    SetShowGradient(false);
    EXPECT_EQ(result.pixels[0], 1000) << "the four-argument form must read the flag";
    BuildSyntheticFlat(plane, HistogramOf(plane), 1000, result);
    EXPECT_EQ(result.pixels[0], 0);
}

TEST(SyntheticFlat, EmptyPlaneLeavesTheCorrectionAlone) {
    CImagePlane16 empty;
    // The plane is filled with 7 beforehand so that either a resize or a cleared pixel would show.
    // A caller that passes an empty frame keeps whatever its output plane held.
    CImagePlane16 correction = MakePlane(4, 4, 7);
    BuildSyntheticFlat(empty, CImageHistogram(), 1000, correction, false);
    EXPECT_EQ(correction.width, 4);
    EXPECT_EQ(correction.pixels[0], 7);
}

// A linear sky gradient under stars: the corrected frame's background is much flatter.
TEST(SyntheticFlat, FlattensALinearGradientUnderStars) {
    SStarFieldOptions options;
    options.width = 1024;
    options.height = 768;
    options.starCount = 150;
    options.skyLevel = 3000.0f;
    options.gradientX = 0.3f;
    options.gradientY = 0.2f;
    options.noiseSigma = 10.0f;
    const SStarField field = GenerateStarField(options);
    const CImageHistogram histogram = HistogramOf(field.plane);
    CImagePlane16 correction;
    // The histogram supplies the target through TargetLevel, so this test takes the same path as a
    // real stacking step instead of a hand-picked level.
    BuildSyntheticFlat(field.plane, histogram, TargetLevel(histogram), correction, false);
    CImagePlane16 corrected;
    AddSignedDelta(field.plane, correction, corrected);

    // Both spans use the same star list, so the same pixels are masked and the same blocks
    // compared; the difference comes from the correction alone.
    const float before = BackgroundSpan(field.plane, field.visible);
    const float after = BackgroundSpan(corrected, field.visible);
    RecordProperty("span_before", int(before));
    RecordProperty("span_after", int(after));
    std::printf("background span before %.1f, after %.1f, ratio %.3f\n", before, after, after / before);
    // The span before must be large, or the ratio below would prove little. With 400 before, the
    // corrected frame has to stay under 140.
    EXPECT_GT(before, 350.0f) << "the generated gradient";
    EXPECT_LT(after, before * 0.35f) << "span before " << before << ", after " << after;
}
