// The live signal-to-noise figure: the sky level over the sky's noise, stars and the empty
// border left out, with exact medians.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cli/LiveFigures.h"
#include "tests/image/DisplayTestNode.h"

namespace {

// The figure computed the plain way: sorted samples for the medians, sums in double.
double ReferenceSignalToNoise(const CImagePlane16& plane) {
    // Every second pixel of every second row is taken, so a 301 x 241 plane gives at most 151 x
    // 121 samples. Zero counts as border. At least one nonzero sample is needed, because the
    // median indexes the vector directly.
    std::vector<float> samples;
    for (int y = 0; y < plane.height; y += 2)
        for (int x = 0; x < plane.width; x += 2)
            if (plane.Row(y)[x] != 0) samples.push_back(float(plane.Row(y)[x]));
    // The values are passed by copy, so sorting leaves the samples in their order. For an even
    // count this is the upper of the two middle values: index 2 of 4.
    auto median = [](std::vector<float> values) {
        std::sort(values.begin(), values.end());
        return double(values[values.size() / 2]);
    };
    const double m = median(samples);
    std::vector<float> deviations;
    for (float v : samples)
        deviations.push_back(float(std::fabs(double(v) - m)));
    // 1.4826 turns the median absolute deviation of normal noise into its sigma. With sigma 10 the
    // limit is about 50, so a star 20000 above the sky drops out. The floor of 1.0 keeps the limit
    // at 5 or more when over half the samples are equal.
    const double limit = 5.0 * std::max(1.4826 * median(deviations), 1.0);
    double sum = 0.0, squares = 0.0;
    double count = 0.0;
    for (float v : samples)
        if (std::fabs(double(v) - m) <= limit) {
            sum += v;
            squares += double(v) * double(v);
            count += 1.0;
        }
    const double mean = sum / count;
    // The variance is the mean of the squares less the square of the mean.
    return mean / std::sqrt(squares / count - mean * mean);
}

} // namespace

TEST(LiveFigures, SignalToNoiseIsTheSkyOverItsNoiseWithStarsAndBorderLeftOut) {
    const struct { double sky, sigma; } cases[] = {{1000.0, 10.0}, {1000.0, 25.0}, {8000.0, 40.0}};
    for (const auto& c : cases) {
        CPlaneNode node;
        node.AddChannel(1, 301, 241);
        CImagePlane16& plane = node.Source(0);
        // The fixed seed gives the same noise on every run.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(c.sky, c.sigma);
        for (int y = 0; y < plane.height; ++y)
            for (int x = 0; x < plane.width; ++x) {
                double v = noise(random);
                // Stars every 30 pixels, and a border no frame covers.
                if (x % 30 < 3 && y % 30 < 3) v += 20000.0;
                // This comes after the stars are added, so a star that falls within the border is
                // wiped out too.
                if (x < 12 || y < 10) v = 0.0;
                plane.Row(y)[x] = uint16_t(std::clamp(std::lround(v), 0L, 65535L));
            }
        const double snr = EstimateSignalToNoise(node);
        // The true ratio is met within 3 percent, as in 97 to 103 for 1000 over 10, because noise
        // and clipping shift it. The plain computation below must agree almost exactly.
        EXPECT_NEAR(snr, c.sky / c.sigma, 0.03 * c.sky / c.sigma) << "sky " << c.sky << ", noise " << c.sigma;
        EXPECT_NEAR(snr, ReferenceSignalToNoise(plane), 1e-9 * snr)
            << "sky " << c.sky << ", noise " << c.sigma;
    }
    CPlaneNode empty;
    EXPECT_EQ(EstimateSignalToNoise(empty), 0.0) << "a stack without a picture yet";
}
