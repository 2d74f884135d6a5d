// Star detection: the passes and their thresholds, the centroid, hot pixels, the brightest-star
// fallback and the frame-level list, checked on hand-made planes and generated star fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "fits/FitsFile.h"
#include "image/ImageHistogram.h"
#include "stacking/FrameImage.h"
#include "stacking/StarDetection.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/StarField.h"
#include "tests/fixtures/TempFile.h"
#include "tests/stacking/StackingTestNodes.h"

namespace {

struct SPoint {
    int x;
    int y;
};

// Adds a Gaussian of the amplitude and FWHM centred on pixel (cx, cy).
void AddStar(CImagePlane16& plane, double cx, double cy, double amplitude, double fwhm) {
    // A Gaussian's full width at half maximum is 2.3548 sigma, so a FWHM of 3 gives a sigma of
    // about 1.27 pixels.
    const double sigma = fwhm / 2.3548;
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            // Beyond 8 sigma the factor is below exp(-32), about 1e-14, so even an amplitude of
            // 65535 adds nothing that survives the rounding. Sky further out keeps its exact flat
            // value.
            if (d2 > 64.0 * sigma * sigma) continue;
            const double v = plane.Row(y)[x] + amplitude * std::exp(-d2 / (2.0 * sigma * sigma));
            // The star is added to what the pixel already holds, so overlapping stars pile up. The
            // clamp keeps the sum within 16 bits, where the cast would otherwise be undefined.
            plane.Row(y)[x] = uint16_t(std::min(65535.0, std::floor(v + 0.5)));
        }
}

// Runs the detection as the tests need it: FindStars takes the histogram as an input, so it has to
// be built from the same plane first.
CStarList Detect(const CImagePlane16& plane) {
    CImageHistogram histogram;
    BuildHistogram(histogram, plane);
    CStarList stars;
    FindStars(plane, histogram, stars);
    return stars;
}

// Decodes a FITS file and hands back its first plane. at(0) throws when the file yields no plane,
// which fails the test instead of reading past the vector.
CImagePlane16 ReadPlane(const std::string& path) {
    CFitsFile file(CString(path.c_str()));
    std::vector<CImagePlane16> planes;
    file.DecodePlanes(nullptr, 1, planes);
    return std::move(planes.at(0));
}

// Stars placed on a grid of integer positions, in scan order (row by row).
std::vector<SPoint> GridPositions(int count, int columns, int spacing, int margin) {
    // With 8 columns, a spacing of 40 and a margin of 30, point 9 is in column 1 of row 1, at (70,
    // 70). Tests that compare by index rely on this row-by-row order.
    std::vector<SPoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back(SPoint{margin + (i % columns) * spacing, margin + (i / columns) * spacing});
    return points;
}

} // namespace

TEST(StarDetection, PlanesWithoutStarsYieldAnEmptyList) {
    struct SCase {
        const char* what;
        int width, height;
    } cases[] = {{"flat 64 x 48", 64, 48}, {"2 columns", 2, 40}, {"2 rows", 40, 2}, {"1 x 1", 1, 1}};
    for (const SCase& c : cases) {
        const CImagePlane16 plane = FlatPlane(c.width, c.height, 1200);
        EXPECT_EQ(Detect(plane).GetSize(), 0) << c.what;
    }
    // Narrow planes with a bright pixel still have no interior to scan.
    CImagePlane16 narrow = FlatPlane(2, 40, 100);
    // The bright pixel rules out lack of contrast as the reason for the empty result: in two
    // columns no pixel has neighbours on both sides.
    narrow.Row(20)[1] = 9000;
    EXPECT_EQ(Detect(narrow).GetSize(), 0) << "2-column plane with a bright pixel";
    // The list starts with one star so that the size of 0 below shows it was cleared, not merely
    // left empty.
    CStarList empty;
    empty.Add(1, 1);
    FindStars(CImagePlane16(), CImageHistogram(), empty);
    EXPECT_EQ(empty.GetSize(), 0) << "an empty plane clears the list";
}

TEST(StarDetection, SingleBrightPixelOnFlatSkyIsFoundAtItsExactPosition) {
    CImagePlane16 plane = FlatPlane(64, 48, 1000);
    plane.Row(20)[30] = 5000;
    // Equal neighbours have a deviation of 0, and a limit of 3 x 0 would make any pixel that
    // differs from them hot. This case must be exempt, or the star below would be dropped.
    EXPECT_FALSE(IsHotPixel(plane, 30, 20)) << "neighbours all equal: never hot";
    const CStarList stars = Detect(plane);
    // One star is far too few to end the search early, so the brightest-star fallback also sees
    // this pixel. The list must still hold it once, not twice.
    ASSERT_EQ(stars.GetSize(), 1);
    EXPECT_EQ(stars[0].x, 30.0f);
    EXPECT_EQ(stars[0].y, 20.0f);
    EXPECT_EQ(stars[0].weight, 1.0f);
}

// The counterpart of the flat-sky test: the same pixel value at the same place, but noise gives
// the neighbours a deviation above 0, so the three-deviation limit applies.
TEST(StarDetection, SingleBrightPixelOnNoisySkyIsRejectedAsHot) {
    SStarFieldOptions options;
    options.width = 64;
    options.height = 48;
    options.starCount = 0;
    CImagePlane16 plane = std::move(GenerateStarField(options).plane);
    plane.Row(20)[30] = 5000;
    EXPECT_TRUE(IsHotPixel(plane, 30, 20));
    // Only the surroundings of the planted pixel are checked, since the number of other detections
    // in the noise is not what this test is about.
    for (const SStar& s : Detect(plane))
        EXPECT_FALSE(std::fabs(s.x - 30.0f) < 1.5f && std::fabs(s.y - 20.0f) < 1.5f)
            << "hot pixel reported as a star at (" << s.x << ", " << s.y << ")";
}

TEST(StarDetection, TwoAdjacentEqualPixelsAreBothCandidates) {
    // Stars centred between two pixels have two equal brightest pixels; with 32 such stars pass
    // 1 ends the search and both pixels of every star are in the list, each refined over its own
    // window to nearly the same position.
    CImagePlane16 plane = FlatPlane(300, 200, 1000);
    const std::vector<SPoint> centres = GridPositions(32, 8, 32, 30);
    // The 0.5 in x makes pixels p.x and p.x + 1 equally bright. The 0.25 in y keeps row p.y
    // brighter than row p.y + 1, so exactly two pixels tie for each star, not four.
    for (const SPoint& p : centres)
        AddStar(plane, p.x + 0.5, p.y + 0.25, 8000, 3);
    const CStarList stars = Detect(plane);
    ASSERT_EQ(stars.GetSize(), 64);
    for (int i = 0; i < 64; ++i) {
        // The scan meets the two pixels of a star one after the other, so entries 0 and 1 belong
        // to star 0, entries 2 and 3 to star 1, and so on.
        const SPoint& p = centres[size_t(i / 2)];
        EXPECT_NEAR(stars[i].x, p.x + 0.5f, 0.01f) << "star " << i;
        EXPECT_NEAR(stars[i].y, p.y + 0.25f, 0.05f) << "star " << i;
    }
}

TEST(StarDetection, IsHotPixelNeedsThreeDeviationsAndEightNeighbours) {
    // Neighbours 100 and 104 alternate: m = 102, d = 2; the pixel is hot from 102 + 3 x 2 = 108.
    struct SCase {
        // The limit works in both directions and includes its end: 108 and 96 are exactly 6 from
        // the mean and hot, while 107 and 97 are 5 away and not.
        uint16_t centre;
        bool hot;
    } cases[] = {{107, false}, {108, true}, {96, true}, {97, false}, {60000, true}};
    for (const SCase& c : cases) {
        CImagePlane16 plane = FlatPlane(5, 5, 100);
        for (int y = 1; y <= 3; ++y)
            for (int x = 1; x <= 3; ++x)
                plane.Row(y)[x] = (x + y) % 2 ? 104 : 100;
        plane.Row(2)[2] = c.centre;
        EXPECT_EQ(IsHotPixel(plane, 2, 2), c.hot) << "centre " << c.centre;
    }
    CImagePlane16 plane = FlatPlane(5, 5, 100);
    plane.Row(0)[2] = 60000;
    // This gives the border pixel's existing neighbours a spread, so the answer cannot come from
    // the rule for equal neighbours; being on the border has to decide it.
    plane.Row(1)[1] = 130;
    EXPECT_FALSE(IsHotPixel(plane, 2, 0)) << "a pixel on the border has no eight neighbours";
    EXPECT_FALSE(IsHotPixel(plane, -1, 2));
    EXPECT_FALSE(IsHotPixel(plane, 2, 7));
}

TEST(StarDetection, CentroidUsesTheBorderRingElementAtEightRThirds) {
    // Window r = 4 around (10, 10) on a zero plane: 11 ring pixels are 0 and 21 are 200, so the
    // ring's element 10 (the 11th smallest) is 0 and the ring pixels at 200 pull the centroid
    // right: x = 10 + 200 x 42 / (1000 + 21 x 200). Element 11 would give 200 and x = 10.
    CImagePlane16 plane = FlatPlane(21, 21, 0);
    plane.Row(10)[10] = 1000;
    // These two rows supply 14 ring pixels of 200 and the column below another 7. Their x offsets
    // add up to 2 x 7 + 7 x 4 = 42, while their y offsets cancel, so only x moves.
    for (int dx = -2; dx <= 4; ++dx)
        plane.Row(6)[10 + dx] = plane.Row(14)[10 + dx] = 200;
    for (int dy = -3; dy <= 3; ++dy)
        plane.Row(10 + dy)[14] = 200;
    float x = 10.0f, y = 10.0f;
    ASSERT_TRUE(CentroidStar(plane, 1000, 4, x, y));
    // 200 x 42 = 8400 over a total weight of 1000 + 21 x 200 = 5200 moves x by about 1.615.
    EXPECT_FLOAT_EQ(x, 10.0f + 8400.0f / 5200.0f);
    EXPECT_FLOAT_EQ(y, 10.0f);

    x = y = 10.0f;
    // The call above passed with a contrast of exactly 1000, so the two calls together fix the
    // limit as inclusive.
    EXPECT_FALSE(CentroidStar(plane, 1001, 4, x, y)) << "largest drop 1000 is below the contrast";
    EXPECT_EQ(x, 10.0f) << "a failed centroid leaves the position alone";
}

TEST(StarDetection, CentroidFailsOutsideThePlaneAndOffMaxima) {
    CImagePlane16 plane = FlatPlane(40, 40, 500);
    // The star's brightest pixel is (20, 20). In the cases below, a window of r = 4 at x = 3 would
    // start at column -1, and one at y = 36 would end at row 40, one past the last. For the huge
    // window, 20 + r does not fit in an int.
    AddStar(plane, 20.35, 20.25, 10000, 3);
    struct SCase {
        const char* what;
        float x, y;
        int r;
    } cases[] = {{"window crosses the left edge", 3.0f, 20.0f, 4},
                 {"window crosses the bottom", 20.0f, 36.0f, 4},
                 {"no border ring", 20.0f, 20.0f, 0},
                 {"not the window's maximum", 21.0f, 20.0f, 4},
                 {"negative position", -0.5f, 20.0f, 4},
                 {"not a number", std::nanf(""), 20.0f, 4},
                 {"window larger than the plane", 20.0f, 20.0f, 25},
                 {"huge window", 20.0f, 20.0f, 2147483647}};
    for (const SCase& c : cases) {
        // CentroidStar refines the position through its references, so each case works on copies.
        float x = c.x, y = c.y;
        EXPECT_FALSE(CentroidStar(plane, 1, c.r, x, y)) << c.what;
    }
    float x = 20.0f, y = 20.0f;
    ASSERT_TRUE(CentroidStar(plane, 1, 4, x, y));
    // 20.9 truncates to pixel 20, so both calls use the same window and find the same offset.
    // Added to 20.9 instead of 20.0, it gives results 0.9 apart, up to float rounding.
    float x2 = 20.9f, y2 = 20.0f;
    ASSERT_TRUE(CentroidStar(plane, 1, 4, x2, y2)) << "a position is truncated to its pixel";
    EXPECT_NEAR(x2 - x, 0.9f, 1e-4) << "the refinement is added to the given position";
}

TEST(StarDetection, PassOneWithThirtyTwoStarsStopsThere) {
    CImagePlane16 plane = FlatPlane(400, 300, 1000);
    const std::vector<SPoint> bright = GridPositions(40, 8, 40, 30);
    // Offsets below half a pixel leave one brightest pixel per star. A tie would put a star in the
    // list twice and upset the count of 40.
    for (const SPoint& p : bright)
        AddStar(plane, p.x + 0.35, p.y + 0.25, 30000, 3);
    for (int i = 0; i < 6; ++i)
        AddStar(plane, 40.35 + 50 * i, 280.25, 6000, 3); // below pass 1
    // The 40 bright stars exceed the 32 that end the search after pass 1. Had a later pass run,
    // the six faint stars, at about a fifth of the bright ones' height, could have joined the
    // list.
    const CStarList stars = Detect(plane);
    ASSERT_EQ(stars.GetSize(), 40) << "only pass 1's stars, no fallback";
    // The grid points were made row by row, the order in which the scan meets the stars, so both
    // lists can be compared by index. A fallback would have moved one star to the end.
    for (int i = 0; i < 40; ++i) {
        EXPECT_NEAR(stars[i].x, bright[size_t(i)].x + 0.35f, 0.1f) << "star " << i << " in scan order";
        EXPECT_NEAR(stars[i].y, bright[size_t(i)].y + 0.25f, 0.1f) << "star " << i << " in scan order";
    }
}

TEST(StarDetection, PassFourStopsWithSixteenStars) {
    // X - M is set by one bright star; 20 stars reach only the pass 4 threshold (0.10 to 0.15 of
    // X - M above the mean) and 8 more only pass 5's.
    CImagePlane16 plane = FlatPlane(500, 300, 1000);
    // Centred off the pixel, this star peaks about 47200 above the sky. The 6200 stars reach some
    // 5860, or 0.12 of that, and the 3500 stars some 3300, or 0.07, which is under pass 4's range.
    AddStar(plane, 250.35, 150.25, 50000, 3);
    for (const SPoint& p : GridPositions(20, 10, 40, 40))
        AddStar(plane, p.x + 0.35, p.y + 0.25, 6200, 3);
    for (int i = 0; i < 8; ++i)
        AddStar(plane, 40.35 + 50 * i, 260.25, 3500, 3);
    const CStarList stars = Detect(plane);
    // 1 + 20 = 21 stars reach the 16 that end the search at pass 4. A count of 29 would mean that
    // pass 5 had run too.
    EXPECT_EQ(stars.GetSize(), 21) << "pass 4 found the bright star and the 20 others";
}

TEST(StarDetection, FallbackPutsTheBrightestStarLastWithItsWideCentroid) {
    CImagePlane16 plane = FlatPlane(200, 200, 1000);
    AddStar(plane, 100.3, 60.6, 40000, 4);
    // Two faint stars lie above the bright one and two below, so plain scan order would put the
    // bright star at index 2. Finding it at index 4 shows that it was taken out and appended.
    const std::vector<SPoint> faint = {{40, 40}, {160, 40}, {40, 160}, {160, 160}};
    for (const SPoint& p : faint)
        AddStar(plane, p.x + 0.35, p.y + 0.25, 8000, 3);
    const CStarList stars = Detect(plane);
    ASSERT_EQ(stars.GetSize(), 5) << "the scan's copy of the brightest star is replaced";
    EXPECT_NEAR(stars[4].x, 100.3f, 0.1f);
    EXPECT_NEAR(stars[4].y, 60.6f, 0.1f);
    float x, y, radius;
    ASSERT_TRUE(FindBrightestStar(
        plane,
        [&] {
            CImageHistogram h;
            BuildHistogram(h, plane);
            return h;
        }(),
        x, y, radius));
    EXPECT_EQ(radius, 12.0f);
    // Exact equality is meant here: the last entry has to be the very position the fallback
    // computed, not the scan's own centroid, which would only be close.
    EXPECT_EQ(x, stars[4].x);
    EXPECT_EQ(y, stars[4].y);
}

TEST(StarDetection, StarsNearTheEdgeNeedFourPixelsForThePassesAndTwelveForTheFallback) {
    // In a 64-pixel plane a margin of 4 allows pixels 4 to 59, hence the pairs 3 and 4, and 60 and
    // 59. At x = 11 the fallback's 12 pixels do not fit, but the star found by the passes must
    // stay. At x = 12 both find it and the list still holds one.
    struct SCase {
        int x, y;
        int expected;
    } cases[] = {{3, 30, 0}, {30, 60, 0}, {2, 2, 0}, {4, 30, 1}, {30, 59, 1}, {11, 30, 1}, {12, 30, 1}};
    for (const SCase& c : cases) {
        CImagePlane16 plane = FlatPlane(64, 64, 1000);
        AddStar(plane, c.x + 0.3, c.y + 0.4, 9000, 3);
        EXPECT_EQ(Detect(plane).GetSize(), c.expected) << "star at (" << c.x << ", " << c.y << ")";
    }
}

TEST(StarDetection, FindsTheStarsOfGeneratedFieldsAccurately) {
    struct SCase {
        const char* what;
        float noise;
        float gradient;
        int hotPixels;
    } cases[] = {{"clean sky", 5.0f, 0.0f, 0}, {"noise, gradient and hot pixels", 20.0f, 0.5f, 8}};
    for (const SCase& c : cases) {
        SStarFieldOptions options;
        options.width = options.height = 512;
        options.starCount = 80;
        options.seed = 5;
        options.noiseSigma = c.noise;
        options.gradientX = c.gradient;
        options.hotPixelCount = c.hotPixels;
        const SStarField field = GenerateStarField(options);
        const CStarList stars = Detect(field.plane);
        EXPECT_GE(stars.GetSize(), 32) << c.what;

        int matched = 0;
        double worst = 0.0;
        for (const SStar& s : stars) {
            // Starts far above any distance in the plane, so a list entry with no field star near
            // it fails the 1-pixel limit.
            double nearest = 1e9;
            for (const SFieldStar& t : field.visible)
                nearest = std::min(nearest, double(std::hypot(s.x - t.x, s.y - t.y)));
            EXPECT_LT(nearest, 1.0) << c.what << ": star at (" << s.x << ", " << s.y
                                    << ") is not in the field";
            if (nearest < 1.0) {
                ++matched;
                worst = std::max(worst, nearest);
            }
            // Hot pixels are stored as row x width + column, so 512 here has to equal the width
            // set above. Index 1030 is column 6 of row 2.
            for (int32_t hot : field.hotPixels)
                EXPECT_FALSE(std::fabs(s.x - float(hot % 512)) < 0.5f &&
                             std::fabs(s.y - float(hot / 512)) < 0.5f)
                    << c.what << ": hot pixel reported at (" << s.x << ", " << s.y << ")";
        }
        EXPECT_LT(worst, 0.3) << c.what << ": worst centroid error in pixels";
    }
}

TEST(StarDetection, FrameStarsAreScaledAndCentreRelative) {
    CImagePlane16 plane = FlatPlane(64, 48, 1000);
    plane.Row(20)[30] = 5000;
    CPlaneNode node(1, "frame", std::move(plane));
    // The node copies its scale into the plane when it lends it, so the scale must be set before
    // the frame image first asks for the plane.
    node.SetScale(2.0f, 0.5f);
    {
        // The inner block ends the frame image's life before the releases are counted. The frame
        // borrows pixels the node owns, so the node has to outlive it.
        CFrameImage frame(&node);
        CStarList stars;
        DetectFrameStars(frame, stars);
        ASSERT_EQ(stars.GetSize(), 1);
        // The scaled frame is 64 x 2 = 128 wide and 48 x 0.5 = 24 high, so its centre is (64, 12)
        // and the star at (30, 20) ends up at (-4, -2).
        EXPECT_EQ(stars[0].x, 30.0f * 2.0f - 64.0f);
        EXPECT_EQ(stars[0].y, 20.0f * 0.5f - 12.0f);
        float cx, cy;
        frame.GetCenter(cx, cy);
        EXPECT_EQ(cx, 64.0f);
        EXPECT_EQ(cy, 12.0f);
        EXPECT_EQ(node.m_gets.load(), 1) << "the plane is borrowed once per frame image";
        EXPECT_EQ(frame.GetHistogram().GetMaximum(), 5000);
    }
    EXPECT_EQ(node.m_releases.load(), 1) << "the frame image gives the plane back when it goes";
}

TEST(StarDetection, FrameImageOfANodeWithoutPixels) {
    CPlaneNode node(1, "empty", CImagePlane16(), 0);
    CFrameImage frame(&node);
    EXPECT_TRUE(frame.GetPlane().IsEmpty());
    EXPECT_TRUE(frame.GetPlane().IsEmpty());
    EXPECT_EQ(node.m_gets.load(), 2) << "an empty plane is asked for again";
    // Starting from 1 shows that GetCenter really writes the zeros.
    float cx = 1, cy = 1;
    frame.GetCenter(cx, cy);
    EXPECT_EQ(cx, 0.0f);
    EXPECT_EQ(cy, 0.0f);
    CStarList stars;
    DetectFrameStars(frame, stars);
    EXPECT_TRUE(stars.IsEmpty());
    frame.Release();
    EXPECT_EQ(node.m_releases.load(), 0) << "nothing borrowed, nothing to give back";
}

// Processing programs save frames as floats normalised to 0 .. 1: read back, such a frame must
// give the stars of the 16-bit frame it was made from.
TEST(StarDetection, AZeroToOneFloatFrameFindsTheStarsOfItsSixteenBitOriginal) {
    SStarFieldOptions options;
    options.width = 400;
    options.height = 300;
    options.starCount = 50;
    options.seed = 17;
    options.gradientX = 0.5f;
    options.hotPixelCount = 6;
    options.maxPeak = 64000.0f; // some stars saturate at 65535, the top of the normalised range
    const SStarField field = GenerateStarField(options);
    const CImagePlane16& original = field.plane;

    std::vector<double> stored, normalised;
    for (int64_t i = 0; i < original.GetPixelCount(); ++i) {
        // FITS has signed 16-bit samples, so unsigned data is stored less 32768 and BZERO adds it
        // back: 0 is written as -32768 and 65535 as 32767.
        stored.push_back(double(original.pixels[i]) - 32768.0);
        // A 32-bit float holds these values to about 1 part in 16 million, an error below 0.004 of
        // a level once multiplied by 65535. Rounding to the nearest integer therefore restores
        // each pixel exactly.
        normalised.push_back(double(original.pixels[i]) / 65535.0);
    }
    CTempFile sixteen("original.fits"), single("normalised.fits"), twice("normalised64.fits");
    CFitsWriter(16, original.width, original.height)
        .AddInteger("BZERO", 32768)
        .SetSamples(stored)
        .WriteFile(sixteen.GetPath());
    CFitsWriter(-32, original.width, original.height).SetSamples(normalised).WriteFile(single.GetPath());
    CFitsWriter(-64, original.width, original.height).SetSamples(normalised).WriteFile(twice.GetPath());

    const CImagePlane16 reference = ReadPlane(sixteen.GetPath());
    const CStarList expected = Detect(reference);
    // Without a minimum, two empty lists would agree and the comparison below would prove nothing.
    ASSERT_GE(expected.GetSize(), 20) << "the 16-bit frame shows the field's stars";

    for (const CTempFile* file : {&single, &twice}) {
        const CImagePlane16 plane = ReadPlane(file->GetPath());
        ASSERT_EQ(plane.GetPixelCount(), reference.GetPixelCount());
        // The pixels are compared before the stars and stop the test at the first difference, so a
        // decoding error is reported as such and not as a puzzling star mismatch.
        for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
            ASSERT_EQ(plane.pixels[i], reference.pixels[i])
                << file->GetPath() << ": pixel (" << i % plane.width << ", " << i / plane.width
                << ") must decode to its 16-bit original";
        const CStarList stars = Detect(plane);
        ASSERT_EQ(stars.GetSize(), expected.GetSize()) << file->GetPath() << ": number of stars found";
        for (int s = 0; s < stars.GetSize(); ++s) {
            // Equal pixels go through the same arithmetic, so the results have to match to the
            // last bit and no tolerance is needed.
            EXPECT_EQ(stars[s].x, expected[s].x) << file->GetPath() << ": x of star " << s;
            EXPECT_EQ(stars[s].y, expected[s].y) << file->GetPath() << ": y of star " << s;
            EXPECT_EQ(stars[s].weight, expected[s].weight) << file->GetPath() << ": weight of star " << s;
        }
    }
}
