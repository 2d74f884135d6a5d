// The recursive Gaussian blur: boundary behaviour, impulse response, agreement with a direct
// evaluation of the Young-van Vliet recursion, thread-count independence and plane handling.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "processing/GaussianBlur.h"
#include "tests/processing/ProcessingTestFixture.h"

namespace {

// Direct evaluation of the recursive filter, line by line, from the published coefficients.
struct SReference {
    // Weights of the three previously filtered samples (c1 for the nearest) and of the incoming
    // sample (B). Both passes over a line use the same four.
    float c1, c2, c3, B;

    // The radius is 3.5 sigma, and the branch is chosen by sigma: radius 8 gives about 2.29 and
    // takes the square root, radius 8.75 gives exactly 2.5 and takes the linear formula with q
    // about 1.504. The root's argument stays positive below 2.5, where it is still about 0.33.
    explicit SReference(float radius) {
        const float sigma = radius / 3.5f;
        float q;
        if (sigma >= 2.5f)
            q = 0.98711f * sigma - 0.96330f;
        else
            q = 3.97156f - 4.14554f * std::sqrt(1.0f - 0.26891f * sigma);
        const float qq = q * q, qqq = q * q * q;
        const float b0 = 1.57825f + 2.44413f * q + 1.4281f * qq + 0.422205f * qqq;
        const float b1 = 2.44413f * q + 2.85619f * qq + 1.26661f * qqq;
        // Negative, so the sample two steps back is subtracted in the recursion.
        const float b2 = -(1.4281f * qq + 1.26661f * qqq);
        const float b3 = 0.422205f * qqq;
        c1 = b1 / b0;
        c2 = b2 / b0;
        c3 = b3 / b0;
        // Makes the four weights add up to 1, so a constant line keeps its value once the
        // recursion has settled. Near the ends the zero boundary still darkens it.
        B = 1.0f - (c1 + c2 + c3);
    }

    // Zero boundary: samples outside the line are 0 in both directions.
    void Line(std::vector<float>& x) const {
        const int n = int(x.size());
        // The forward result needs its own buffer because the backward pass writes its output into
        // x while it still reads w.
        std::vector<float> w(static_cast<size_t>(n));
        auto wAt = [&](int k) { return k < 0 ? 0.0f : w[size_t(k)]; };
        for (int k = 0; k < n; ++k)
            w[size_t(k)] = B * x[size_t(k)] + c1 * wAt(k - 1) + c2 * wAt(k - 2) + c3 * wAt(k - 3);
        // Reads x at positions the backward pass has already overwritten, so it returns filtered
        // samples and not input. That holds only while k runs from the last sample down. A line of
        // one sample v ends as B * B * v.
        auto yAt = [&](int k) { return k >= n ? 0.0f : x[size_t(k)]; };
        for (int k = n - 1; k >= 0; --k)
            x[size_t(k)] = B * w[size_t(k)] + c1 * yAt(k + 1) + c2 * yAt(k + 2) + c3 * yAt(k + 3);
    }

    // Filters all rows and then all columns of the row result. The pixels are passed in row order,
    // and the input vector stays unchanged because the work is done in a copy.
    std::vector<float> Blur(const std::vector<float>& pixels, int width, int height) const {
        std::vector<float> out = pixels;
        std::vector<float> line;
        for (int y = 0; y < height; ++y) {
            line.assign(out.begin() + ptrdiff_t(y) * width, out.begin() + ptrdiff_t(y + 1) * width);
            Line(line);
            std::copy(line.begin(), line.end(), out.begin() + ptrdiff_t(y) * width);
        }
        for (int x = 0; x < width; ++x) {
            // The buffer still has the length of a row here. Line takes its length from the
            // vector, so it must be resized to the column height; the loop below then overwrites
            // every element.
            line.resize(size_t(height));
            for (int y = 0; y < height; ++y)
                line[size_t(y)] = out[size_t(y) * width + x];
            Line(line);
            for (int y = 0; y < height; ++y)
                out[size_t(y) * width + x] = line[size_t(y)];
        }
        return out;
    }
};

float At(const CImagePlaneFloat& plane, int x, int y) {
    return plane.pixels[int64_t(y) * plane.width + x];
}

} // namespace

TEST(GaussianBlur, ConstantPlaneKeepsItsInteriorAndDarkensItsEnds) {
    CImagePlaneFloat plane;
    FillPlane(plane, "flat", 90, 70, [](int, int) { return 0.5f; });
    GaussianBlur(plane, plane, 5.0f); // sigma about 1.4: the borders reach about 10 pixels in
    // A margin of 15 pixels keeps the check clear of the darkened borders; what remains may differ
    // from 0.5 only by rounding and the last traces of the boundary.
    for (int y = 15; y < 55; ++y)
        for (int x = 15; x < 75; ++x)
            ASSERT_NEAR(At(plane, x, y), 0.5f, 2e-5f) << "interior pixel (" << x << ", " << y << ")";
    // Rows near the top and bottom are left out, so the loss seen here comes from the left and
    // right ends alone.
    for (int y = 15; y < 55; ++y) {
        EXPECT_LT(At(plane, 0, y), 0.45f) << "first pixel of row " << y;
        EXPECT_LT(At(plane, 89, y), 0.45f) << "last pixel of row " << y;
    }
    for (int x = 15; x < 75; ++x) {
        EXPECT_LT(At(plane, x, 0), 0.45f) << "first pixel of column " << x;
        EXPECT_LT(At(plane, x, 69), 0.45f) << "last pixel of column " << x;
    }
    // Compares the corner with the middle of the left edge, which is darkened along the row only.
    EXPECT_LT(At(plane, 0, 0), At(plane, 0, 35)) << "a corner loses light along both directions";
}

TEST(GaussianBlur, PointSourceGivesASymmetricResponseOfUnitSum) {
    for (float radius : {2.5f, 10.0f, 30.0f}) {
        SCOPED_TRACE(::testing::Message() << "radius " << radius);
        // An odd size puts the point exactly in the middle, with 100 pixels on each side. Even at
        // radius 30, where sigma is about 8.6, that is more than 11 sigma, so hardly any light is
        // lost over the border.
        const int size = 201, centre = 100;
        CImagePlaneFloat plane;
        FillPlane(plane, "point", size, size,
                  [&](int x, int y) { return x == centre && y == centre ? 1.0f : 0.0f; });
        GaussianBlur(plane, plane, radius);

        // Summed in double, since adding some 40000 floats of very different size in single
        // precision would blur the 1e-4 tolerance.
        double sum = 0.0, moment = 0.0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                sum += At(plane, x, y);
                // Second moment along x only. Divided by the sum it is the variance of the
                // response, and its root is the effective sigma checked below.
                moment += double(At(plane, x, y)) * (x - centre) * (x - centre);
            }
        EXPECT_NEAR(sum, 1.0, 1e-4) << "the blur must keep the light of a point source";

        // The tolerances below scale with the peak, because a wider blur spreads the same light
        // over more pixels and lowers all values.
        const float peak = At(plane, centre, centre);
        for (int d = 1; d < 30; ++d) {
            ASSERT_NEAR(At(plane, centre - d, centre), At(plane, centre + d, centre), 1e-5f * peak)
                << "left and right at distance " << d;
            ASSERT_NEAR(At(plane, centre, centre - d), At(plane, centre, centre + d), 1e-5f * peak)
                << "above and below at distance " << d;
            ASSERT_NEAR(At(plane, centre + d, centre), At(plane, centre, centre + d), 1e-5f * peak)
                << "rows and columns at distance " << d;
            ASSERT_LT(At(plane, centre + d, centre), At(plane, centre + d - 1, centre))
                << "falls off at " << d;
        }
        // The recursion approximates a Gaussian of sigma = radius / 3.5 somewhat wide.
        const double sigma = radius / 3.5, effective = std::sqrt(moment / sum);
        // For radius 30 the effective sigma must lie between about 8.14 and 11.14.
        EXPECT_GT(effective, 0.95 * sigma);
        EXPECT_LT(effective, 1.3 * sigma);
    }
}

TEST(GaussianBlur, MatchesADirectEvaluationOfTheRecursion) {
    // Both coefficient branches (sigma below and above 2.5), small and large radii, sizes that
    // leave partial groups of lines.
    const struct {
        // The radii give sigma of about 0.14, 0.71 and 2.29, then exactly 2.5 and about 22.9. The
        // fourth therefore tests the switch between the two formulas itself.
        float radius;
        int width, height;
    } cases[] = {{0.5f, 9, 7}, {2.5f, 37, 21}, {8.0f, 64, 40}, {8.75f, 30, 45}, {80.0f, 150, 110}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "radius " << c.radius << ", " << c.width << " x " << c.height);
        CImagePlaneFloat source, destination;
        FillPlane(source, "noise", c.width, c.height, [](int x, int y) { return NoiseAt(x, y); });
        // The result is compared with a tolerance and not bit for bit, as the two evaluations may
        // round differently.
        const std::vector<float> expected = SReference(c.radius).Blur(PixelsOf(source), c.width, c.height);
        GaussianBlur(source, destination, c.radius);
        ASSERT_EQ(destination.width, c.width);
        ASSERT_EQ(destination.height, c.height);
        for (int64_t i = 0; i < source.GetPixelCount(); ++i)
            ASSERT_NEAR(destination.pixels[i], expected[size_t(i)], 1e-6f)
                << "pixel (" << i % c.width << ", " << i / c.width << ")";
    }
}

TEST(GaussianBlur, ResultDoesNotDependOnTheThreadCount) {
    SThreadCountGuard restore;
    CImagePlaneFloat source;
    // Neither 301 nor 203 divides by 3 or 8, so lines cannot be shared out evenly among the
    // threads.
    FillPlane(source, "noise", 301, 203, [](int x, int y) { return NoiseAt(x, y, 7); });
    std::vector<float> serial;
    // The count 1 must stay first: it fills the serial result that the other counts are compared
    // with.
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        CImagePlaneFloat destination;
        GaussianBlur(source, destination, 12.0f);
        if (threads == 1) {
            serial = PixelsOf(destination);
            continue;
        }
        EXPECT_EQ(std::memcmp(serial.data(), destination.pixels, serial.size() * sizeof(float)), 0)
            << threads << " threads must give the single-thread result bit for bit";
    }
}

TEST(GaussianBlur, InPlaceEqualsIntoAnotherPlane) {
    CImagePlaneFloat source, destination;
    FillPlane(source, "noise", 50, 33, [](int x, int y) { return NoiseAt(x, y, 3); });
    // Must run before the in-place call, which overwrites the source.
    GaussianBlur(source, destination, 6.0f);
    GaussianBlur(source, source, 6.0f);
    EXPECT_EQ(std::memcmp(source.pixels, destination.pixels, size_t(source.GetPixelCount()) * sizeof(float)),
              0);
}

TEST(GaussianBlur, DestinationHandling) {
    CImagePlaneFloat source;
    FillPlane(source, "src", 20, 10, [](int x, int) { return float(x) / 20.0f; });

    CImagePlaneFloat empty;
    empty.id = "target";
    GaussianBlur(source, empty, 3.0f);
    EXPECT_EQ(empty.id, CString("target")) << "an empty destination keeps its id";
    EXPECT_EQ(empty.width, 20);
    EXPECT_EQ(empty.height, 10);
    // The plane that was allocated for the result belongs to the destination itself.
    EXPECT_TRUE(empty.owns);

    CImagePlaneFloat other;
    FillPlane(other, "other", 5, 5, [](int, int) { return 0.0f; });
    GaussianBlur(source, other, 3.0f);
    EXPECT_EQ(other.id, CString("other"));
    EXPECT_EQ(other.width, 20) << "a destination of another size takes the source's size";
    // Both destinations hold 20 x 10 = 200 pixels of the same blur, so an earlier size or content
    // must leave no trace.
    EXPECT_EQ(std::memcmp(other.pixels, empty.pixels, 200 * sizeof(float)), 0);

    // Planes of 3 or fewer rows or columns are left as they are.
    for (int size : {1, 3}) {
        // Heights 1 and 3 are both below the smallest size that is filtered. In place the pixels
        // stay, so column 5 of the first row still holds 5; with a separate destination nothing is
        // copied and it stays empty.
        CImagePlaneFloat thin, target;
        FillPlane(thin, "thin", 40, size, [](int x, int) { return float(x); });
        GaussianBlur(thin, thin, 3.0f);
        EXPECT_EQ(thin.pixels[5], 5.0f) << "height " << size;
        GaussianBlur(thin, target, 3.0f);
        EXPECT_TRUE(target.IsEmpty()) << "height " << size;
    }
}
