/*
 * Checks the two steps that turn a Bayer mosaic into colour channels: SuppressHotPixels cleans the
 * raw plane, then Demosaic computes one channel per call from the result. Output is compared with
 * plain reference code, ReferenceHotPixels and Expected, and with digests of generated mosaics.
 * Where no pattern is passed, even rows hold green, blue and odd rows red, green. Pixel
 * comparisons are exact, so truncation, clamping and border handling are part of what is tested.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "fits/OneShotColor.h"
#include "tests/fixtures/VectorLevels.h"
#include "workspace/ImageNode.h"

namespace {

// The interpolation kernels as the design lists them: (dx, dy, weight in eighths), in order.
struct STap {
    int dx, dy;
    float eighths;
};
// The weights of each non-empty table add up to 8 eighths, so a flat area keeps its value. For kG
// that is 4 + 4 * 2 - 4 * 1 = 8.
const std::vector<STap> kG = {{0, -2, -1}, {0, -1, 2}, {-2, 0, -1}, {-1, 0, 2}, {0, 0, 4},
                              {1, 0, 2},   {2, 0, -1}, {0, 1, 2},   {0, 2, -1}};
const std::vector<STap> kRow = {{0, -2, 0.5f}, {-1, -1, -1}, {1, -1, -1}, {-2, 0, -1}, {-1, 0, 4},  {0, 0, 5},
                                {1, 0, 4},     {2, 0, -1},   {-1, 1, -1}, {1, 1, -1},  {0, 2, 0.5f}};
const std::vector<STap> kColumn = {{0, -2, -1},   {-1, -1, -1}, {0, -1, 4},   {1, -1, -1},
                                   {-2, 0, 0.5f}, {0, 0, 5},    {2, 0, 0.5f}, {-1, 1, -1},
                                   {0, 1, 4},     {1, 1, -1},   {0, 2, -1}};
const std::vector<STap> kRB = {{0, -2, -1.5f}, {-1, -1, 2}, {1, -1, 2}, {-2, 0, -1.5f}, {0, 0, 6},
                               {2, 0, -1.5f},  {-1, 1, 2},  {1, 1, 2},  {0, 2, -1.5f}};
const std::vector<STap> kCopy = {};

// Kernel per site (row parity, column parity) and wanted colour (red, green, blue).
const std::vector<STap>* KernelFor(int y, int x, int kind) {
    // The index kind - channelRed needs the three colour constants to be consecutive. At a green
    // site on an even row the red neighbours lie above and below, hence kColumn, and the blue ones
    // left and right, hence kRow; on odd rows the two swap.
    static const std::vector<STap>* table[2][2][3] = {
        {{&kColumn, &kCopy, &kRow}, {&kRB, &kG, &kCopy}}, // even row: green site, blue site
        {{&kCopy, &kG, &kRB}, {&kRow, &kCopy, &kColumn}}, // odd row: red site, green site
    };
    return table[y & 1][x & 1][kind - channelRed];
}

// Drops the fraction instead of rounding: 98.9 gives 98. The range tests come first because
// converting a float that does not fit uint16_t is undefined.
uint16_t Clamp(float s) {
    if (s < 0.0f) return 0;
    if (s >= 65535.0f) return 65535;
    return uint16_t(s);
}

// An independent evaluation of one output pixel.
uint16_t Expected(const CImagePlane16& in, int x, int y, int kind) {
    const std::vector<STap>& taps = *KernelFor(y, x, kind);
    if (taps.empty()) return in.Row(y)[x];
    const bool edge = x < 2 || y < 2 || x >= in.width - 2 || y >= in.height - 2;
    float sum = 0.0f, weights = 0.0f;
    for (const STap& t : taps) {
        const int sx = x + t.dx, sy = y + t.dy;
        // Taps outside the frame are left out and the sum is divided by the weights that remain.
        // For green at the red site (0, 3) of a large frame the two left taps, 2 and -1, are gone
        // and 7/8 remains: a flat 4321 sums to 3780.875, which divides back to 4321.
        if (sx < 0 || sy < 0 || sx >= in.width || sy >= in.height) continue;
        // Each product is a multiple of 1/16 and the sums stay below 2^17, so 21 bits hold them
        // and float adds them without rounding.
        sum += float(in.Row(sy)[sx]) * (t.eighths / 8.0f);
        weights += t.eighths / 8.0f;
    }
    if (!edge) return Clamp(sum);
    return weights > 0.0f ? Clamp(sum / weights) : 0;
}

// The same seed, size and range give the same mosaic, so a test can build a second, independent
// copy by calling this again.
CImagePlane16 RandomMosaic(int width, int height, unsigned seed, int low = 500, int high = 60000) {
    CImagePlane16 plane;
    plane.Allocate("mosaic", width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    for (int i = 0; i < width * height; ++i)
        plane.pixels[i] = uint16_t(value(random));
    return plane;
}

CImagePlane16 Uniform(int width, int height, uint16_t v) {
    CImagePlane16 plane;
    plane.Allocate("uniform", width, height);
    for (int i = 0; i < width * height; ++i)
        plane.pixels[i] = v;
    return plane;
}

const char* KindName(int kind) {
    return kind == channelRed ? "red" : kind == channelGreen ? "green" : "blue";
}

TEST(OneShotColor, UniformMosaicGivesUniformChannelsIncludingBorders) {
    for (auto [w, h] :
         {std::pair{16, 12}, std::pair{7, 5}, std::pair{9, 10}, std::pair{3, 3}, std::pair{1, 6}}) {
        const CImagePlane16 raw = Uniform(w, h, 4321);
        CImagePlane16 cleaned;
        SuppressHotPixels(raw, cleaned);
        for (int kind : {channelRed, channelGreen, channelBlue}) {
            CImagePlane16 channel;
            Demosaic(cleaned, kind, channel);
            ASSERT_EQ(channel.width, w);
            ASSERT_EQ(channel.height, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(channel.Row(y)[x], 4321) << KindName(kind) << " pixel (" << x << ", " << y
                                                       << ") of a " << w << " x " << h << " frame";
        }
    }
}

TEST(OneShotColor, HotPixelIsReplacedByTheMeanOfItsSameColourNeighbours) {
    // Red site (odd row, even column) at (4, 5); its red neighbours are two pixels away.
    CImagePlane16 raw = Uniform(12, 12, 1000);
    auto at = [&](int x, int y) -> uint16_t& { return raw.Row(y)[x]; };
    at(4, 5) = 60000;
    at(2, 5) = 1000;
    at(6, 5) = 1002;
    at(4, 3) = 998;
    at(4, 7) = 1000;
    CImagePlane16 cleaned;
    SuppressHotPixels(raw, cleaned);
    EXPECT_EQ(cleaned.Row(5)[4], 1000) << "a = 1000, d = 1, |60000 - a| / d > 6";
    // Seen from (6, 5) the hot pixel is one of four neighbours: a = (60000 + 3 * 1000) / 4 = 15750
    // and d = (44250 + 3 * 14750) / 4 = 22125, so |1002 - a| / d is 0 and the pixel stays.
    EXPECT_EQ(cleaned.Row(5)[6], 1002) << "a neighbour is not itself a hot pixel";

    // All four neighbours exactly 1000: d = 0 and the pixel stays.
    at(6, 5) = 1000;
    at(4, 3) = 1000;
    SuppressHotPixels(raw, cleaned);
    EXPECT_EQ(cleaned.Row(5)[4], 60000);
}

TEST(OneShotColor, HotPixelFilterLeavesTheTwoPixelBorder) {
    // In a 10 x 10 frame the last 2 x 2 cell to be filtered covers 6 and 7, which leaves rows and
    // columns 8 and 9 alone. With an odd size a green site in the border can be filtered, as (7,
    // 7) is in a 9 x 9 frame.
    CImagePlane16 raw = RandomMosaic(10, 10, 4, 1000, 1100);
    for (int x = 0; x < 10; ++x)
        raw.Row(0)[x] = raw.Row(9)[x] = 65000;
    raw.Row(4)[0] = raw.Row(4)[9] = raw.Row(5)[1] = raw.Row(5)[8] = 65000;
    CImagePlane16 cleaned;
    SuppressHotPixels(raw, cleaned);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool border = x < 2 || y < 2 || x >= 8 || y >= 8;
            if (border) {
                EXPECT_EQ(cleaned.Row(y)[x], raw.Row(y)[x]) << "border pixel (" << x << ", " << y << ")";
            }
        }
}

TEST(OneShotColor, HotPixelsOfEveryColourOfACell) {
    CImagePlane16 raw = RandomMosaic(12, 12, 8, 1000, 1100);
    auto at = [&](int x, int y) { return uint32_t(raw.Row(y)[x]); };
    const uint16_t blue = uint16_t((at(3, 4) + at(7, 4) + at(5, 2) + at(5, 6)) / 4);
    const uint16_t red = uint16_t((at(2, 5) + at(6, 5) + at(4, 3) + at(4, 7)) / 4);
    raw.Row(4)[4] = raw.Row(4)[5] = raw.Row(5)[4] = raw.Row(5)[5] = 50000;
    CImagePlane16 cleaned;
    SuppressHotPixels(raw, cleaned);
    EXPECT_EQ(cleaned.Row(4)[5], blue) << "blue site (5, 4)";
    EXPECT_EQ(cleaned.Row(5)[4], red) << "red site (4, 5)";
    // The two greens of the cell are each other's diagonal neighbours, so neither stands out.
    EXPECT_EQ(cleaned.Row(4)[4], 50000) << "green site (4, 4)";
    // If the other three neighbours are 1000, a = 53000 / 4 = 13250 and d = (36750 + 3 * 12250) /
    // 4 = 18375, so 36750 / d is 2, well short of the 7 needed.
    EXPECT_EQ(cleaned.Row(5)[5], 50000) << "green site (5, 5)";
}

// The filter written out cell by cell, with the integer division of the design.
CImagePlane16 ReferenceHotPixels(const CImagePlane16& raw) {
    CImagePlane16 out;
    out.Allocate("reference", raw.width, raw.height);
    std::memcpy(out.pixels, raw.pixels, size_t(raw.GetPixelCount()) * 2);
    // Neighbours are read from raw and not from out, so a pixel already replaced does not
    // influence the next one and the order of visits does not matter.
    auto px = [&](int x, int y) { return int(raw.Row(y)[x]); };
    auto filter = [&](int x, int y, int a0, int a1, int a2, int a3) {
        const int a = (a0 + a1 + a2 + a3) / 4;
        const int d = (std::abs(a0 - a) + std::abs(a1 - a) + std::abs(a2 - a) + std::abs(a3 - a)) / 4;
        // d > 0 guards the division. The quotient is a whole number, so > 6 means at least 7 * d:
        // with a = 1000 and d = 1, 1006 stays and 1007 becomes 1000.
        if (d > 0 && std::abs(px(x, y) - a) / d > 6) out.Row(y)[x] = uint16_t(a);
    };
    // Each step handles the 2 x 2 cell at (x, y). The loop bounds keep x + 2 and y + 2 inside the
    // frame, which is enough for the two greens with their diagonal neighbours.
    for (int y = 2; y < raw.height - 2; y += 2)
        for (int x = 2; x < raw.width - 2; x += 2) {
            filter(x, y, px(x - 1, y - 1), px(x + 1, y - 1), px(x - 1, y + 1), px(x + 1, y + 1));
            filter(x + 1, y + 1, px(x, y), px(x + 2, y), px(x, y + 2), px(x + 2, y + 2));
            // Blue also needs column x + 3, and red needs row y + 3. In a 6 x 5 frame the cell at
            // (2, 2) has column 5 but no row 5, so its red stays as it is.
            if (x + 3 < raw.width)
                filter(x + 1, y, px(x - 1, y), px(x + 3, y), px(x + 1, y - 2), px(x + 1, y + 2));
            if (y + 3 < raw.height)
                filter(x, y + 1, px(x - 2, y + 1), px(x + 2, y + 1), px(x, y - 1), px(x, y + 3));
        }
    return out;
}

TEST(OneShotColor, HotPixelFilterMatchesACellByCellEvaluation) {
    for (auto [w, h] : {std::pair{40, 30}, std::pair{33, 17}, std::pair{9, 9}, std::pair{6, 5},
                        std::pair{5, 6}, std::pair{12, 7}, std::pair{300, 301}}) {
        CImagePlane16 raw = RandomMosaic(w, h, unsigned(w + 100 * h), 1000, 1200);
        std::mt19937 random(unsigned(w * h));
        for (int i = 0; i < w * h / 10; ++i)
            raw.pixels[random() % unsigned(w * h)] = uint16_t(random() % 65536);
        const CImagePlane16 expected = ReferenceHotPixels(raw);
        CImagePlane16 cleaned;
        SuppressHotPixels(raw, cleaned);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(cleaned.Row(y)[x], expected.Row(y)[x])
                    << "pixel (" << x << ", " << y << ") of a " << w << " x " << h << " mosaic, raw "
                    << raw.Row(y)[x];
    }
}

TEST(OneShotColor, OddSizedFramesKeepPixelsWhoseNeighboursLieOutside) {
    CImagePlane16 raw = RandomMosaic(9, 9, 12, 1000, 1100);
    raw.Row(4)[7] = 60000; // blue: its right neighbour (9, 4) is outside
    raw.Row(7)[4] = 60000; // red: its lower neighbour (4, 9) is outside
    raw.Row(7)[7] = 60000; // green: its diagonal neighbours are inside
    CImagePlane16 cleaned;
    SuppressHotPixels(raw, cleaned);
    EXPECT_EQ(cleaned.Row(4)[7], 60000);
    EXPECT_EQ(cleaned.Row(7)[4], 60000);
    const uint32_t a = (uint32_t(raw.Row(6)[6]) + raw.Row(6)[8] + raw.Row(8)[6] + raw.Row(8)[8]) / 4;
    EXPECT_EQ(cleaned.Row(7)[7], a);
}

TEST(OneShotColor, GreenAtEvenRowEvenColumnIsTheCleanedRawValue) {
    const CImagePlane16 raw = RandomMosaic(20, 14, 9);
    CImagePlane16 cleaned, green;
    SuppressHotPixels(raw, cleaned);
    Demosaic(cleaned, channelGreen, green);
    for (int y = 0; y < 14; y += 2)
        for (int x = 0; x < 20; x += 2)
            ASSERT_EQ(green.Row(y)[x], cleaned.Row(y)[x]) << "green site (" << x << ", " << y << ")";
}

TEST(OneShotColor, SumsAreClampedTo16Bits) {
    // Green at the red site (2, 3): the site and its green neighbours are 0, the red pixels two
    // away are bright, so the sum is negative.
    CImagePlane16 dark = Uniform(8, 8, 0);
    // Each of the four red pixels has the weight -1/8, so the sum is 4 * 60000 * -1/8 = -30000.
    dark.Row(3)[0] = dark.Row(3)[4] = dark.Row(1)[2] = dark.Row(5)[2] = 60000;
    CImagePlane16 green;
    Demosaic(dark, channelGreen, green);
    EXPECT_EQ(green.Row(3)[2], 0);

    // A bright site and green cross over a dark surround overflows.
    CImagePlane16 bright = Uniform(8, 8, 0);
    // Weight 4 for the site and 2 for each of the four neighbours give 65535 * 12/8 = 98302.5,
    // above the 16-bit limit.
    bright.Row(3)[2] = bright.Row(2)[2] = bright.Row(4)[2] = bright.Row(3)[1] = bright.Row(3)[3] = 65535;
    Demosaic(bright, channelGreen, green);
    EXPECT_EQ(green.Row(3)[2], 65535);
}

TEST(OneShotColor, DemosaicMatchesTheKernelTablesEverywhere) {
    for (auto [w, h] : {std::pair{40, 30}, std::pair{33, 17}, std::pair{6, 5}, std::pair{4, 4}}) {
        const CImagePlane16 cleaned = RandomMosaic(w, h, unsigned(w * h));
        for (int kind : {channelRed, channelGreen, channelBlue}) {
            CImagePlane16 channel;
            Demosaic(cleaned, kind, channel);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(channel.Row(y)[x], Expected(cleaned, x, y, kind))
                        << KindName(kind) << " pixel (" << x << ", " << y << ") of a " << w << " x " << h
                        << " frame";
        }
    }
}

TEST(OneShotColor, ResultDoesNotDependOnTheThreadCount) {
    const CImagePlane16 raw = RandomMosaic(1031, 517, 21);
    const int previous = omp_get_max_threads();
    auto run = [&](int threads, int kind, CImagePlane16& channel, CImagePlane16& cleaned) {
        omp_set_num_threads(threads);
        SuppressHotPixels(raw, cleaned);
        Demosaic(cleaned, kind, channel);
    };
    // At least 4 threads are requested even on a machine with fewer processors, so the parallel
    // run differs from the serial one there too.
    const int many = std::max(4, omp_get_num_procs());
    for (int kind : {channelRed, channelGreen, channelBlue}) {
        CImagePlane16 serial, parallel, serialClean, parallelClean;
        run(1, kind, serial, serialClean);
        run(many, kind, parallel, parallelClean);
        // The cleaned mosaic is compared first because it is the input of Demosaic: a difference
        // here could carry over into the channel.
        ASSERT_EQ(0, std::memcmp(serialClean.pixels, parallelClean.pixels, size_t(raw.GetPixelCount()) * 2))
            << "cleaned mosaic, 1 thread vs " << many;
        ASSERT_EQ(0, std::memcmp(serial.pixels, parallel.pixels, size_t(raw.GetPixelCount()) * 2))
            << KindName(kind) << " channel, 1 thread vs " << many;
    }
    omp_set_num_threads(previous);
}

TEST(OneShotColor, OutputKeepsItsIdAndTakesTheInputScale) {
    CImagePlane16 raw = Uniform(6, 6, 10);
    raw.scaleX = 1.25f;
    raw.scaleY = 0.5f;
    CImagePlane16 out;
    out.Allocate("channel-0", 2, 2);
    Demosaic(raw, channelBlue, out);
    EXPECT_EQ(out.id, CString("channel-0"));
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 6);
    EXPECT_FLOAT_EQ(out.scaleX, 1.25f);
    EXPECT_FLOAT_EQ(out.scaleY, 0.5f);
    EXPECT_TRUE(out.owns);

    // In place.
    CImagePlane16 mosaic = RandomMosaic(9, 7, 2);
    // Built from the same seed as mosaic, this copy goes through separate buffers. Equal results
    // show that writing over the input does not disturb pixels that are still to be read.
    CImagePlane16 copy = RandomMosaic(9, 7, 2);
    SuppressHotPixels(mosaic, mosaic);
    Demosaic(mosaic, channelRed, mosaic);
    CImagePlane16 cleaned, expected;
    SuppressHotPixels(copy, cleaned);
    Demosaic(cleaned, channelRed, expected);
    EXPECT_EQ(0, std::memcmp(mosaic.pixels, expected.pixels, 9 * 7 * 2));
}

TEST(OneShotColor, EmptyInputAndUnknownKind) {
    CImagePlane16 empty, out;
    SuppressHotPixels(empty, out);
    EXPECT_TRUE(out.IsEmpty());
    Demosaic(empty, channelGreen, out);
    EXPECT_TRUE(out.IsEmpty());
    const CImagePlane16 raw = Uniform(4, 4, 1);
    EXPECT_THROW(Demosaic(raw, channelLuminance, out), CException);
}

// Digests of the cleaned mosaic and of the three channels that the conversion gave, before its
// row kernels were rewritten for speed, for generated mosaics (sky levels per colour, noise, hot
// and dead pixels, a saturated star, a strip of full-range noise) of even and odd sizes; every
// build of the conversion must reproduce them bit for bit, for each layout and vector level.
uint64_t Digest(const CImagePlane16& plane) {
    uint64_t hash = 1469598103934665603ull;
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i) {
        // Each 16-bit pixel is mixed in twice, first whole and then its high byte alone. The
        // result relies on unsigned overflow wrapping and on the order of the pixels.
        hash = (hash ^ plane.pixels[i]) * 1099511628211ull;
        hash = (hash ^ (plane.pixels[i] >> 8)) * 1099511628211ull;
    }
    // The shift binds before ^, so the width goes into the upper half and the height into the
    // lower. Planes of 4 x 6 and 6 x 4 with the same pixel sequence thus get different digests.
    return hash ^ uint64_t(plane.width) << 32 ^ uint64_t(plane.height);
}

CImagePlane16 SkyMosaic(int width, int height, uint32_t seed) {
    CImagePlane16 plane;
    plane.Allocate("sky mosaic", width, height);
    uint32_t state = seed;
    auto next = [&state] {
        // Wrapping 32-bit arithmetic gives the same sequence on each platform, unlike
        // std::uniform_int_distribution, whose results may differ between standard libraries. The
        // low 8 bits are dropped because they repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Equal parities get 2400, an odd row with an even column 1500, the rest 1100: green,
            // red and blue in the default layout.
            const int base = (y & 1) == (x & 1) ? 2400 : (y & 1) ? 1500 : 1100;
            int v = base + int(next() % 241) - 120;
            // Of 1000 values, 0 to 5 make a saturated pixel and 6 to 8 a dead one. A draw more or
            // less would shift the sequence for later pixels and change the digests.
            const uint32_t pick = next() % 1000;
            if (pick < 6)
                v = 65535;
            else if (pick < 9)
                v = 0;
            const int dx = x - width / 3, dy = y - height / 2;
            // Later assignments win: the star covers hot and dead pixels, with 65535 at its centre
            // and 57435 at squared distance 9, and the noise strip in the right fifth covers the
            // star.
            if (dx * dx + dy * dy < 10) v = 65535 - (dx * dx + dy * dy) * 900;
            if (x >= width - width / 5) v = int(next() % 65536);
            plane.Row(y)[x] = uint16_t(std::clamp(v, 0, 65535));
        }
    return plane;
}

struct SDigestCase {
    int width, height;
    BayerPattern pattern;
    uint64_t cleaned, red, green, blue;
};

const SDigestCase kDigestCases[] = {
#include "OneShotColorDigests.inc"
};

using OneShotColorLevels = CVectorLevelTest;

TEST_P(OneShotColorLevels, ReproducesTheRecordedResults) {
    for (const SDigestCase& c : kDigestCases) {
        // The seed depends on the size alone, 79200 for 10 x 10, so cases that differ only in
        // pattern share one raw mosaic. Another formula would give other pixels, and the digests
        // would no longer match.
        const CImagePlane16 raw = SkyMosaic(c.width, c.height, uint32_t(c.width * 7919 + c.height));
        CImagePlane16 cleaned, red, green, blue;
        SuppressHotPixels(raw, cleaned, c.pattern);
        Demosaic(cleaned, channelRed, red, c.pattern);
        Demosaic(cleaned, channelGreen, green, c.pattern);
        Demosaic(cleaned, channelBlue, blue, c.pattern);
        const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height) + " " +
                                 GetBayerPatternName(c.pattern) + " mosaic";
        EXPECT_EQ(Digest(cleaned), c.cleaned) << "cleaned " << name;
        EXPECT_EQ(Digest(red), c.red) << "red channel of the " << name;
        EXPECT_EQ(Digest(green), c.green) << "green channel of the " << name;
        EXPECT_EQ(Digest(blue), c.blue) << "blue channel of the " << name;
    }
}

INSTANTIATE_FOR_VECTOR_LEVELS(OneShotColorLevels);

} // namespace
