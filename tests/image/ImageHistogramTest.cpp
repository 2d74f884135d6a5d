/*
 * Tests the 16-bit and float histograms, their minimum, maximum, mean and peak, and the levels
 * read from them. Small planes with hand-worked results come first, each built from a list of
 * samples and passed to BuildHistogram. Larger planes go both to the tested code and to
 * PlainHistogram, which takes one sample at a time and serves as the reference. The parameterised
 * tests repeat that comparison for each vector level, through BuildHistogram and then on the
 * counting passes themselves. Random planes come from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "image/HistogramCounting.h"
#include "image/ImageHistogram.h"
#include "tests/fixtures/VectorLevels.h"

namespace {

// Copies the samples in row order. The list must hold at least width x height values, because the
// loop reads it without a check.
CImagePlane16 MakePlane(int width, int height, const std::vector<uint16_t>& samples) {
    CImagePlane16 plane;
    plane.Allocate("test", width, height);
    for (int i = 0; i < width * height; ++i)
        plane.pixels[i] = samples[size_t(i)];
    return plane;
}

CImagePlane16 MakeUniform(int width, int height, uint16_t value) {
    return MakePlane(width, height, std::vector<uint16_t>(size_t(width) * size_t(height), value));
}

// What a plain single-precision loop over the samples gives.
float NaiveFloatSum(const std::vector<uint16_t>& samples) {
    // The total has to be a float and grow in sample order. Past 2^24 = 16777216 a float can no
    // longer hold each whole number, so a double or another order would give a different result.
    float sum = 0.0f;
    for (uint16_t v : samples)
        sum += float(v);
    return sum;
}

TEST(ImageHistogram, SingleValuePlanePeaksAtTheLowerEdgeOfItsBin) {
    // The values fall in bins 0, 2, 7, 312 and 511. For 300 the peak is 2 x 128 = 256, the bin's
    // lower edge, since the peak is worked out from bin numbers and not from samples. The value 1
    // shares bin 0 with zeros but must stay counted there.
    for (uint16_t v : {uint16_t(1), uint16_t(300), uint16_t(1000), uint16_t(40000), uint16_t(65535)}) {
        CImageHistogram histogram;
        BuildHistogram(histogram, MakeUniform(37, 11, v));
        EXPECT_EQ(histogram.GetBin(v / 128), 37u * 11u) << "value " << v;
        EXPECT_FLOAT_EQ(histogram.GetPeak(), float((v / 128) * 128)) << "value " << v;
        EXPECT_EQ(histogram.GetMinimum(), v);
        EXPECT_EQ(histogram.GetMaximum(), v);
        EXPECT_EQ(histogram.GetMean(), v);
    }
}

TEST(ImageHistogram, ZeroPlaneHasEveryStatisticZero) {
    CImageHistogram histogram;
    BuildHistogram(histogram, MakeUniform(20, 20, 0));
    ASSERT_TRUE(histogram.HasBins());
    // All 400 samples were counted in bin 0 and then dropped, as no non-zero sample lies near
    // them. No bin is left to be the mode, so the peak stays 0, and the mean must cope with a
    // divisor of no samples.
    EXPECT_EQ(histogram.GetBin(0), 0u) << "the zero rule empties bin 0";
    EXPECT_EQ(histogram.GetMinimum(), 0);
    EXPECT_EQ(histogram.GetMaximum(), 0);
    EXPECT_EQ(histogram.GetMean(), 0);
    EXPECT_EQ(histogram.GetPeak(), 0.0f);
}

TEST(ImageHistogram, ZeroRuleDropsZerosOnlyWellBelowTheData) {
    struct SCase {
        uint16_t low, high;
        bool zerosDropped;
    };
    // The limit is twice the bin width, 2 x 128 = 256, and the smallest non-zero sample must lie
    // above it. So 257 drops the zeros and 256 keeps them.
    for (const SCase& c :
         {SCase{1000, 2000, true}, SCase{100, 200, false}, SCase{257, 300, true}, SCase{256, 300, false}}) {
        std::vector<uint16_t> samples;
        double nonZeroSum = 0.0;
        for (int i = 0; i < 200; ++i) {
            // At i = 0 this gives exactly c.low, so the expected minimum is known. The modulus
            // keeps the rest within low..high, both ends included.
            const uint16_t v = uint16_t(c.low + (i * 7919) % (c.high - c.low + 1));
            // Each sample is paired with a zero, which makes 200 + 200 = 400 samples for the 20 x
            // 20 plane. The mean then shows which divisor was used: 200 with the zeros dropped,
            // 400 with them kept.
            samples.push_back(0);
            samples.push_back(v);
            nonZeroSum += v;
        }
        CImageHistogram histogram;
        BuildHistogram(histogram, MakePlane(20, 20, samples));
        if (c.zerosDropped) {
            EXPECT_EQ(histogram.GetBin(0), 0u) << "samples " << c.low << ".." << c.high;
            EXPECT_EQ(histogram.GetMinimum(), c.low);
            EXPECT_EQ(histogram.GetMean(), uint16_t(nonZeroSum / 200.0));
        } else {
            // At least 200 and not exactly 200, because in the 100..200 case the samples from 100
            // to 127 share bin 0 with the zeros.
            EXPECT_GE(histogram.GetBin(0), 200u) << "samples " << c.low << ".." << c.high;
            EXPECT_EQ(histogram.GetMinimum(), 0);
            EXPECT_EQ(histogram.GetMean(), uint16_t(nonZeroSum / 400.0));
        }
    }
}

TEST(ImageHistogram, PeakIsCentreOfMassOfFiveBinsAroundTheMode) {
    // 100 samples in bin 10, 60 in bin 11, 20 in bin 12, 10 in bin 8 and 30 far away in bin 5.
    std::vector<uint16_t> samples;
    // The offset 5 moves the samples off the lower edge of their bin, so bin 10 receives 1285. The
    // offset must not show in the peak.
    auto add = [&](int bin, int count) {
        for (int i = 0; i < count; ++i)
            samples.push_back(uint16_t(bin * 128 + 5));
    };
    add(10, 100);
    add(11, 60);
    add(12, 20);
    add(8, 10);
    add(5, 30);
    CImageHistogram histogram;
    BuildHistogram(histogram, MakePlane(int(samples.size()), 1, samples));
    // The window is bins 8 to 12, two on each side of mode 10, so the 30 samples in bin 5 stay
    // out. The sums are 1980 and 190, and the peak is 128 x 1980 / 190, about 1333.9.
    const float s1 = 8.0f * 10.0f + 10.0f * 100.0f + 11.0f * 60.0f + 12.0f * 20.0f;
    const float s0 = 10.0f + 100.0f + 60.0f + 20.0f;
    EXPECT_FLOAT_EQ(histogram.GetPeak(), 128.0f * s1 / s0);
}

TEST(ImageHistogram, ModeTieTakesTheFirstBinAndRefinementStopsAtBinZero) {
    // Bins 0 and 1 hold 50 samples each (below 2 x 128, so the zeros count), bin 3 holds 10.
    std::vector<uint16_t> samples;
    for (int i = 0; i < 50; ++i)
        samples.push_back(0);
    for (int i = 0; i < 50; ++i)
        samples.push_back(200);
    for (int i = 0; i < 10; ++i)
        samples.push_back(400);
    // If the tie went to bin 1, the window would reach bin 3 and the peak would be 128 x 80 / 110,
    // about 93. With bin 0 as the mode it is 128 x 50 / 100 = 64.
    CImageHistogram histogram;
    BuildHistogram(histogram, MakePlane(int(samples.size()), 1, samples));
    // Mode 0, window bins 0..2.
    EXPECT_FLOAT_EQ(histogram.GetPeak(), 128.0f * (0.0f * 50 + 1.0f * 50) / 100.0f);
}

TEST(ImageHistogram, EmptyPlaneLeavesItCleared) {
    CImageHistogram histogram;
    // The histogram is filled first so that anything left over from an earlier build would show
    // after the empty plane.
    BuildHistogram(histogram, MakeUniform(4, 4, 5000));
    ASSERT_TRUE(histogram.HasBins());
    CImagePlane16 empty;
    BuildHistogram(histogram, empty);
    EXPECT_FALSE(histogram.HasBins());
    EXPECT_EQ(histogram.GetMean(), 0);
    EXPECT_EQ(histogram.GetPeak(), 0.0f);
}

TEST(ImageHistogram, CopyOwnsItsOwnBins) {
    CImageHistogram original;
    BuildHistogram(original, MakeUniform(8, 8, 3000));
    CImageHistogram copy = original;
    ASSERT_NE(copy.GetBins(), original.GetBins());
    // Clearing the original before reading the copy would expose bins that the two still shared.
    original.Clear();
    EXPECT_EQ(copy.GetBin(3000 / 128), 64u);
    EXPECT_EQ(copy.GetMean(), 3000);
}

TEST(ImageHistogram, PercentileOfRampIsTheCentreOfTheQuarterBin) {
    std::vector<uint16_t> ramp(65536);
    for (int i = 0; i < 65536; ++i)
        ramp[size_t(i)] = uint16_t(i);
    // The sample after 0 is 1, so the zeros are kept and bin 0 holds its full 128 samples. Bins 0
    // to 126 add up to 16256, and bin 127 brings the count to 16384, a quarter of 65536. The level
    // is that bin's centre, 16320.
    CImageHistogram histogram;
    BuildHistogram(histogram, MakePlane(256, 256, ramp));
    // Bins of 128 samples: the cumulative count reaches 16384 at the end of bin 127.
    EXPECT_EQ(GetPercentileLevel(histogram, 0.25f), 127 * 128 + 64);
    // A fraction of 0 still yields the first bin's centre, not 0.
    EXPECT_EQ(GetPercentileLevel(histogram, 0.0f), 64);
    EXPECT_EQ(GetPercentileLevel(histogram, 1.0f), 511 * 128 + 64) << "the scan stops at the last bin";
}

TEST(ImageHistogram, BackgroundRangeAroundTheSkyPeak) {
    struct SCase {
        const char* what;
        std::vector<std::pair<int, int>> bins; // (bin, count)
        int low, high;                         // bins of the expected range
    };
    const SCase cases[] = {
        // lo runs down to the first bin at or below 1000 / 8 = 125; hi at most 6 bins above the peak.
        {"wide sky",
         {{20, 200},
          {21, 400},
          {22, 1000},
          {23, 900},
          {24, 800},
          {25, 700},
          {26, 600},
          {27, 500},
          {28, 400},
          {29, 300},
          {30, 200}},
         19,
         28},
        // A peak in bin 1: lo reaches 0, so hi may not rise above the peak.
        {"peak in bin 1", {{0, 500}, {1, 1000}, {2, 900}, {3, 800}}, 0, 1},
        // Counts at or below an eighth stop both walks.
        {"narrow sky", {{39, 100}, {40, 600}, {41, 1000}, {42, 125}, {43, 900}}, 39, 42},
        // The walk up stops at the top bin; its level still fits 16 bits.
        {"peak at the top",
         {{505, 500}, {506, 500}, {507, 500}, {508, 800}, {509, 900}, {510, 1000}, {511, 1000}},
         504,
         511},
    };
    for (const SCase& c : cases) {
        std::vector<uint16_t> samples;
        // Samples sit at bin centres, so those in bin 0 are 64 and not 0, and the zero rule leaves
        // them alone. The highest, in bin 511, is 65472.
        for (auto [bin, count] : c.bins)
            for (int i = 0; i < count; ++i)
                samples.push_back(uint16_t(bin * 128 + 64));
        CImageHistogram histogram;
        BuildHistogram(histogram, MakePlane(int(samples.size()), 1, samples));
        uint16_t low = 0, high = 0;
        GetBackgroundRange(histogram, low, high);
        // In the narrow sky the peak is bin 41 with 1000 samples, so a walk ends at a count of 125
        // or less. Bin 39 holds 100 and bin 42 exactly 125. The bin that ends a walk belongs to
        // the range, which gives 5056 and 5440, and the 900 samples in bin 43 are never reached.
        EXPECT_EQ(low, c.low * 128 + 64) << c.what;
        EXPECT_EQ(high, c.high * 128 + 64) << c.what;
    }
}

TEST(ImageHistogram, LevelsOfAnEmptyHistogramAreTheFirstBinCentre) {
    CImageHistogram histogram;
    EXPECT_EQ(GetPercentileLevel(histogram, 0.5f), 64);
    // Starting from 1 shows whether the call writes both outputs even without bins.
    uint16_t low = 1, high = 1;
    GetBackgroundRange(histogram, low, high);
    EXPECT_EQ(low, 64);
    EXPECT_EQ(high, 64);
}

TEST(ImageHistogram, OtherBinCountsStayInsideTheirBins) {
    // 65536 / 3 leaves the top samples past the last bin; they are counted in it.
    CImageHistogram histogram(3);
    // The bin width is 65536 / 3 = 21845, so 65535 / 21845 gives 3, one past the last bin. The
    // zero stays counted because 30000 is not above 2 x 21845 = 43690.
    BuildHistogram(histogram, MakePlane(3, 1, {0, 30000, 65535}));
    EXPECT_EQ(histogram.GetBin(0) + histogram.GetBin(1) + histogram.GetBin(2), 3u);
    EXPECT_EQ(histogram.GetBin(2), 1u);
    // The accepted counts end at 65536, where a bin is one value wide. A count of 0 has no width,
    // and 65537 would give a width of 0.
    EXPECT_THROW(histogram.SetBinCount(0), CException);
    EXPECT_THROW(histogram.SetBinCount(65537), CException);
}

// The running float sum of the mean must equal a plain float loop, including where the sum is
// large enough for every addition to round.
TEST(ImageHistogram, SampleSumMatchesAPlainFloatLoop) {
    std::mt19937 random(3);
    struct SCase {
        const char* what;
        float mean, sigma;
        int count;
    };
    // Counts such as 77 and 1000003 leave a remainder for a loop that takes samples in blocks. The
    // first case sums to about 7.4 x 10^9, where neighbouring floats are 512 apart, so nearly each
    // addition rounds.
    const SCase cases[] = {
        {"sky", 1200.0f, 40.0f, 3040 * 2024},
        {"faint", 50.0f, 30.0f, 1000003},
        {"bright", 30000.0f, 9000.0f, 2000001},
        {"saturated", 65535.0f, 2.0f, 1500007},
        {"tiny", 3.0f, 1.0f, 77},
        {"full range", 32768.0f, 30000.0f, 1234567},
    };
    for (const SCase& c : cases) {
        std::normal_distribution<float> noise(c.mean, c.sigma);
        std::vector<uint16_t> samples(size_t(c.count));
        // The clamp has to come before the cast, since converting a float outside the range of
        // uint16_t is undefined.
        for (uint16_t& v : samples)
            v = uint16_t(std::clamp(noise(random), 0.0f, 65535.0f));
        // The comparison is exact on purpose: a sum that is merely close has rounded in another
        // order.
        EXPECT_EQ(SumSamples(samples.data(), c.count), NaiveFloatSum(samples)) << c.what;
    }
    // Odd samples at every scale make many additions exact ties.
    std::vector<uint16_t> ties(3000000);
    // The last bit is set, so each sample is odd. Between 2^24 and 2^25 floats are 2 apart, so an
    // even total plus an odd sample lies halfway between two floats: 16777216 + 1 falls between
    // 16777216 and 16777218.
    for (size_t i = 0; i < ties.size(); ++i)
        ties[i] = uint16_t((i * 2654435761u >> 7) | 1);
    EXPECT_EQ(SumSamples(ties.data(), int64_t(ties.size())), NaiveFloatSum(ties)) << "ties";
}

TEST(ImageHistogram, MeanOfLargePlaneFollowsTheFloatSumWithinTheSampleRange) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(2000.0f, 300.0f);
    std::vector<uint16_t> samples(size_t(2000) * 1500);
    // The lower limit is 1 and not 0, so there are no zeros to drop and the divisor is the full
    // sample count.
    for (uint16_t& v : samples)
        v = uint16_t(std::clamp(noise(random), 1.0f, 65535.0f));
    CImageHistogram histogram;
    BuildHistogram(histogram, MakePlane(2000, 1500, samples));
    EXPECT_EQ(histogram.GetMean(), uint16_t(NaiveFloatSum(samples) / float(samples.size())));

    // A large uniform plane: the float sum drifts from 1000 x count, the mean stays 1000.
    BuildHistogram(histogram, MakeUniform(3040, 2024, 1000));
    // Past 2^32 a float moves in steps of 512, so adding 1000 adds 1024 and the plain quotient
    // ends above 1000. Holding the mean within the lowest and highest sample brings it back.
    EXPECT_EQ(histogram.GetMean(), 1000);
}

// The histogram as written: one bin a sample (the top bin takes what a width that does not divide
// 65536 leaves over), a plain single-precision running sum, and the zero rule, mode and peak.
struct SPlainHistogram {
    std::vector<uint32_t> bins;
    uint32_t countedInBinZero = 0; // before the zero rule
    float sum = 0.0f;
    uint16_t minimum = 0, maximum = 0, mean = 0;
    // 65536 is above each possible sample and means that no non-zero sample was seen. It needs
    // more than 16 bits.
    uint32_t minimumNonZero = 65536;
    int64_t zeros = 0;
    float peak = 0.0f;
};

// Computes the reference result for n bins, with n from 1 to 65536. The plane must hold at least
// one pixel: without any, lo would stay above hi and the clamp of the mean would have no valid
// range.
SPlainHistogram PlainHistogram(const CImagePlane16& plane, int n) {
    const int w = 65536 / n;
    SPlainHistogram h;
    h.bins.assign(size_t(n), 0);
    uint32_t lo = 65535, hi = 0;
    const int64_t count = plane.GetPixelCount();
    for (int64_t i = 0; i < count; ++i) {
        const uint16_t v = plane.pixels[i];
        // When n does not divide 65536 the quotient can pass the last bin. With 500 bins the width
        // is 131, and 65535 / 131 = 500 is counted in bin 499.
        ++h.bins[size_t(std::min(v / w, n - 1))];
        h.sum += float(v);
        lo = std::min<uint32_t>(lo, v);
        hi = std::max<uint32_t>(hi, v);
        if (v == 0)
            ++h.zeros;
        else
            h.minimumNonZero = std::min<uint32_t>(h.minimumNonZero, v);
    }
    // Kept before the zero rule may empty the bin, because the counting passes are compared with
    // this raw count.
    h.countedInBinZero = h.bins[0];
    int64_t divisor = count;
    uint32_t minimum = lo;
    h.minimum = uint16_t(lo);
    // With one or two bins, 2 x w is at least 65536, so the rule cannot apply, not even to a plane
    // of zeros.
    if (lo == 0 && h.minimumNonZero > uint32_t(2 * w)) {
        h.bins[0] = 0;
        minimum = count > h.zeros ? h.minimumNonZero : 0;
        divisor = count - h.zeros;
    }
    // A plane of dropped zeros leaves nothing to divide by. Dividing its sum of 0 by 1 gives a
    // mean of 0.
    if (divisor == 0) divisor = 1;
    const float quotient = h.sum / float(divisor);
    // The quotient loses its fraction and is then held between the lowest and highest counted
    // sample, as a rounded float sum can push it outside them.
    h.mean = uint16_t(std::clamp(quotient >= 65535.0f ? 65535u : uint32_t(quotient), minimum, hi));
    h.minimum = uint16_t(minimum);
    h.maximum = uint16_t(hi);
    // The mode is sought in the first 512 bins even when there are more. With 1000 bins of width
    // 65 that covers samples up to 33279.
    const int modeBins = std::min(n, 512);
    int mode = -1;
    uint32_t best = 0;
    // The strict comparison lets the first of several equal bins win and never picks an empty one.
    for (int b = 0; b < modeBins; ++b)
        if (h.bins[size_t(b)] > best) {
            best = h.bins[size_t(b)];
            mode = b;
        }
    if (mode >= 0) {
        float s1 = 0.0f, s0 = 0.0f;
        // The window is cut off at both ends of the searched bins. The tests compare the peak
        // exactly, so the order of these float operations is part of the expected result.
        for (int b = std::max(0, mode - 2); b <= std::min(modeBins - 1, mode + 2); ++b) {
            s1 += float(b) * float(h.bins[size_t(b)]);
            s0 += float(h.bins[size_t(b)]);
        }
        h.peak = s0 > 0.0f ? float(w) * s1 / s0 : float(w) * float(mode);
    }
    return h;
}

struct SPlaneCase {
    const char* what;
    int width, height;
    std::function<uint16_t(int x, int y, std::mt19937& random)> sample;
};

// The fraction is dropped after the clamp, so 1200.7 becomes 1200.
uint16_t Clamped(float v) {
    return uint16_t(std::clamp(v, 0.0f, 65535.0f));
}

// Planes that take every path of the counting pass: sizes below, at and past its spans, zeros
// that are and are not missing data, both ends of the range, stars that spread a span over many
// bins, sums that pass into larger units and meet many ties.
const std::vector<SPlaneCase>& PlaneCases() {
    static const std::vector<SPlaneCase> cases = {
        {"one pixel", 1, 1, [](int, int, std::mt19937&) { return uint16_t(4097); }},
        {"three pixels", 3, 1,
         [](int x, int, std::mt19937&) {
             return uint16_t(x == 0 ? 0 : x == 1 ? 30000 : 65535);
         }},
        {"odd tiny", 7, 5, [](int x, int y, std::mt19937&) { return uint16_t(x * 1000 + y * 7); }},
        {"all zero", 301, 203, [](int, int, std::mt19937&) { return uint16_t(0); }},
        {"all 65535", 257, 129, [](int, int, std::mt19937&) { return uint16_t(65535); }},
        {"all 1", 1031, 1033, [](int, int, std::mt19937&) { return uint16_t(1); }},
        {"sky with stars", 1501, 999,
         [](int x, int y, std::mt19937& random) {
             std::normal_distribution<float> noise(1200.0f + 0.05f * float(x), 40.0f);
             // One star lies in each 97 x 89 tile, centred where dx and dy are both 0. It adds
             // 40000 there and about 14700 two pixels away.
             const int dx = x % 97 - 48, dy = y % 89 - 44;
             return Clamped(noise(random) + 40000.0f * std::exp(-float(dx * dx + dy * dy) / 4.0f));
         }},
        {"sky padded with zeros", 1000, 700,
         [](int x, int y, std::mt19937& random) {
             // The zeros fill the first 37 columns and the last 50 rows. The sky lies far above
             // 256, so with 512 bins they count as missing data.
             std::normal_distribution<float> noise(1500.0f, 60.0f);
             return x < 37 || y >= 650 ? uint16_t(0) : Clamped(noise(random));
         }},
        {"faint sky with zeros kept", 999, 333,
         [](int x, int y, std::mt19937& random) {
             // Samples start at 1, well below 256, so with 512 bins the zeros stay in the
             // statistics.
             std::uniform_int_distribution<int> faint(1, 200);
             return (x * 7 + y) % 11 == 0 ? uint16_t(0) : uint16_t(faint(random));
         }},
        {"bright sky near saturation", 1200, 900,
         [](int, int, std::mt19937& random) {
             // 65535 lies only about 1.4 sigma above the mean, so many samples clamp to it.
             std::normal_distribution<float> noise(62000.0f, 2500.0f);
             return Clamped(noise(random));
         }},
        {"full-range noise", 777, 555,
         [](int, int, std::mt19937& random) { return uint16_t(random() & 0xffff); }},
        {"odd samples at every scale", 2003, 1001,
         [](int x, int y, std::mt19937&) {
             // The unsigned product wraps by definition. Fourteen bits are kept and the lowest is
             // set, which gives odd samples from 1 to 16383 and no zeros.
             return uint16_t(((uint32_t(y * 2003 + x) * 2654435761u) >> 9 & 0x3fff) | 1);
         }},
        {"cold pixels in a sky", 640, 480,
         [](int x, int y, std::mt19937& random) {
             // The cold pixels are 5 and not 0, so they set the minimum and are not dropped.
             std::normal_distribution<float> noise(3000.0f, 30.0f);
             return (x * 13 + y * 7) % 101 == 0 ? uint16_t(5) : Clamped(noise(random));
         }},
    };
    return cases;
}

CImagePlane16 MakeCasePlane(const SPlaneCase& c) {
    CImagePlane16 plane;
    plane.Allocate("case", c.width, c.height);
    // The seed depends on the plane's size alone and the pixels are drawn row by row, so each call
    // for a case makes the same plane.
    std::mt19937 random(uint32_t(c.width * 31 + c.height));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            plane.Row(y)[x] = c.sample(x, y, random);
    return plane;
}

// Every vector build of BuildHistogram against the plain histogram, for bin counts that do and
// do not divide 65536.
using HistogramLevels = CVectorLevelTest;

TEST_P(HistogramLevels, EqualsThePlainHistogram) {
    for (const SPlaneCase& c : PlaneCases()) {
        const CImagePlane16 plane = MakeCasePlane(c);
        // The last three counts leave values over for the top bin: 1000 bins of width 65 cover
        // 65000 values, and the other 536 go to bin 999.
        for (int n : {512, 1, 2, 256, 65536, 3, 500, 1000}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(n) + " bins";
            const SPlainHistogram expected = PlainHistogram(plane, n);
            CImageHistogram histogram(n);
            BuildHistogram(histogram, plane);
            ASSERT_TRUE(histogram.HasBins()) << what;
            // The assertion ends the test at the first wrong bin, where a bad build could
            // otherwise report 65536 of them.
            for (int b = 0; b < n; ++b)
                ASSERT_EQ(histogram.GetBin(b), expected.bins[size_t(b)]) << what << ": bin " << b;
            EXPECT_EQ(histogram.GetMinimum(), expected.minimum) << what << ": minimum";
            EXPECT_EQ(histogram.GetMaximum(), expected.maximum) << what << ": maximum";
            EXPECT_EQ(histogram.GetMean(), expected.mean) << what << ": mean";
            EXPECT_EQ(histogram.GetPeak(), expected.peak) << what << ": peak";
        }
    }
}

// The float sum itself (the mean hides small errors in it) and the statistics of each build of
// the counting pass the processor can run.
TEST_P(HistogramLevels, CountingPassGivesThePlainSumAndStatistics) {
    // The passes are called directly below, so the test itself must make sure that the processor
    // has the instructions.
    if (GetVectorLevel() < GetParam()) GTEST_SKIP() << "the processor lacks this vector level";
    for (const SPlaneCase& c : PlaneCases()) {
        const CImagePlane16 plane = MakeCasePlane(c);
        // The shifts give 512, 65536, 8192 and 1 bins.
        for (int shift : {7, 0, 3, 16}) {
            const int n = 65536 >> shift;
            const std::string what = std::string(c.what) + ", bin width " + std::to_string(1 << shift);
            const SPlainHistogram expected = PlainHistogram(plane, n);
            // The baseline level runs the portable pass as well as its own build.
            for (int build = 0; build < (GetParam() == vectorBaseline ? 2 : 1); ++build) {
                const std::string where = what + (build == 1 ? " (portable pass)" : "");
                // Bins and statistics are new for each pass, so counts from one build cannot hide
                // an error in the next.
                std::vector<uint32_t> bins(size_t(n), 0);
                SSampleStats stats;
                const int64_t count = plane.GetPixelCount();
                float sum = 0.0f;
                // The value -1 leads to the default branch, which runs the portable pass.
                switch (build == 1 ? -1 : int(GetParam())) {
                case vectorAvx512:
                    sum = CountSamplesByShiftAvx512(plane.pixels, count, n, shift, bins.data(), stats);
                    break;
                case vectorAvx2:
                    sum = CountSamplesByShiftAvx2(plane.pixels, count, n, shift, bins.data(), stats);
                    break;
                case vectorBaseline:
                    sum = CountSamplesByShiftBaseline(plane.pixels, count, n, shift, bins.data(), stats);
                    break;
                default:
                    sum = CountSamplesByShift(plane.pixels, count, n, shift, bins.data(), stats);
                    break;
                }
                EXPECT_EQ(sum, expected.sum) << where << ": float sum";
                EXPECT_EQ(stats.zeros, expected.zeros) << where << ": zeros";
                // The field holds the smallest non-zero sample less one, so 4097 is stored as
                // 4096. Without a non-zero sample it must be 65535, which matches the reference's
                // 65536 here.
                EXPECT_EQ(uint32_t(stats.minimumNonZeroLessOne) + 1,
                          std::min(expected.minimumNonZero, 65536u))
                    << where << ": smallest non-zero sample";
                EXPECT_EQ(stats.maximum, expected.maximum) << where << ": maximum";
                // The pass only counts and the zero rule comes later, so bin 0 is compared with
                // the count from before that rule.
                for (int b = 0; b < n; ++b)
                    ASSERT_EQ(bins[size_t(b)], b == 0 ? expected.countedInBinZero : expected.bins[size_t(b)])
                        << where << ": bin " << b;
            }
        }
    }
}

INSTANTIATE_FOR_VECTOR_LEVELS(HistogramLevels);

TEST(FloatHistogram, ZeroPlaneLeavesEveryFieldZero) {
    CImagePlaneFloat plane;
    plane.Allocate("zeros", 10, 10);
    for (int i = 0; i < 100; ++i)
        plane.pixels[i] = 0.0f;
    CFloatHistogram histogram;
    BuildFloatHistogram(histogram, plane);
    EXPECT_EQ(histogram.GetCount(), 0u);
    EXPECT_EQ(histogram.GetMinimum(), 0.0f);
    EXPECT_EQ(histogram.GetMaximum(), 0.0f);
    // No sample is counted, so a plain division would be 0 / 0. The mean must be 0 and not NaN.
    EXPECT_EQ(histogram.GetMean(), 0.0f);
    for (int b = 0; b < CFloatHistogram::kBinCount; ++b)
        ASSERT_EQ(histogram.GetBin(b), 0u) << "bin " << b;
}

TEST(FloatHistogram, CountsPositiveSamplesOnly) {
    CImagePlaneFloat plane;
    plane.Allocate("mixed", 6, 1);
    // The first three are not counted: NaN is not greater than 0 either. The others map to 0.25 x
    // 512 = 128, 0.75 x 512 = 384 and 1.5 x 512 = 768, which is held at bin 511. The maximum and
    // the mean still use 1.5 itself.
    const float samples[6] = {-0.5f, 0.0f, std::nanf(""), 0.25f, 0.75f, 1.5f};
    for (int i = 0; i < 6; ++i)
        plane.pixels[i] = samples[i];
    CFloatHistogram histogram;
    BuildFloatHistogram(histogram, plane);
    EXPECT_EQ(histogram.GetCount(), 3u);
    EXPECT_EQ(histogram.GetBin(128), 1u);
    EXPECT_EQ(histogram.GetBin(384), 1u);
    EXPECT_EQ(histogram.GetBin(511), 1u) << "samples of 1 and above go to the top bin";
    EXPECT_FLOAT_EQ(histogram.GetMinimum(), 0.25f);
    EXPECT_FLOAT_EQ(histogram.GetMaximum(), 1.5f);
    EXPECT_FLOAT_EQ(histogram.GetMean(), (0.25f + 0.75f + 1.5f) / 3.0f);
}

TEST(FloatHistogram, PercentileIsTheCentreOfTheBinOfThatRank) {
    CImagePlaneFloat plane;
    plane.Allocate("ramp", 512, 1);
    // One sample sits at the centre of each bin, so the running count after bin b is b + 1. Half
    // of 512 is 256, which is reached in bin 255.
    for (int i = 0; i < 512; ++i)
        plane.pixels[i] = (float(i) + 0.5f) / 512.0f;
    CFloatHistogram histogram;
    BuildFloatHistogram(histogram, plane);
    EXPECT_FLOAT_EQ(GetFloatPercentile(histogram, 0.0f), 0.5f / 512.0f);
    EXPECT_FLOAT_EQ(GetFloatPercentile(histogram, 0.5f), 255.5f / 512.0f) << "rank 256 lies in bin 255";
    EXPECT_FLOAT_EQ(GetFloatPercentile(histogram, 1.0f), 511.5f / 512.0f);

    // Without samples the result is the centre of the first bin, as with the 16-bit levels.
    CFloatHistogram empty;
    EXPECT_FLOAT_EQ(GetFloatPercentile(empty, 0.9f), 0.5f / 512.0f);
}

} // namespace
