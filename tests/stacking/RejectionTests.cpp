/*
 * Checks how the samples that many frames give one pixel are combined while outliers are rejected,
 * at three levels: single pixels with results worked out by hand, generated bands of pixels, and
 * whole channels stacked from generated frames. Bands and channels are compared with
 * StraightCombine, a plain implementation that sorts and clips each pixel by itself, mostly bit by
 * bit, so the order of float additions matters. The channel tests share a fixture whose frames,
 * records and canvas state belong together: Build makes the frames, Canvas fills the state, and
 * only then can a channel be stacked or measured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <omp.h>
#include <string>
#include <vector>

#include "base/Format.h"
#include "image/ImageStore.h"
#include "stacking/StackRejection.h"
#include "tests/fixtures/StarField.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/stacking/CombinationTestNode.h"

namespace {

// ---- One pixel ----------------------------------------------------------------------------

struct SPixelCase {
    const char* label;
    int32_t method;
    std::vector<float> values; // one sample per frame, weight 2 each
    int kept;
    float expected; // ADU of the result
};

// A sample carries its value, the value times its weight, and the weight: 1000 becomes {1000,
// 2000, 2}. The products and weights are what gets summed, the plain value is what gets sorted and
// clipped.
std::vector<SPixelSample> Samples(const std::vector<float>& values) {
    std::vector<SPixelSample> samples;
    for (float v : values)
        samples.push_back(SPixelSample{v, v * 2.0f, 2.0f});
    return samples;
}

// Sums weighted products in float, in the order given, as the combination does. kSky gives 1000,
// and with the 9000 sample added 19000 / 11, about 1727.
float MeanOf(std::vector<float> values) {
    float sum = 0.0f;
    for (float v : values)
        sum += v * 2.0f;
    return sum / (2.0f * float(values.size()));
}

// The values lie in pairs around 1000, so both their mean and their median are 1000.
const std::vector<float> kSky = {1000, 1010, 990, 1005, 995, 1002, 998, 1008, 992, 1000};

std::vector<float> With(std::vector<float> values, std::vector<float> more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

TEST(CombinePixel, EachMethodKeepsAndAveragesTheRightSamples) {
    // A lone outlier raises the spread that judges it: with 9000 added, sigma is about 2412 and
    // the outlier lies only 3.3 sigma above the median of 1000. The distance grows about as the
    // square root of the sample count, so with fewer than nine sky samples a kappa of 3 would keep
    // the trail.
    const std::vector<float> trail = With(kSky, {9000});
    const std::vector<float> dark = With(kSky, {100});
    const std::vector<float> two = {1000, 9000};
    const std::vector<float> flat = {1500, 1500, 1500, 1500};
    // The median cases sort to 1, 3, 4, 5, 9000 with 4 in the middle, and to 1, 3, 10, 9000 with
    // (3 + 10) / 2 = 6.5. Of two samples no outlier can be told, so 1000 and 9000 stay and give
    // 5000 under clipping and median alike.
    const SPixelCase cases[] = {
        {"plain mean keeps the trail", rejectionNone, trail, 11, MeanOf(trail)},
        {"sigma drops a bright trail sample", rejectionSigma, trail, 10, MeanOf(kSky)},
        {"sigma drops a dark sample", rejectionSigma, dark, 10, MeanOf(kSky)},
        {"winsorized drops a bright trail sample", rejectionWinsorized, trail, 10, MeanOf(kSky)},
        {"sigma keeps clean sky", rejectionSigma, kSky, 10, MeanOf(kSky)},
        {"two samples are never clipped", rejectionSigma, two, 2, MeanOf(two)},
        {"equal samples have no spread to clip", rejectionWinsorized, flat, 4, 1500},
        {"median of an odd count", rejectionMedian, {5, 1, 9000, 3, 4}, 5, 4},
        {"median of an even count", rejectionMedian, {10, 1, 9000, 3}, 4, 6.5f},
        {"median of two samples is their weighted mean", rejectionMedian, two, 2, MeanOf(two)},
    };
    for (const SPixelCase& c : cases) {
        const std::vector<SPixelSample> samples = Samples(c.values);
        std::vector<float> scratch(samples.size());
        SRejectionSettings settings;
        settings.method = c.method;
        const SPixelResult result = CombinePixel(samples, settings, scratch.data());
        EXPECT_EQ(result.kept, c.kept) << c.label << ": samples kept";
        // The result is normalised, so kWordScale brings it back to ADU before it is compared; the
        // tolerance covers the float rounding on the way.
        EXPECT_NEAR(result.stacked * kWordScale, c.expected, 0.01f) << c.label << ": value in ADU";
        const float keptWeight =
            c.method == rejectionMedian ? 2.0f * float(c.values.size()) : 2.0f * float(c.kept);
        EXPECT_EQ(result.weight, keptWeight) << c.label << ": weight of the kept samples";
    }
}

TEST(CombinePixel, KappasSetHowFarTheClippingReaches) {
    // Sky of 990 and 1010 (sigma about 10) and one sample 32 below and one 32 above: 2.6 sigma
    // with both in the spread.
    std::vector<float> values;
    for (int i = 0; i < 40; ++i)
        values.push_back(i % 2 ? 1010.0f : 990.0f);
    values.push_back(968.0f);
    values.push_back(1032.0f);
    // With 1032 dropped, the 41 samples left have their median at 990 and a sigma of about 11.2.
    // The next round's bounds for kappas 3 and 2.2 are then about 956.5 and 1014.6, so 968 and
    // 1010 both stay and the mean is (42000 - 1032) / 41. The third case mirrors this around 1010.
    const struct {
        float kappaLow, kappaHigh;
        int kept;
        float expected;
    } cases[] = {
        {3, 3, 42, 1000}, {3, 2.2f, 41, 40968.0f / 41}, {2.2f, 3, 41, 41032.0f / 41}, {2.2f, 2.2f, 40, 1000}};
    for (const auto& c : cases) {
        const std::vector<SPixelSample> samples = Samples(values);
        std::vector<float> scratch(samples.size());
        SRejectionSettings settings{rejectionSigma, c.kappaLow, c.kappaHigh};
        const SPixelResult result = CombinePixel(samples, settings, scratch.data());
        EXPECT_EQ(result.kept, c.kept) << "kappa low " << c.kappaLow << ", high " << c.kappaHigh;
        EXPECT_NEAR(result.stacked * kWordScale, c.expected, 0.01f)
            << "kappa low " << c.kappaLow << ", high " << c.kappaHigh;
    }
}

TEST(RejectionMethodNames, RoundTripAndRefuseUnknownNames) {
    // Method numbers run from 0 without gaps, so the loop reaches each of them. Two methods
    // sharing a name would fail here, as the name can lead back to only one number.
    for (int32_t method = 0; method < kRejectionMethodCount; ++method)
        EXPECT_EQ(RejectionMethodFromName(RejectionMethodName(method)), method)
            << RejectionMethodName(method);
    EXPECT_EQ(RejectionMethodFromName("Sigma"), rejectionSigma);
    EXPECT_EQ(RejectionMethodFromName("kappa"), -1);
}

// ---- Bands of pixels ------------------------------------------------------------------------

// The combination as first written, pixel by pixel: the usable samples (weight above 0, finite
// value) sorted by std::sort, rounds of median and spread (or winsorized spread) over the
// samples left until a round rejects nothing, the kept samples averaged in frame order; the
// median of the sorted values.
double StraightMedian(const std::vector<float>& sorted, size_t first, size_t n) {
    // Takes n values from index first of a sorted vector; n must be at least 1. For n = 4 and
    // first = 0 it averages the values at 1 and 2, in double so that the sum is not rounded to
    // float.
    return n % 2 ? double(sorted[first + n / 2])
                 : (double(sorted[first + n / 2 - 1]) + double(sorted[first + n / 2])) * 0.5;
}

// Estimates the spread with outliers pulled in instead of left out: values further than 1.5 sigma
// from the median count as that bound, and the new spread sets the next bounds. For the kSky
// samples plus 9000, sigma starts at about 2412, so 9000 counts as about 4618 and sigma falls to
// about 1237 after one round. The median stays fixed throughout. The caller passes at least three
// samples, which keeps n - 1 above 0; a sigma of 0 comes back unchanged.
double StraightWinsorizedSigma(const std::vector<float>& sorted, size_t first, size_t n, double median,
                               double sigma) {
    for (int round = 0; round < 10 && sigma > 0.0; ++round) {
        const double low = median - 1.5 * sigma, high = median + 1.5 * sigma;
        double sum = 0.0;
        for (size_t i = first; i < first + n; ++i)
            sum += std::clamp(double(sorted[i]), low, high);
        const double mean = sum / double(n);
        double squares = 0.0;
        for (size_t i = first; i < first + n; ++i)
            squares += (std::clamp(double(sorted[i]), low, high) - mean) *
                       (std::clamp(double(sorted[i]), low, high) - mean);
        const double next = 1.134 * std::sqrt(squares / double(n - 1));
        // The comparison needs the old sigma, so it comes before the assignment. The loop ends
        // once a round changes sigma by at most 0.05 %, and the newer value is the one returned.
        const bool settled = std::fabs(next - sigma) <= 0.0005 * sigma;
        sigma = next;
        if (settled) break;
    }
    return sigma;
}

// Expects usable samples only: a NaN would break the ordering that std::sort relies on. Clipping
// never removes anything from the sorted values, it only moves the ends of the range that still
// counts. An empty input returns the default result.
SPixelResult StraightCombine(const std::vector<SPixelSample>& samples, const SRejectionSettings& settings) {
    SPixelResult result;
    if (samples.empty()) return result;
    std::vector<float> sorted;
    for (const SPixelSample& s : samples)
        sorted.push_back(s.value);
    std::sort(sorted.begin(), sorted.end());
    const size_t count = sorted.size();
    // With one or two samples the median method falls through to the weighted mean below, since
    // clips is false for it and the whole range is kept.
    if (settings.method == rejectionMedian && count >= 3) {
        for (const SPixelSample& s : samples)
            result.weight += s.weight;
        result.stacked = NormalizedSample(float(StraightMedian(sorted, 0, count)), 1.0f);
        result.kept = int(count);
        return result;
    }
    // The samples still in play are sorted[first] up to, but not including, sorted[last]. Because
    // the values are sorted, outliers can only sit at the two ends, and each round trims those.
    size_t first = 0, last = count;
    const bool clips = settings.method == rejectionSigma || settings.method == rejectionWinsorized;
    for (int round = 0; clips && round < 5 && last - first >= 3; ++round) {
        const size_t n = last - first;
        const double median = StraightMedian(sorted, first, n);
        double sum = 0.0;
        for (size_t i = first; i < last; ++i)
            sum += sorted[i];
        double squares = 0.0;
        for (size_t i = first; i < last; ++i)
            squares += (sorted[i] - sum / double(n)) * (sorted[i] - sum / double(n));
        double sigma = std::sqrt(squares / double(n - 1));
        if (settings.method == rejectionWinsorized)
            sigma = StraightWinsorizedSigma(sorted, first, n, median, sigma);
        // Written as a negation so that a NaN sigma stops the rounds too. With equal samples sigma
        // is 0 and all of them are kept.
        if (!(sigma > 0.0)) break;
        // Both ends are tested against the same median and sigma; working on copies shows whether
        // the round rejected anything.
        size_t f = first, l = last;
        while (f < l && double(sorted[f]) < median - double(settings.kappaLow) * sigma)
            ++f;
        while (l > f && double(sorted[l - 1]) > median + double(settings.kappaHigh) * sigma)
            --l;
        if (f == first && l == last) break;
        // Small kappas can leave nothing. For 0, 0, 10, 10 and kappas of 0.1 the median is 5 and
        // sigma about 5.8, so both middle samples fall outside and first and last meet at 2. The
        // test below then asks for values of at least 10 and at most 0, which no sample meets, and
        // kept stays 0.
        first = f;
        last = l;
    }
    // Goes through the samples in frame order, not sorted order, because float sums depend on the
    // order and the results are compared bit by bit. Choosing by value loses nothing: equal values
    // are always clipped or kept together.
    float sum = 0.0f, weight = 0.0f;
    for (const SPixelSample& s : samples)
        if (s.value >= sorted[first] && s.value <= sorted[last - 1]) {
            sum += s.product;
            weight += s.weight;
            ++result.kept;
        }
    result.stacked = NormalizedSample(sum, weight);
    result.weight = weight;
    return result;
}

// A deterministic noise source: uniform in [0, 1) from a hash of its inputs.
float Uniform(uint32_t a, uint32_t b, uint32_t c) {
    // Unsigned arithmetic wraps on overflow, which the mixing relies on. The additions to b and c
    // keep an input of 0 from dropping out of the hash.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    // Keeps the upper 24 bits, which a float holds exactly, so the largest result is 16777215 /
    // 16777216. Converting all 32 bits could round up to 1.
    return float(h >> 8) / 16777216.0f;
}

// Roughly normal noise of sigma 1 (the sum of four uniforms, scaled).
float Gauss(uint32_t a, uint32_t b) {
    // A uniform value has variance 1/12, so four add up to 1/3 and the factor, the square root of
    // 3, brings sigma to 1. The sum stays within -2 and 2, so noise never goes beyond about 3.46
    // sigma.
    float sum = 0.0f;
    for (uint32_t i = 0; i < 4; ++i)
        sum += Uniform(a, b, i) - 0.5f;
    return sum * 1.7320508f;
}

// A generated band: each pixel is one kind of case, by its index.
struct SGeneratedBand {
    // Each frame has one row of stride floats, so frame k's sample of pixel x sits at k * stride +
    // x in both vectors. A weight of 0 means that the frame does not cover the pixel.
    int frames = 0, pixels = 0;
    size_t stride = 0;
    std::vector<float> products, weights;
};

SGeneratedBand GenerateBand(int frames, int pixels) {
    SGeneratedBand band;
    band.frames = frames;
    band.pixels = pixels;
    band.stride = size_t(pixels) + 5; // the band's rows hold more pixels than are combined
    band.products.assign(band.stride * size_t(frames), 0.0f);
    band.weights.assign(band.stride * size_t(frames), 0.0f);
    for (int x = 0; x < pixels; ++x) {
        const int kind = x % 12;
        for (int k = 0; k < frames; ++k) {
            // The frame count is part of the key, so each count gets its own noise, while the same
            // arguments always build the same band.
            const uint32_t key = uint32_t(x) * 131u + uint32_t(frames);
            float value = 12000.0f + 30.0f * Gauss(key, uint32_t(k));
            float weight = 60.0f;
            switch (kind) {
            case 1: // a satellite trail in one frame, a dark sample in another
                // The trail moves from frame to frame with x. The dark sample goes to the next
                // frame, which is a different one whenever there is more than one frame; it is
                // left out for up to four frames.
                if (k == x % frames) value += 8000.0f;
                if (k == (x + 1) % frames && frames > 4) value -= 3000.0f;
                break;
            case 2: // cosmic rays in several frames
                if (k % 5 == 1) value += 20000.0f * Uniform(key, uint32_t(k), 7);
                break;
            case 3: // ties: values on a coarse grid
                // Since 12000 / 40 is 300, this rounds the deviation from the sky to steps of 40:
                // 12025 gives 0.625, rounds to 1 and becomes 12040. Several frames then share a
                // value, which tests how equal samples at a bound are treated.
                value = 12000.0f + 40.0f * std::round(value / 40.0f - 300.0f);
                break;
            case 4: // every sample equal
                value = 1500.0f;
                break;
            case 5: // few frames cover the pixel: 0, 1, 2 or 3 of them
                // Evaluated from left to right, x / 12 % 4 counts the covering frames: pixel 5 has
                // none, pixel 17 one, pixel 29 two, pixel 41 three, and pixel 53 starts again at
                // none.
                if (k >= x / 12 % 4) weight = 0.0f;
                break;
            case 6: // part of the frames cover the pixel
                if ((k + x) % 3 == 0) weight = 0.0f;
                break;
            case 7: // a child stack's weights, different for every sample
                weight = 0.5f + 59.5f * Uniform(key, uint32_t(k), 3);
                break;
            case 8: // edge values: 0, the top of the range, negative and tiny values
                value = k % 4 == 0 ? 0.0f : k % 4 == 1 ? 65535.98828125f : k % 4 == 2 ? -250.0f : 1e-30f;
                break;
            case 9: // huge values, whose float squares overflow
                // The square of 3e19 is 9e38, beyond the largest float of about 3.4e38, so a
                // spread computed in float would become infinite. The products with the weight of
                // 60 still fit.
                value = (k % 2 ? 3e19f : -3e19f) * (1.0f + Uniform(key, uint32_t(k), 5));
                break;
            case 10: // a sample whose brightness factor went wrong: not finite, so not usable
                // Stores the sample itself and skips the general store below, which would
                // overwrite it. The weight stays positive, so only the check for finite values can
                // exclude this sample.
                if (k == 0) {
                    band.products[size_t(k) * band.stride + size_t(x)] = INFINITY;
                    band.weights[size_t(k) * band.stride + size_t(x)] = weight;
                    continue;
                }
                break;
            case 11: // low noise close to whole numbers: samples near the kappa bounds
                value = 12000.0f + std::round(3.0f * Gauss(key, uint32_t(k)));
                break;
            default:
                break;
            }
            // Only product and weight are kept, and readers divide to get the value back. That
            // quotient can differ from the value in its last bit, so the reference has to divide
            // as well and not use the generated value.
            band.products[size_t(k) * band.stride + size_t(x)] = value * weight;
            band.weights[size_t(k) * band.stride + size_t(x)] = weight;
        }
    }
    return band;
}

// The combiner's shortcuts (no sorting for plain sky, vector code across pixels, the sorting
// network) give exactly what the combination as written gives, for every method, kappa and
// frame count, pixel by pixel, with the same counts.
TEST(BandCombiner, EqualsTheCombinationAsWrittenAtEveryPixel) {
    // One and two frames are too few for clipping, which needs at least three samples; odd and
    // even counts take the two ways of finding a median.
    const int frameCounts[] = {1, 2, 3, 4, 7, 16, 20, 33, 70};
    const struct {
        float low, high;
    } kappas[] = {{3, 3}, {2.2f, 3}, {3, 1}, {1.5f, 4}, {0.1f, 0.1f}, {100, 100}};
    constexpr int kPixels = 200; // three chunks and part of a fourth
    for (const int frames : frameCounts) {
        const SGeneratedBand band = GenerateBand(frames, kPixels);
        const SRejectionBand samples{band.products.data(), band.weights.data(), band.stride, frames};
        for (int32_t method = 0; method < kRejectionMethodCount; ++method)
            for (const auto& kappa : kappas) {
                const SRejectionSettings settings{method, kappa.low, kappa.high};
                CBandCombiner combiner(frames, settings);
                // Filled with -1, which no summed weight can be, so a pixel that the combiner
                // skips fails the comparison.
                std::vector<float> stacked(kPixels, -1.0f), weights(kPixels, -1.0f);
                SChannelStackCounts counts;
                // In two runs, the second starting inside a chunk's worth of pixels.
                combiner.Combine(samples, 0, 77, stacked.data(), weights.data(), counts);
                // Uses the same combiner as the first run, so nothing left over from that run may
                // change these pixels, and both runs add to the same counts.
                combiner.Combine(samples, 77, kPixels - 77, stacked.data() + 77, weights.data() + 77, counts);
                int64_t expectedSamples = 0, expectedRejected = 0;
                for (int x = 0; x < kPixels; ++x) {
                    std::vector<SPixelSample> pixel;
                    for (int k = 0; k < frames; ++k) {
                        const float p = band.products[size_t(k) * band.stride + size_t(x)];
                        const float w = band.weights[size_t(k) * band.stride + size_t(x)];
                        // The weight is tested first, so an uncovered pixel never leads to a
                        // division by 0. The infinite product of case 10 is dropped by the second
                        // test.
                        if (w > 0.0f && std::isfinite(p / w)) pixel.push_back(SPixelSample{p / w, p, w});
                    }
                    const SPixelResult expected = StraightCombine(pixel, settings);
                    expectedSamples += int64_t(pixel.size());
                    if (method != rejectionMedian) expectedRejected += int64_t(pixel.size()) - expected.kept;
                    const std::string label = std::string(RejectionMethodName(method)) + ", kappas " +
                                              std::to_string(kappa.low) + "/" + std::to_string(kappa.high) +
                                              ", " + std::to_string(frames) + " frames, pixel " +
                                              std::to_string(x) + " (case " + std::to_string(x % 12) + ", " +
                                              std::to_string(pixel.size()) + " usable samples)";
                    // Comparing the bytes is stricter than ==, which takes 0 and -0 as equal, and
                    // it still works for a NaN, which == never finds equal to itself.
                    ASSERT_EQ(std::memcmp(&stacked[size_t(x)], &expected.stacked, sizeof(float)), 0)
                        << label << ": stacked " << stacked[size_t(x)] << ", expected " << expected.stacked;
                    ASSERT_EQ(std::memcmp(&weights[size_t(x)], &expected.weight, sizeof(float)), 0)
                        << label << ": weight " << weights[size_t(x)] << ", expected " << expected.weight;
                }
                EXPECT_EQ(counts.samples, expectedSamples) << RejectionMethodName(method) << ", " << frames;
                EXPECT_EQ(counts.rejected, expectedRejected) << RejectionMethodName(method) << ", " << frames;
            }
    }
}

// ---- Whole channels ---------------------------------------------------------------------

constexpr float kSkyLevel = 12000.0f; // above the lowest reference background: no rescaling
constexpr float kNoise = 30.0f;
// ADU added in one frame of sixteen, so the plain mean shows a trail of up to 6000 / 16 = 375 ADU.
constexpr float kTrail = 6000.0f;
constexpr int kFrames = 16;

// Distance of a sky point from the trail crossing frame 3 (the line y = 0.3 x + 5) or frame 8
// (the line y = -0.5 x - 10).
float TrailDistance(float skyX, float skyY, int frame) {
    // The vertical distance to a line of slope a is divided by sqrt(1 + a * a) to get the
    // perpendicular one; 0.09 and 0.25 are the squared slopes. Any frame other than 3 is measured
    // against frame 8's line.
    if (frame == 3) return std::fabs(skyY - (0.3f * skyX + 5.0f)) / std::sqrt(1.0f + 0.09f);
    return std::fabs(skyY - (-0.5f * skyX - 10.0f)) / std::sqrt(1.0f + 0.25f);
}
float TrailDistance(float skyX, float skyY) {
    return std::min(TrailDistance(skyX, skyY, 3), TrailDistance(skyX, skyY, 8));
}

// Sixteen generated frames with sub-pixel shifts: two crossed by a satellite trail each, three
// hit by cosmic rays.
class RejectionFieldTest : public ::testing::Test {
protected:
    // The image store outlives a single test, so it is emptied and pointed at this test's own
    // folder first. Build copies m_reference for every frame and therefore comes last.
    void SetUp() override {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString(m_folder.GetPath() + "cache"));
        m_reference.width = 192;
        m_reference.height = 144;
        m_reference.starCount = 0;
        m_reference.skyLevel = kSkyLevel;
        m_reference.noiseSigma = kNoise;
        Build(true);
    }
    // The frames, with or without their trails and cosmic rays.
    void Build(bool withDefects) {
        // Each record points to its node, so both lists are emptied and refilled together.
        // AddFrame takes a frame's name and rotation from the list size, which must start again at
        // 0.
        m_nodes.clear();
        m_records.clear();
        for (int i = 0; i < kFrames; ++i) {
            SStarFieldOptions options = m_reference;
            // The sixteen frames form a 4 x 4 grid of different shifts: -1.0, -0.3, 0.4 and 1.1
            // pixels across, -0.6, -0.15, 0.3 and 0.75 down.
            options.shiftX = float(i % 4) * 0.7f - 1.0f;
            options.shiftY = float(i / 4) * 0.45f - 0.6f;
            options.noiseSeed = 500 + uint32_t(i);
            SStarField field = GenerateStarField(options);
            CImagePlane16& plane = field.plane;
            for (int y = 0; y < plane.height; ++y)
                for (int x = 0; x < plane.width; ++x) {
                    // Trails are drawn in sky coordinates, counted from the frame centre plus its
                    // shift, so that Measure finds them on the canvas whatever the frame's own
                    // shift.
                    const float skyX = float(x) - float(plane.width) / 2.0f + options.shiftX;
                    const float skyY = float(y) - float(plane.height) / 2.0f + options.shiftY;
                    float value = plane.Row(y)[x];
                    if (!withDefects) continue;
                    if ((i == 3 || i == 8) && TrailDistance(skyX, skyY, i) < 1.0f) value += kTrail;
                    // Hits about one pixel in 997, some 28 in a frame of 192 x 144, and the term
                    // with i moves the pattern from frame to frame.
                    if ((i == 1 || i == 5 || i == 10) && (x * 7 + y * 13 + i * 101) % 997 == 0)
                        value += 20000.0f;
                    plane.Row(y)[x] = uint16_t(std::min(value, 65535.0f));
                }
            AddFrame(plane, options, 30.0f);
        }
    }
    // Runs before the fixture's members are destroyed, so the store lets go of the cache folder
    // while m_folder still exists.
    void TearDown() override {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }

    void AddFrame(const CImagePlane16& plane, const SStarFieldOptions& options, float exposure) {
        auto node =
            std::make_unique<CCombinationTestNode>(CString(FormatString("frame%d", int(m_nodes.size()))));
        node->AddRawChannel(channelLuminance, plane, exposure);
        auto record = std::make_unique<SAlignFrameRecord>();
        // A plain pointer that stays valid when the node moves into m_nodes: moving a unique_ptr
        // leaves the object where it is.
        record->node = node.get();
        record->width = plane.width;
        record->height = plane.height;
        record->centerX = float(plane.width) / 2.0f;
        record->centerY = float(plane.height) / 2.0f;
        record->aligned = true;
        record->histogramPeak = kSkyLevel;
        RelativePlacement(options, m_reference, record->offsetX, record->offsetY, record->rotation);
        // Replaces the rotation just computed. The list does not hold this frame yet, so frames 0,
        // 1 and 2 get -1, 0 and 1 times the step. Only the record is turned, not the generated
        // pixels, so with a step other than 0 results can be checked against the same records but
        // not against the trail lines.
        record->rotation = m_rotationStep * float(int(m_nodes.size()) % 3 - 1);
        m_records.push_back(std::move(record));
        m_nodes.push_back(std::move(node));
    }

    // The frames point into m_records and are valid only until the next Build.
    std::vector<SStackingFrame> Frames() const {
        std::vector<SStackingFrame> frames;
        for (const auto& record : m_records)
            frames.push_back(SStackingFrame{record.get(), SLevelAdjustments()});
        return frames;
    }
    SStackingChannel Channel() const {
        SStackingChannel channel;
        channel.name = CString("lum-1");
        channel.kind = channelLuminance;
        for (int i = 0; i < int(m_records.size()); ++i)
            channel.frames.Add(i);
        return channel;
    }

    struct SResult {
        int width = 0, height = 0;
        std::vector<float> stacked, weight;
        SChannelStackCounts counts;
        float At(int x, int y) const { return stacked[size_t(y) * size_t(width) + size_t(x)] * kWordScale; }
        float WeightAt(int x, int y) const { return weight[size_t(y) * size_t(width) + size_t(x)]; }
    };

    // Options of `method` and the canvas step for them.
    SStackOptions Canvas(int32_t method, bool drizzle) {
        // Besides returning the options this replaces m_state, which StackInBands,
        // EveryFrameOnItsOwnCanvas and Measure read. Call it after Build and before any of them.
        // Drizzle doubles the canvas resolution.
        SStackOptions options;
        options.rejection.method = method;
        options.useDrizzle = drizzle;
        options.resolution = drizzle ? 2.0f : 1.0f;
        std::vector<SAlignFrameRecord*> pointers;
        for (auto& record : m_records)
            pointers.push_back(record.get());
        m_state = SStackPassState();
        EXPECT_TRUE(ComputeCanvas(pointers, options.resolution, m_state, nullptr));
        return options;
    }

    // The canvas step and the channel with `method`, read back from the image store.
    SResult Stack(int32_t method, bool drizzle = false) {
        const SStackOptions options = Canvas(method, drizzle);
        SResult result;
        StackChannel(Frames(), Channel(), options, m_state, &result.counts);
        for (auto& node : m_nodes)
            EXPECT_EQ(node->m_imagesLent, 0) << node->GetName().c_str() << " has a plane not given back";
        CImagePlaneFloat stacked, weight;
        EXPECT_TRUE(GetImageStore().LockPlane(CString("lum-1-Stacked"), stacked));
        EXPECT_TRUE(GetImageStore().LockPlane(CString("lum-1-Weight"), weight));
        result.width = stacked.width;
        result.height = stacked.height;
        // Copied while the planes are locked, since their pixel pointers must not be used after
        // UnlockPlane.
        result.stacked.assign(stacked.pixels, stacked.pixels + stacked.GetPixelCount());
        result.weight.assign(weight.pixels, weight.pixels + weight.GetPixelCount());
        GetImageStore().UnlockPlane(stacked);
        GetImageStore().UnlockPlane(weight);
        return result;
    }

    // Mean brightness on the trail above the sky, and the noise of the sky away from it, over
    // the canvas pixels that every frame covers.
    struct SMeasures {
        double trailContrast = 0.0;
        double skyNoise = 0.0;
    };
    SMeasures Measure(const SResult& r) const {
        double trailSum = 0.0, skySum = 0.0, skySquares = 0.0;
        int trailCount = 0, skyCount = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                // A pixel covered by all sixteen frames weighs 16 x 30 = 480, and each rejected
                // sample takes off 30. The bound of 390 leaves room for three, without which the
                // clipped trail pixels would be skipped and never measured.
                if (r.WeightAt(x, y) < 30.0f * (kFrames - 3)) continue;
                const float distance =
                    TrailDistance(float(x) - m_state.canvasOriginX, float(y) - m_state.canvasOriginY);
                const double v = r.At(x, y);
                // Pixels between 0.5 and 4 from a trail count for neither side: resampling smears
                // the trail's edge, which would dim the trail and add to the sky's noise.
                if (distance < 0.5f) {
                    trailSum += v;
                    ++trailCount;
                } else if (distance > 4.0f) {
                    skySum += v;
                    skySquares += v * v;
                    ++skyCount;
                }
            }
        EXPECT_GT(trailCount, 100) << "canvas pixels on the trail";
        EXPECT_GT(skyCount, 10000) << "canvas pixels of trail-free sky";
        SMeasures m;
        const double sky = skySum / skyCount;
        m.trailContrast = trailSum / trailCount - sky;
        // Subtracts two numbers near 12000 squared, 1.44e8, to find a variance of a few tens.
        // Floats of that size are 16 apart, so the sums have to be double.
        m.skyNoise = std::sqrt(skySquares / skyCount - sky * sky);
        return m;
    }

    // The channel stacked with `threads` threads in bands of rows within `budget` bytes (0: the
    // default budget).
    SResult StackInBands(const SStackOptions& options, int threads, int64_t budget) {
        // The OpenMP thread count holds beyond this call, so the old value is put back for the
        // code that follows.
        const int maxThreads = omp_get_max_threads();
        omp_set_num_threads(threads);
        CImagePlaneFloat stacked, weights;
        stacked.Allocate(CString("s"), m_state.canvasWidth, m_state.canvasHeight);
        weights.Allocate(CString("w"), m_state.canvasWidth, m_state.canvasHeight);
        SResult result;
        StackChannelWithRejection(Frames(), Channel(), options, m_state, stacked, weights, result.counts,
                                  budget);
        omp_set_num_threads(maxThreads);
        for (auto& node : m_nodes)
            EXPECT_EQ(node->m_imagesLent, 0) << node->GetName().c_str() << " has a plane not given back";
        result.width = stacked.width;
        result.height = stacked.height;
        result.stacked.assign(stacked.pixels, stacked.pixels + stacked.GetPixelCount());
        result.weight.assign(weights.pixels, weights.pixels + weights.GetPixelCount());
        return result;
    }

    // Every frame's samples on its own canvas, from the whole frame (with `drizzle`, the frames
    // after the first as drops).
    struct SFrameCanvases {
        std::vector<CImagePlaneFloat> sums, weights;
        // The usable samples of canvas pixel (x, y) in frame order.
        std::vector<SPixelSample> SamplesAt(int x, int y) const {
            std::vector<SPixelSample> samples;
            for (size_t f = 0; f < sums.size(); ++f) {
                // Frames that don't cover the pixel have weight 0 here and are left out, so the
                // list can be shorter than the number of frames, or empty.
                const float w = weights[f].Row(y)[x], p = sums[f].Row(y)[x];
                if (w > 0.0f) samples.push_back(SPixelSample{p / w, p, w});
            }
            return samples;
        }
    };
    SFrameCanvases EveryFrameOnItsOwnCanvas(const SStackOptions& options, bool drizzle) const {
        SFrameCanvases canvases;
        canvases.sums.resize(m_records.size());
        canvases.weights.resize(m_records.size());
        const std::vector<SStackingFrame> frames = Frames();
        CImagePlane16 prepared;
        for (size_t f = 0; f < m_records.size(); ++f) {
            for (CImagePlaneFloat* plane : {&canvases.sums[f], &canvases.weights[f]}) {
                plane->Allocate(CString("s"), m_state.canvasWidth, m_state.canvasHeight);
                // AddTo adds to what the planes already hold, so they must start at 0.
                std::fill(plane->pixels, plane->pixels + plane->GetPixelCount(), 0.0f);
            }
            CFrameChannelSource source(frames[f], Channel(), 0, options, m_state, prepared);
            source.AddTo(canvases.sums[f], canvases.weights[f], drizzle && f > 0);
        }
        return canvases;
    }

    CTempFolder m_folder{"rejection"};
    float m_rotationStep = 0.0f; // frames turned by -1, 0 and 1 times this (radians) in turn
    SStarFieldOptions m_reference;
    std::vector<std::unique_ptr<CCombinationTestNode>> m_nodes;
    std::vector<std::unique_ptr<SAlignFrameRecord>> m_records;
    SStackPassState m_state;
};

TEST_F(RejectionFieldTest, ClippingRemovesTrailsAndKeepsTheNoiseOfTheMean) {
    // The noise of the plain mean of the same frames without trails and cosmic rays.
    Build(false);
    // The noise is taken from frames without defects, because cosmic rays left in a plain mean
    // would raise the figure that the clipped stacks are held against.
    const double cleanNoise = Measure(Stack(rejectionNone)).skyNoise;
    Build(true);
    const SMeasures mean = Measure(Stack(rejectionNone));
    // Half of the full 375 ADU, as resampling spreads the trail. Without this check a trail
    // missing from the frames would make the clipping look successful.
    ASSERT_GT(mean.trailContrast, 0.5 * kTrail / kFrames) << "the plain mean keeps the trail";
    const struct {
        int32_t method;
        double maxNoiseRatio; // against the noise of the mean
        double minNoiseRatio;
    } cases[] = {
        {rejectionSigma, 1.05, 0.95},
        {rejectionWinsorized, 1.05, 0.95},
        // The median of normal noise spreads about sqrt(pi / 2) = 1.25 times the mean's.
        {rejectionMedian, 1.4, 1.1},
    };

    for (const auto& c : cases) {
        const SResult result = Stack(c.method);
        const SMeasures m = Measure(result);
        EXPECT_LT(std::fabs(m.trailContrast), 0.1 * mean.trailContrast)
            << RejectionMethodName(c.method) << ": trail contrast " << m.trailContrast
            << " ADU, mean stack's " << mean.trailContrast << " ADU";
        EXPECT_LE(m.skyNoise, c.maxNoiseRatio * cleanNoise)
            << RejectionMethodName(c.method) << ": sky noise " << m.skyNoise << " ADU, mean stack's "
            << cleanNoise << " ADU";
        EXPECT_GE(m.skyNoise, c.minNoiseRatio * cleanNoise)
            << RejectionMethodName(c.method) << ": sky noise " << m.skyNoise << " ADU, mean stack's "
            << cleanNoise << " ADU";
        if (c.method == rejectionMedian) {
            EXPECT_EQ(result.counts.rejected, 0) << "the median rejects no sample";
        } else {
            // The trail and the cosmic rays make up well under 2 % of the samples.
            EXPECT_GT(result.counts.RejectedFraction(), 0.001f) << RejectionMethodName(c.method);
            EXPECT_LT(result.counts.RejectedFraction(), 0.03f) << RejectionMethodName(c.method);
        }
        // This asks for about 374000 of the 192 x 144 x 16 = 442368 frame pixels, leaving room for
        // the borders where shifted frames don't overlap.
        EXPECT_GT(result.counts.samples, int64_t(180) * 130 * kFrames) << "samples counted";
    }
}

TEST_F(RejectionFieldTest, CosmicRayHitsDoNotReachTheClippedStack) {
    const SResult mean = Stack(rejectionNone);
    const SResult clipped = Stack(rejectionSigma);
    float worstMean = 0.0f, worstClipped = 0.0f;
    for (int y = 0; y < mean.height; ++y)
        for (int x = 0; x < mean.width; ++x) {
            // Coverage is judged by the mean's weight, since the clipped stack also weighs less
            // wherever it rejected a sample.
            if (mean.WeightAt(x, y) < 30.0f * kFrames) continue;
            const float d = TrailDistance(float(x) - m_state.canvasOriginX, float(y) - m_state.canvasOriginY);
            if (d < 4.0f) continue;
            worstMean = std::max(worstMean, mean.At(x, y) - kSkyLevel);
            worstClipped = std::max(worstClipped, clipped.At(x, y) - kSkyLevel);
        }
    // A hit adds 20000 / 16 = 1250 ADU to the mean before resampling spreads it, so 600 asks for
    // about half. The clipped stack may reach 150 ADU.
    EXPECT_GT(worstMean, 600.0f) << "a cosmic ray hit shows in the plain mean";
    EXPECT_LT(worstClipped, 5.0f * kNoise) << "brightest sky pixel of the clipped stack above the sky";
}

// The band height (set by the sample budget) and the thread count change nothing: each pixel is
// combined from its own samples in frame order.
TEST_F(RejectionFieldTest, BandsAndThreadsGiveIdenticalBits) {
    for (const bool drizzle : {false, true}) {
        const SStackOptions options = Canvas(rejectionWinsorized, drizzle);
        const int width = m_state.canvasWidth;
        struct SRun {
            int threads;
            int64_t budget;
        };
        // Every sample takes 8 bytes, a float each for product and weight, so this budget holds
        // seven canvas rows of all sixteen frames. The last run below has room for one row.
        const int64_t sevenRows = int64_t(width) * kFrames * 8 * 7;
        const SRun runs[] = {
            {1, 0}, {4, 0}, {1, sevenRows}, {4, sevenRows}, {3, int64_t(width) * kFrames * 8}};
        std::vector<float> first, firstWeights;
        int64_t firstRejected = -1;
        for (const SRun& run : runs) {
            const SResult result = StackInBands(options, run.threads, run.budget);
            const SChannelStackCounts& counts = result.counts;
            const std::vector<float>& values = result.stacked;
            const std::vector<float>& sums = result.weight;
            // The first run, one thread with the default budget, becomes the reference for the
            // others, so it must stay first in the list.
            if (first.empty()) {
                first = values;
                firstWeights = sums;
                firstRejected = counts.rejected;
                continue;
            }
            const std::string label = std::string(drizzle ? "drizzle, " : "") + std::to_string(run.threads) +
                                      " threads, budget " + std::to_string(run.budget);
            EXPECT_EQ(std::memcmp(values.data(), first.data(), values.size() * sizeof(float)), 0)
                << "stacked plane differs from 1 thread in one band: " << label;
            EXPECT_EQ(std::memcmp(sums.data(), firstWeights.data(), sums.size() * sizeof(float)), 0)
                << "weight plane differs from 1 thread in one band: " << label;
            EXPECT_EQ(counts.rejected, firstRejected) << "rejected samples: " << label;
        }
        // Without rejected samples the runs would only show that plain means agree.
        EXPECT_GT(firstRejected, 0) << "the comparison must include rejected samples";
    }
}

// Shortcuts for plain sky (no sorting where clipping surely keeps every sample, vector code over
// pixels) give exactly what the clipping as written gives, pixel by pixel.
TEST_F(RejectionFieldTest, SigmaClippingEqualsTheClippingAsWrittenAtEveryPixel) {
    const SStackOptions options = Canvas(rejectionSigma, false);
    const int width = m_state.canvasWidth, height = m_state.canvasHeight;
    const SFrameCanvases canvases = EveryFrameOnItsOwnCanvas(options, false);
    // Stack runs the canvas step again with the same method and resolution, so its pixels line up
    // with the canvases made above.
    const SResult result = Stack(rejectionSigma);
    int compared = 0, clipped = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::vector<SPixelSample> samples = canvases.SamplesAt(x, y);
            const SPixelResult expected = StraightCombine(samples, options.rejection);
            ASSERT_EQ(result.stacked[size_t(y) * size_t(width) + size_t(x)], expected.stacked)
                << "stacked pixel (" << x << ", " << y << ") of " << samples.size() << " samples";
            ASSERT_EQ(result.WeightAt(x, y), expected.weight) << "weight at (" << x << ", " << y << ")";
            ++compared;
            clipped += expected.kept < int(samples.size());
        }
    // Equality on plain sky alone would not test the clipping, so enough pixels must have lost a
    // sample.
    EXPECT_GT(clipped, 100) << "pixels where the clipping rejected samples, of " << compared;
}

// Turned frames reach canvas rows from frame rows above and below them: each band borrows the
// frames and keeps only the frame rows that its canvas rows need (or reads them in place when
// one band holds the canvas). Whatever the band height and thread count, every pixel gets what
// the whole frames give it.
TEST_F(RejectionFieldTest, TurnedFramesGiveEveryBandAllItsSamples) {
    // At the side edges, 96 pixels from the centre, 0.03 radians moves a point by almost 3 rows,
    // more than a band of one row holds. SetUp built the frames unturned, so they are built again.
    m_rotationStep = 0.03f;
    Build(true);
    for (const bool drizzle : {false, true})
        for (const int32_t method : {rejectionSigma, rejectionMedian}) {
            const SStackOptions options = Canvas(method, drizzle);
            const int width = m_state.canvasWidth, height = m_state.canvasHeight;
            const std::vector<SStackingFrame> frames = Frames();
            const SFrameCanvases canvases = EveryFrameOnItsOwnCanvas(options, drizzle);
            std::vector<float> expected(size_t(width) * size_t(height)), expectedWeights(expected.size());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const SPixelResult r = StraightCombine(canvases.SamplesAt(x, y), options.rejection);
                    expected[size_t(y) * size_t(width) + size_t(x)] = r.stacked;
                    expectedWeights[size_t(y) * size_t(width) + size_t(x)] = r.weight;
                }
            const int64_t row = int64_t(width) * kFrames * 8;
            const struct {
                // The budgets run from the whole canvas in one band down to bands of 1, 7 and 40
                // rows, so band borders cut the turned frames in different places.
                int threads;
                int64_t budget;
            } runs[] = {{1, 0}, {4, 0}, {1, row}, {4, row}, {3, 7 * row}, {2, 40 * row}};
            for (const auto& run : runs) {
                const SResult result = StackInBands(options, run.threads, run.budget);
                const std::string label =
                    std::string(RejectionMethodName(method)) + (drizzle ? ", drizzle" : "") + ", " +
                    std::to_string(run.threads) + " threads, bands of " +
                    std::to_string(RejectionBandRows(width, height, kFrames,
                                                     run.budget > 0 ? run.budget : kRejectionSampleBudget)) +
                    " rows";
                int differing = 0, firstX = -1, firstY = -1;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const size_t i = size_t(y) * size_t(width) + size_t(x);
                        if (std::memcmp(&result.stacked[i], &expected[i], sizeof(float)) != 0 ||
                            std::memcmp(&result.weight[i], &expectedWeights[i], sizeof(float)) != 0) {
                            // Counts the differing pixels instead of stopping at one, so that a
                            // failure shows how far it reaches and where it begins.
                            if (differing++ == 0) {
                                firstX = x;
                                firstY = y;
                            }
                        }
                    }
                EXPECT_EQ(differing, 0)
                    << label << ": canvas pixels that differ from the whole frames' result, "
                    << "the first at (" << firstX << ", " << firstY << ")";
            }
        }
}

// The height is the budget divided by width x frames x 8 bytes, rounded down and kept between 1
// and the canvas height. For 20 frames 1 GiB would hold 2207 rows, cut to 2024; for 100 frames it
// holds 441. A budget of 1 byte gives 0 rows, raised to 1, and 0 frames must give the full height
// and not a division by 0.
TEST(RejectionBands, BandHeightStaysWithinTheBudgetForAnyFrameCount) {
    const struct {
        int frames;
        int64_t budget;
        int expected;
    } cases[] = {
        {20, kRejectionSampleBudget, 2024},              // 20 frames of 3040 x 2024 in one band
        {60, kRejectionSampleBudget, 735},               // 1 GiB / (3040 x 60 x 8)
        {100, kRejectionSampleBudget, 441}, {100, 1, 1}, // never less than one row
        {0, kRejectionSampleBudget, 2024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RejectionBandRows(3040, 2024, c.frames, c.budget), c.expected) << c.frames << " frames";
}

} // namespace
