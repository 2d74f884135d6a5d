/*
 * Checks the stacking of image frames from placement on a shared canvas to the normalised result
 * planes. The fixture turns planes into frame nodes with alignment records, runs the canvas step
 * and then one channel, and reads the two result planes back from the process-wide image store.
 * Tests without the fixture call the row filter, the bilinear and drop kernels and the frame
 * pipeline directly. Several of them hold a kernel against a plain restatement of its rule, or
 * against a portable or single-thread run, bit for bit. Vector level, thread count, cache folder
 * and the keep-sums mode are process-wide settings, so tests that change them also put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <omp.h>
#include <string>
#include <vector>

#include "base/Format.h"
#include "base/Path.h"
#include "image/ImageHistogram.h"
#include "image/ImageStore.h"
#include "stacking/HotPixelRow.h"
#include "stacking/SourcePipeline.h"
#include "stacking/StackCombination.h"
#include "stacking/StackResume.h"
#include "stacking/SyntheticFlat.h"
#include "tests/fixtures/StarField.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/VectorLevels.h"
#include "tests/stacking/CombinationTestNode.h"

namespace {

// A plane with every pixel from `value(x, y)`.
template <class F> CImagePlane16 MakePlane(int width, int height, F value) {
    CImagePlane16 plane;
    plane.Allocate(CString("frame"), width, height);
    // Pixels are visited row by row from left to right, and callers rely on that: several pass a
    // generator that advances a hash on each call, so another order would give other planes from
    // the same seed.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.Row(y)[x] = uint16_t(value(x, y));
    return plane;
}

// A stacked channel read back from the image store.
struct SStackedChannel {
    // The size stays 0 x 0 and both vectors stay empty when the store does not hold both planes.
    // At and WeightAt do no bounds check, so a test asserts the size or stays within a size it
    // knows before it reads pixels.
    int width = 0, height = 0;
    float scaleX = 0.0f, scaleY = 0.0f;
    std::vector<float> stacked, weight;
    float At(int x, int y) const { return stacked[size_t(y) * size_t(width) + size_t(x)]; }
    float WeightAt(int x, int y) const { return weight[size_t(y) * size_t(width) + size_t(x)]; }
};

// Holds the frames of one test in three parallel vectors: nodes, records and level adjustments
// share one index, which is also the index a channel lists. A test that starts over with new
// frames must clear all three together, or records would point at nodes that are gone and levels
// would belong to other frames.
class CombinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store outlives a single test, so planes left by an earlier one are dropped first;
        // otherwise a channel name used again, such as "lum-1", could be answered with old pixels.
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString(m_folder.GetPath() + "cache"));
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the store has let go of its planes and of this
        // folder by the time the temporary folder goes.
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
        SetShowGradient(false);
    }

    // A frame record for a node whose channel 0 is `plane`, placed at `offset` and `rotation`.
    CCombinationTestNode& AddRawFrame(const CImagePlane16& plane, float exposure, int kind = 1,
                                      bool isCCD = false) {
        // The name takes the number of nodes present before this one is added: the first frame is
        // "frame0", the second "frame1". The progress test compares against these names.
        auto node = std::make_unique<CCombinationTestNode>(
            CString(FormatString("frame%d", int(m_nodes.size()))), isCCD);
        node->AddRawChannel(kind, plane, exposure);
        return AddNode(std::move(node), plane);
    }
    // Builds the record from `plane`, which need not be what the node hands out: a test can pair a
    // node without pixels with a record of normal size, so that the canvas is still computed. The
    // returned reference stays good as more frames are added, because the vector holds pointers to
    // the nodes.
    CCombinationTestNode& AddNode(std::unique_ptr<CCombinationTestNode> node, const CImagePlane16& plane) {
        SAlignFrameRecord record;
        record.node = node.get();
        record.width = plane.width;
        record.height = plane.height;
        record.scaleX = plane.scaleX;
        record.scaleY = plane.scaleY;
        // The centre is half the frame's size after scaling: a plane 20 pixels wide at scale 1 has
        // its centre at 10. Offset and rotation keep their defaults until a test sets them through
        // Record.
        record.centerX = float(plane.width) * plane.scaleX / 2.0f;
        record.centerY = float(plane.height) * plane.scaleY / 2.0f;
        record.aligned = true;
        CImageHistogram histogram;
        BuildHistogram(histogram, plane);
        // Peak and 25 % level come from the plane's own histogram, so a test controls the sky
        // background through the pixel values alone.
        record.histogramPeak = histogram.GetPeak();
        record.level25 = GetPercentileLevel(histogram, 0.25f);
        // Each record lives on the heap, so the pointers given to the canvas step and to the
        // stacking frames are not invalidated when the vector grows.
        m_records.push_back(std::make_unique<SAlignFrameRecord>(record));
        // One default entry per frame keeps the levels in step with the records and nodes.
        m_levels.emplace_back();
        m_nodes.push_back(std::move(node));
        return *m_nodes.back();
    }
    SAlignFrameRecord& Record(int index) { return *m_records[size_t(index)]; }

    // Built anew for each stack, so changes a test makes to a record or to its levels after adding
    // the frame take effect in the next call.
    std::vector<SStackingFrame> Frames() {
        std::vector<SStackingFrame> frames;
        for (size_t i = 0; i < m_records.size(); ++i)
            frames.push_back(SStackingFrame{m_records[i].get(), m_levels[i]});
        return frames;
    }
    // The indices are passed on unchecked, which lets a test list frames that do not exist, such
    // as 7 or -1.
    static SStackingChannel Channel(const char* name, int kind, std::vector<int> frames) {
        SStackingChannel channel;
        channel.name = CString(name);
        channel.kind = kind;
        for (int index : frames)
            channel.frames.Add(index);
        return channel;
    }

    // Canvas step then one channel, read back from the store.
    SStackedChannel Stack(const SStackingChannel& channel, const SStackOptions& options) {
        // The canvas is computed from every record, not just from the frames the channel lists.
        // Stacking frames {0, 1} and later {0, 1, 2} of the same four records therefore gives the
        // same canvas, which the tests of the kept sums need.
        std::vector<SAlignFrameRecord*> pointers;
        for (auto& record : m_records)
            pointers.push_back(record.get());
        // A fresh state for each call, so nothing but the image store and the process-wide
        // settings carries over from one stack to the next.
        m_state = SStackPassState();
        // An EXPECT rather than an ASSERT, because a fatal assertion returns without a value and
        // so cannot stand in a function that returns one.
        EXPECT_TRUE(ComputeCanvas(pointers, options.resolution, m_state, nullptr));
        StackChannel(Frames(), channel, options, m_state);
        // Checks the borrowing after every stack: each plane or weight plane a node lent must be
        // back, also for nodes the channel did not use or could not read.
        for (auto& node : m_nodes) {
            EXPECT_EQ(node->m_imagesLent, 0) << node->GetName().c_str() << " has a plane not given back";
            EXPECT_EQ(node->m_weightsLent, 0) << node->GetName().c_str() << " has weights not given back";
        }
        return ReadChannel(channel.name);
    }
    static SStackedChannel ReadChannel(const CString& name) {
        SStackedChannel result;
        CImagePlaneFloat stacked, weight;
        // Both planes are asked for before either result is looked at, so a channel with just one
        // of the two fails the comparison below instead of passing for a missing channel.
        const bool hasStacked = GetImageStore().LockPlane(FormatString("%s-Stacked", name), stacked);
        const bool hasWeight = GetImageStore().LockPlane(FormatString("%s-Weight", name), weight);
        EXPECT_EQ(hasStacked, hasWeight) << "the two planes of channel " << name.c_str() << " go together";
        if (hasStacked && hasWeight) {
            result.width = stacked.width;
            result.height = stacked.height;
            // The pixels are copied while the planes are locked, so the result can still be read
            // after a test empties the store or stacks the same channel again.
            result.stacked.assign(stacked.pixels, stacked.pixels + stacked.GetPixelCount());
            result.weight.assign(weight.pixels, weight.pixels + weight.GetPixelCount());
        }
        GetImageStore().UnlockPlane(stacked);
        GetImageStore().UnlockPlane(weight);
        return result;
    }

    CTempFolder m_folder{"combination"};
    std::vector<std::unique_ptr<CCombinationTestNode>> m_nodes;
    std::vector<std::unique_ptr<SAlignFrameRecord>> m_records;
    std::vector<SLevelAdjustments> m_levels;
    SStackPassState m_state;
};

// Values run from 12000 to 12699. A step in x adds 37 and a step in y adds 101 before the wrap at
// 700, so a shift by one pixel shows in the values: (0, 0) gives 12000, (1, 0) gives 12037 and (5,
// 7) gives 12000 + 892 % 700 = 12192.
uint16_t Pattern(int x, int y) {
    return uint16_t(12000 + (x * 37 + y * 101) % 700);
}

} // namespace

TEST_F(CombinationTest, SingleRawFrameIsTheFrameOverTheWordScale) {
    const CImagePlane16 plane = MakePlane(40, 30, Pattern);
    AddRawFrame(plane, 60);
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0}), SStackOptions());
    ASSERT_EQ(result.width, 40);
    ASSERT_EQ(result.height, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // Canvas pixel (x, y) is interpolated from the frame pixels (x, y) to (x + 1, y + 1).
            // The last column and the last row lack a neighbour, so they get no sample and stay at
            // value 0 and weight 0.
            const bool covered = x < 39 && y < 29;
            const float expected = covered ? float(Pattern(x, y)) / kWordScale : 0.0f;
            ASSERT_FLOAT_EQ(result.At(x, y), expected) << "stacked pixel (" << x << ", " << y << ")";
            // The weight of a single raw frame is its exposure, so 60 is expected exactly and no
            // tolerance is needed.
            ASSERT_EQ(result.WeightAt(x, y), covered ? 60.0f : 0.0f)
                << "weight at (" << x << ", " << y << ")";
        }
    // Outside the live mode the results reach the cache folder during the stack itself, so both
    // files must exist as soon as Stack returns.
    for (const char* suffix : {"-Stacked", "-Weight"}) {
        const CString path = GetImageStore().GetCacheFilePath(CString("lum-1") + suffix);
        EXPECT_TRUE(PathExists(path)) << "cache file " << path.c_str();
    }
}

TEST_F(CombinationTest, OddFrameSizeMakesTheCanvasOnePixelLarger) {
    // Odd sizes go up to the next even number, 41 x 31 to 42 x 32, while the 40 x 30 frame of the
    // test before keeps its size.
    AddRawFrame(MakePlane(41, 31, Pattern), 60);
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0}), SStackOptions());
    EXPECT_EQ(result.width, 42);
    EXPECT_EQ(result.height, 32);
}

TEST_F(CombinationTest, FramesAreWeightedByExposure) {
    // Just one pixel differs between the frames and the sky is 12000 in both, so both have the
    // same background and matching it leaves the values alone. What remains is the weighted mean.
    AddRawFrame(MakePlane(20, 16, [](int x, int y) { return x == 5 && y == 6 ? 20000 : 12000; }), 60);
    AddRawFrame(MakePlane(20, 16, [](int x, int y) { return x == 5 && y == 6 ? 30000 : 12000; }), 120);
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0, 1}), SStackOptions());
    // (60 * 20000 + 120 * 30000) / 180 = 26666.67 before the division by the word scale; an
    // unweighted mean would give 25000.
    const float expected = (60.0f * 20000.0f + 120.0f * 30000.0f) / (180.0f * kWordScale);
    EXPECT_NEAR(result.At(5, 6), expected, expected * 1e-6f);
    EXPECT_EQ(result.WeightAt(5, 6), 180.0f);
}

// Two frames of different sky levels on different channels: each channel's background comes out
// at the reference background (the darker sky) times the channel's level factor.
TEST_F(CombinationTest, BackgroundIsMatchedToTheReferenceAndLevelAdjustments) {
    const struct {
        float redAdjustment;
        // What the background is multiplied by for the given adjustment: 0 leaves it as it is,
        // 1000 raises it to one and a half times.
        float factor;
    } cases[] = {{0, 1.0f}, {1000, 1.5f}};
    for (const auto& c : cases) {
        m_nodes.clear();
        m_records.clear();
        m_levels.clear();
        // Levels on bin edges, so that each frame's histogram peak is its level.
        AddRawFrame(MakePlane(20, 16, [](int, int) { return 86 * 128; }), 30, channelLuminance);
        // This brighter frame is the only one in the stacked channel. The darker luminance frame
        // still sets the reference, because the canvas step looks at all records: 86 * 128 = 11008
        // against 110 * 128 = 14080.
        AddRawFrame(MakePlane(20, 16, [](int, int) { return 110 * 128; }), 30, channelRed);
        // Frame 1 is the red one, and its entry 1 is the level that acts on a red channel.
        m_levels[1].entries[1].value = c.redAdjustment;
        const SStackedChannel result = Stack(Channel("red-2", channelRed, {1}), SStackOptions());
        ASSERT_EQ(m_state.referenceBackground, 86.0f * 128.0f) << "the darker frame sets the reference";
        // With an adjustment of 1000 the background becomes 11008 * 1.5 = 16512 before the
        // division by the word scale. The frame's own level of 14080 no longer appears in the
        // result.
        const float expected = m_state.referenceBackground * c.factor / kWordScale;
        EXPECT_NEAR(result.At(3, 3), expected, 1e-6f) << "red adjustment " << c.redAdjustment;
    }
}

// The first frame of the list is interpolated and later ones are dropped, by position in the list
// and not by what is included. If an excluded first frame gave up its place, the second would be
// interpolated, would weigh 10 instead of 40 at (10, 10), and would leave column 39 empty.
TEST_F(CombinationTest, DrizzleDoublesTheCanvasAndDropsOnlyLaterFrames) {
    const struct {
        const char* what;
        bool firstIncluded;
        // A dropped frame adds its weight once per drop. At resolution 2 the 16 drops of a frame
        // pixel spread over 2 x 2 canvas pixels, 4 on each, so an exposure of 10 adds 40. With the
        // interpolated frame of 60 that makes 100.
        float interiorWeight;
        // Interpolation has no right neighbour for canvas column 39 and adds nothing there, so
        // just the drops of the second frame count.
        float rightEdgeWeight;
    } cases[] = {
        {"first frame interpolated, second dropped", true, 60.0f + 4 * 10.0f, 4 * 10.0f},
        {"excluded first frame keeps its place", false, 4 * 10.0f, 4 * 10.0f},
    };
    for (const auto& c : cases) {
        m_nodes.clear();
        m_records.clear();
        m_levels.clear();
        // Both cases use the channel name "lum-1", so the planes of the first are dropped before
        // the second runs.
        GetImageStore().FreeAll();
        AddRawFrame(MakePlane(20, 16, Pattern), 60);
        AddRawFrame(MakePlane(20, 16, Pattern), 10);
        Record(0).include = c.firstIncluded;
        SStackOptions options;
        options.useDrizzle = true;
        options.resolution = 2.0f;
        const SStackedChannel result = Stack(Channel("lum-1", 1, {0, 1}), options);
        ASSERT_EQ(result.width, 40) << c.what;
        ASSERT_EQ(result.height, 32) << c.what;
        EXPECT_EQ(result.WeightAt(10, 10), c.interiorWeight) << c.what;
        EXPECT_EQ(result.WeightAt(39, 10), c.rightEdgeWeight) << c.what;
        // Canvas pixel (39, 10) lies inside frame pixel (19, 5), since 39 / 2 and 10 / 2 round
        // down to 19 and 5. Drops alone reach it, so it holds that pixel's value without any
        // mixing.
        EXPECT_FLOAT_EQ(result.At(39, 10), float(Pattern(19, 5)) / kWordScale) << c.what;
        CImagePlaneFloat plane;
        ASSERT_TRUE(GetImageStore().LockPlane(CString("lum-1-Stacked"), plane));
        GetImageStore().UnlockPlane(plane);
    }
}

// A child stack's weight plane weights each sample, and its zeros mark pixels without data.
TEST_F(CombinationTest, ChildStackWeightsAndZeroSamples) {
    // One sample, at (7, 7), is 0 and stands for a pixel without data.
    const CImagePlane16 plane =
        MakePlane(20, 16, [](int x, int y) { return x == 7 && y == 7 ? 0 : Pattern(x, y); });
    CImagePlaneFloat weights;
    weights.Allocate(CString("w"), 20, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
            weights.Row(y)[x] = float(5 + x);
    auto node = std::make_unique<CCombinationTestNode>(CString("child"));
    node->AddStackChannel(1, plane, weights);
    AddNode(std::move(node), plane);
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0}), SStackOptions());
    // Stops short of the last row and column, which get no sample.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 19; ++x) {
            // A canvas pixel is given up as soon as one of the four frame pixels it reads is 0,
            // even though the frame is not shifted and that neighbour would carry no share. The
            // zero at (7, 7) therefore clears (6, 6), (7, 6), (6, 7) and (7, 7).
            const bool touchesZero = (x == 7 || x == 6) && (y == 7 || y == 6);
            ASSERT_EQ(result.WeightAt(x, y), touchesZero ? 0.0f : float(5 + x))
                << "weight at (" << x << ", " << y << ")";
            if (!touchesZero) {
                ASSERT_FLOAT_EQ(result.At(x, y), float(Pattern(x, y)) / kWordScale)
                    << "pixel (" << x << ", " << y << ")";
            }
        }
}

TEST_F(CombinationTest, HotPixelsAreRemovedFromCCDFramesOnly) {
    // The sky needs some noise, because a pixel surrounded by equal neighbours does not count as
    // hot. Around (9, 8) the neighbours average 12009 with a mean deviation of 5, and (40000 -
    // 12009) / 5 is far above the limit of 3.
    auto noisy = [](int x, int y) { return x == 9 && y == 8 ? 40000 : 12000 + (x * 7 + y * 3) % 20; };
    for (bool isCCD : {true, false}) {
        m_nodes.clear();
        m_records.clear();
        m_levels.clear();
        AddRawFrame(MakePlane(20, 16, noisy), 30, 1, isCCD);
        const SStackedChannel result = Stack(Channel("lum-1", 1, {0}), SStackOptions());
        // Scaled back to the units of the frame's samples, so the limits below can be read against
        // 12000 and 40000.
        const float value = result.At(9, 8) * kWordScale;
        if (isCCD)
            EXPECT_LT(value, 12100.0f) << "the hot pixel of a CCD frame is replaced by its neighbours' mean";
        else
            EXPECT_NEAR(value, 40000.0f, 1.0f) << "a one-shot colour frame keeps it";
    }
}

TEST(RemoveHotPixels, ReplacesInteriorSpikesByTheNeighbourMean) {
    CImagePlane16 plane = MakePlane(8, 6, [](int x, int y) { return 1000 + (x * 7 + y * 13) % 20; });
    // A scale other than 1 shows that the filter carries the plane's scale over to its result.
    plane.scaleX = 2.0f;
    plane.Row(0)[3] = 9000; // border: kept
    plane.Row(3)[4] = 9000; // interior spike
    const CImagePlane16 cleaned = RemoveHotPixels(plane);
    ASSERT_EQ(cleaned.width, 8);
    EXPECT_EQ(cleaned.scaleX, 2.0f);
    EXPECT_EQ(cleaned.Row(0)[3], 9000) << "border pixels are copied";
    // The mean is taken from the unfiltered plane and rounded down, as the filter does. Here the
    // neighbours of (4, 3) add up to 8056, so the spike becomes 1007.
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) sum += plane.Row(3 + dy)[4 + dx];
    EXPECT_EQ(cleaned.Row(3)[4], sum / 8) << "the spike at (4, 3)";
    // Pixels beside the spike must stay although the spike is one of their neighbours. It pulls up
    // the deviation along with the mean: for (3, 3) the mean is 2006 and the deviation 1747, so
    // 1006 / 1747 is 0 and the pixel is kept.
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 7; ++x)
            if (x != 4 || y != 3) {
                EXPECT_EQ(cleaned.Row(y)[x], plane.Row(y)[x]) << "noise at (" << x << ", " << y << ")";
            }
    EXPECT_EQ(plane.Row(3)[4], 9000) << "the source is not changed";

    // All eight neighbours are 500, so their mean deviation is 0 and the rule keeps even a value
    // of 60000.
    const CImagePlane16 flat = MakePlane(5, 5, [](int x, int y) { return x == 2 && y == 2 ? 60000 : 500; });
    EXPECT_EQ(RemoveHotPixels(flat).Row(2)[2], 60000) << "equal neighbours never make a pixel hot";
    EXPECT_TRUE(RemoveHotPixels(CImagePlane16()).IsEmpty());
}

// The written rule for the pixel at (x, y), with the integer divisions.
int HotPixelRuleAt(const CImagePlane16& plane, int x, int y) {
    // Compares the pixel's distance from the mean of its eight neighbours with their mean
    // deviation from that mean. With a mean of 1007 and a deviation of 5, a value of 1021 is kept
    // because 14 / 5 is 2, while 1022 is replaced because 15 / 5 is 3.
    const int p = plane.Row(y)[x];
    // The border lacks neighbours and is returned unchanged, before anything outside the plane is
    // read. In a plane one column wide or two rows high every pixel is border.
    if (x == 0 || y == 0 || x == plane.width - 1 || y == plane.height - 1) return p;
    int n[8], k = 0, sum = 0, spread = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) n[k++] = plane.Row(y + dy)[x + dx];
    for (int v : n)
        sum += v;
    const int m = sum / 8;
    for (int v : n)
        spread += std::abs(v - m);
    const int d = spread / 8;
    // The test for d >= 1 must come first, since it keeps the division from running with 0. Both
    // divisions drop the fraction, and a kernel that rounds would differ at the limit.
    return d >= 1 && std::abs(p - m) / d >= 3 ? m : p;
}

// The written rule, pixel by pixel, against the filter on planes whose values reach both ends of
// the 16-bit range, in every vector build of the row kernel; a reused output buffer gives the same.
using RemoveHotPixelsLevels = CVectorLevelTest;

TEST_P(RemoveHotPixelsLevels, EqualsTheWrittenRuleEverywhere) {
    struct SCase {
        const char* name;
        int width, height;
        int base, noise; // samples base + (hash % noise), clamped to 0..65535
        int spikeEvery;  // every n-th pixel a spike of 65535 or 0
    };
    // The noise of 1 in the flat case makes each sample that is no spike exactly 1000, so many
    // neighbourhoods have deviation 0. A spike interval of 1000000 is beyond any index sum in a
    // 203 x 23 plane, so only the corner (0, 0) remains a spike, and it is border.
    const SCase cases[] = {
        {"dark noisy sky", 67, 41, 200, 90, 7},
        {"bright sky near saturation", 64, 33, 65400, 200, 11},
        {"flat with spikes", 31, 17, 1000, 1, 5},
        {"wide noise", 40, 40, 0, 65536, 3},
        {"one column", 1, 9, 500, 50, 2},
        {"two rows", 9, 2, 500, 50, 2},
        // Neighbourhoods whose deviations above the mean pass 65535 in most blocks.
        {"full-range noise, wide rows", 203, 23, 0, 65536, 1000000},
        {"bright spikes on a dark sky, wide rows", 130, 19, 100, 40, 2},
        {"sky with every 13th pixel hot", 97, 31, 3000, 300, 13},
    };
    // Kept across the cases, whose sizes shrink and grow again, so the filter must give the buffer
    // the right size each time and leave no pixel of the plane before.
    CImagePlane16 reused;
    for (const SCase& c : cases) {
        // Starts again in each case, so a case has the same pixels whatever comes before it in the
        // list.
        uint32_t hash = 12345;
        const CImagePlane16 plane = MakePlane(c.width, c.height, [&](int x, int y) {
            // Advanced for spikes too, and before the choice, so the sequence does not depend on
            // where they fall. The samples take higher bits of the state, because the low bits of
            // such a generator repeat after a short period.
            hash = hash * 1103515245u + 12345u;
            if ((x * 31 + y * 17) % c.spikeEvery == 0) return (hash >> 20) % 2 ? 65535 : 0;
            // The clamp matters for the bright sky, where 65400 plus up to 199 passes 65535.
            // Without it the conversion to 16 bits would wrap bright samples round to nearly black
            // ones.
            return std::clamp(c.base + int((hash >> 8) % uint32_t(c.noise)), 0, 65535);
        });
        const CImagePlane16 cleaned = RemoveHotPixels(plane);
        RemoveHotPixels(plane, reused);
        ASSERT_EQ(cleaned.width, c.width) << c.name;
        ASSERT_EQ(reused.height, c.height) << c.name;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int expected = HotPixelRuleAt(plane, x, y);
                ASSERT_EQ(cleaned.Row(y)[x], expected) << c.name << ": pixel (" << x << ", " << y << ")";
                ASSERT_EQ(reused.Row(y)[x], expected)
                    << c.name << ", reused buffer: pixel (" << x << ", " << y << ")";
            }
    }
}

// The row kernel writes whole registers from where the output row is aligned and ends with a
// block that overlaps the one before it: at every position of the output row in memory and for
// widths around the register widths, each pixel follows the rule and nothing outside the row is
// written.
TEST_P(RemoveHotPixelsLevels, RowsAtEveryOutputAlignmentFollowTheRule) {
    constexpr uint16_t kGuard = 0xBEEF;
    // 32 samples of two bytes are 64 bytes, the width of an AVX-512 register, so the offsets 0 to
    // 31 put the row at each sample position such a register can start from.
    constexpr int kMaxOffset = 32;
    // The two border pixels are copied, so the kernel's real work is width - 2: 18, 34 and 66
    // leave 16, 32 and 64 pixels, and their neighbours in the list leave one less or one more.
    // Width 2 has no interior at all and width 3 has a single pixel.
    for (int width : {2, 3, 9, 17, 18, 19, 33, 34, 35, 36, 49, 65, 66, 67, 98, 131}) {
        uint32_t hash = uint32_t(width) * 2654435761u;
        const CImagePlane16 plane = MakePlane(width, 3, [&](int x, int y) {
            hash = hash * 1103515245u + 12345u;
            if ((x * 7 + y) % 5 == 0) return (hash >> 20) % 2 ? 65535 : 0;
            return 900 + int((hash >> 8) % 300u);
        });
        // Room for a guard before the row, the largest offset, the row and a guard after it. With
        // width 2 and offset 31 the row starts at index 32 and the guard behind it is index 34 of
        // 36.
        std::vector<uint16_t> buffer(size_t(width + kMaxOffset + 2));
        for (int offset = 0; offset < kMaxOffset; ++offset) {
            // Filled again for each offset, since output left by the run before could hide a pixel
            // that was not written or a write outside the row.
            std::fill(buffer.begin(), buffer.end(), kGuard);
            uint16_t* out = buffer.data() + 1 + offset;
            // The kernel gets the rows above, at and below the output row. That is why the plane
            // has three rows and the rule is asked for y = 1.
            RemoveHotPixelsRow(plane.Row(0), plane.Row(1), plane.Row(2), out, width);
            ASSERT_EQ(out[-1], kGuard)
                << "width " << width << ", offset " << offset << ": written before the row";
            ASSERT_EQ(out[width], kGuard)
                << "width " << width << ", offset " << offset << ": written past the row";
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(out[x], HotPixelRuleAt(plane, x, 1))
                    << "width " << width << ", output offset " << offset << ": pixel (" << x << ", 1)";
        }
    }
}

INSTANTIATE_FOR_VECTOR_LEVELS(RemoveHotPixelsLevels);

// The bilinear kernel in every vector build against the portable build, bit for bit: shifts,
// rotations in every quadrant, scales 1, 2 and 0.5, frames smaller and larger than the canvas,
// widths that do not fill a register, child-stack weights with pixels without data, planes that
// hold only some rows of the frame or of the canvas, and unusual values (a brightening factor,
// a weight or position that is not a number).
using BilinearLevels = CVectorLevelTest;

TEST_P(BilinearLevels, MatchesThePortableBuildBitForBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // First row and number of rows: {40, 60} holds rows 40 to 99, and {150, 7} reaches the last
    // row of a frame 157 rows high.
    struct SRows {
        int first = 0, count = -1; // -1: all rows
    };
    struct SCase {
        const char* name;
        int frameWidth, frameHeight, canvasWidth, canvasHeight;
        SFramePlacement placement; // position x, y, rotation, scale x, y, brightness factor
        bool pixelWeights = false;
        SRows frameRows = {}, canvasRows = {}; // the rows of the frame and of the canvas the planes hold
        float rawWeight = 60.0f;
        // False for the position that is not a number, where the canvas must come out unchanged.
        // Without this flag such a case could not be told from one that was set up wrongly and
        // compares nothing.
        bool lands = true; // some canvas pixel receives a sample
    };
    const SCase cases[] = {
        {"shift only, odd sizes", 203, 157, 204, 158, {101.87f, 78.19f, 0, 1, 1, 0.98f}},
        {"small rotation", 203, 157, 210, 170, {105.3f, 85.7f, 0.004f, 1, 1, 0.98f}},
        {"rotation 0.3", 203, 157, 260, 230, {130.1f, 115.2f, 0.3f, 1, 1, 1}},
        {"quarter turn", 203, 157, 170, 215, {85.2f, 107.6f, 1.5707964f, 1, 1, 1.1f}},
        {"nearly half a turn", 203, 157, 215, 170, {107.4f, 84.9f, 3.1f, 1, 1, 0.9f}},
        {"rotation -2.2", 203, 157, 260, 260, {130.6f, 129.8f, -2.2f, 1, 1, 1}},
        {"scale 2", 203, 157, 410, 318, {205.4f, 158.9f, 0.01f, 2, 2, 0.97f}},
        {"scale 0.5", 203, 157, 110, 85, {51.3f, 39.1f, 0.02f, 0.5f, 0.5f, 1}},
        // Runs of samples as long as a register of the AVX2 and of the AVX-512 build reads at once.
        {"scale 0.47", 203, 157, 100, 80, {47.7f, 36.9f, 0, 0.47f, 0.47f, 1}},
        {"scale 0.44", 203, 157, 95, 75, {44.6f, 34.55f, 0, 0.44f, 0.44f, 1}},
        {"scales 2 and 1", 203, 157, 410, 160, {205.1f, 79.3f, 0, 2, 1, 1}},
        {"small frame partly off the canvas", 61, 45, 300, 120, {20.5f, 30.2f, 0.1f, 1, 1, 0.95f}},
        {"frame larger than the canvas", 203, 157, 64, 50, {40.2f, 20.7f, 0.05f, 1, 1, 1}},
        {"canvas narrower than a register", 203, 157, 7, 60, {3.3f, 30.1f, 0.01f, 1, 1, 1}},
        {"canvas of 17 columns", 203, 157, 17, 60, {8.6f, 30.1f, -0.01f, 1, 1, 1}},
        {"frame five pixels wide", 5, 157, 40, 170, {20.2f, 85.3f, 0.01f, 1, 1, 1}},
        {"frame two rows high", 203, 2, 210, 10, {105.0f, 5.0f, 0, 1, 1, 1}},
        {"child weights", 203, 157, 230, 200, {115.3f, 100.1f, 0.2f, 1, 1, 0.98f}, true},
        {"child weights, shift only", 203, 157, 204, 158, {101.6f, 78.4f, 0, 1, 1, 1.02f}, true},
        {"frame rows 40 to 99", 203, 157, 210, 170, {105.3f, 85.7f, 0.05f, 1, 1, 1}, false, {40, 60}},
        {"frame rows 40 to 99, child", 203, 157, 210, 170, {105.3f, 85.7f, -0.05f, 1, 1, 1}, true, {40, 60}},
        {"last frame rows", 203, 157, 210, 170, {105.3f, 85.7f, 0, 1, 1, 1}, false, {150, 7}},
        {"canvas rows 30 to 79", 203, 157, 210, 170, {105.3f, 85.7f, 0.03f, 1, 1, 1}, false, {}, {30, 50}},
        {"brightening factor", 203, 157, 210, 170, {105.3f, 85.7f, 0.004f, 1, 1, 1.4f}},
        {"weight NaN", 203, 157, 210, 170, {105.3f, 85.7f, 0.004f, 1, 1, 1}, false, {}, {}, nan},
        {"position NaN", 203, 157, 210, 170, {nan, 85.7f, 0.004f, 1, 1, 1}, false, {}, {}, 60, false},
    };
    for (const SCase& c : cases) {
        // Starts again in each case; the frame and then the child weights draw from this one
        // sequence, so the data depends on the case alone.
        uint32_t hash = 2024;
        auto next = [&] { return hash = hash * 1103515245u + 12345u; };
        // Every 23rd sample is 0: a pixel without data in a child stack.
        CImagePlane16 frame = MakePlane(c.frameWidth, c.frameHeight, [&](int x, int y) {
            return (x * 7 + y * 3) % 23 == 0 ? 0u : (next() >> 12) % 65536u;
        });
        CImagePlaneFloat weightPlane;
        if (c.pixelWeights) {
            weightPlane.Allocate(CString("w"), c.frameWidth, c.frameHeight);
            // Mixes weights that are not a number (indices 5, 102 and so on), weights of 0 (0, 31,
            // 62 and so on) and whole numbers from 1 to 50. The first test wins where both apply.
            for (int64_t i = 0; i < weightPlane.GetPixelCount(); ++i)
                weightPlane.pixels[i] = i % 97 == 5 ? nan : i % 31 == 0 ? 0.0f : float(1 + next() % 50);
        } else {
            // A raw frame has a weight plane of a single pixel, which counts for the whole frame.
            weightPlane.Allocate(CString("w"), 1, 1);
            weightPlane.pixels[0] = c.rawWeight;
        }
        // Rows the plane handed to the kernel starts with and holds; without a band they are the
        // whole frame.
        const int firstRow = c.frameRows.count < 0 ? 0 : c.frameRows.first;
        const int rows = c.frameRows.count < 0 ? c.frameHeight : c.frameRows.count;
        TPlaneView<uint16_t> heldFrame(frame.Row(firstRow), c.frameWidth, rows);
        // Child weights have to start at the same frame row as the pixels, or each sample would
        // get the weight of another row. The single raw weight has no rows to skip.
        TPlaneView<float> heldWeights(c.pixelWeights ? weightPlane.Row(firstRow) : weightPlane.pixels,
                                      c.pixelWeights ? c.frameWidth : 1, c.pixelWeights ? rows : 1);
        // Tells the kernel where the held rows lie in the frame: for rows 40 to 99 it gets the
        // first row 40 and the full height 157. The full height is needed because the placement
        // refers to the whole frame, not to the part held.
        const SFrameRows frameRows =
            c.frameRows.count < 0 ? SFrameRows() : SFrameRows{firstRow, c.frameHeight};
        const int canvasRows = c.canvasRows.count < 0 ? c.canvasHeight : c.canvasRows.count;
        // The same for the canvas: planes of 50 rows that begin at canvas row 30, in a canvas 170
        // rows high.
        const SCanvasRows canvasBand =
            c.canvasRows.count < 0 ? SCanvasRows() : SCanvasRows{c.canvasRows.first, c.canvasHeight};

        // The canvas already holds sums of earlier frames (and some -0, which adding +0 makes +0).
        auto initialWeight = [](uint32_t state) { return state % 5 == 0 ? -0.0f : float(state % 1000); };
        auto run = [&](CImagePlaneFloat& sums, CImagePlaneFloat& weights) {
            // The check below replays this sequence to find each pixel's starting weight, so seed,
            // step and pixel order must stay the same in both places.
            uint32_t start = 7;
            sums.Allocate(CString("s"), c.canvasWidth, canvasRows);
            weights.Allocate(CString("w"), c.canvasWidth, canvasRows);
            for (int64_t i = 0; i < sums.GetPixelCount(); ++i) {
                start = start * 1103515245u + 12345u;
                // A kernel that adds a masked +0 to pixels without a sample, instead of leaving
                // them alone, turns -0 into +0, and the comparison of bits catches it.
                sums.pixels[i] = start % 3 == 0 ? -0.0f : float(start >> 16);
                weights.pixels[i] = initialWeight(start);
            }
            StackFrameBilinear(sums, weights, heldFrame.Plane(), heldWeights.Plane(), c.placement, canvasBand,
                               frameRows);
        };
        CImagePlaneFloat expectedSums, expectedWeights, sums, weights;
        // Lowers the limit to the portable build for the reference run and keeps the limit that
        // was in force for this test.
        const VectorLevel level = SetVectorLevelLimit(vectorBaseline);
        run(expectedSums, expectedWeights);
        // Has to come before the second run; otherwise both runs would use the portable build and
        // agree without testing anything.
        SetVectorLevelLimit(level);
        run(sums, weights);

        int64_t covered = 0;
        uint32_t start = 7;
        for (int y = 0; y < canvasRows; ++y)
            for (int x = 0; x < c.canvasWidth; ++x) {
                start = start * 1103515245u + 12345u;
                const float expectedSum = expectedSums.Row(y)[x], sum = sums.Row(y)[x];
                const float expectedWeight = expectedWeights.Row(y)[x], weight = weights.Row(y)[x];
                // Compares bits, because comparing values would take -0 for +0 and would reject
                // two equal results that are not a number.
                ASSERT_EQ(std::bit_cast<uint32_t>(sum), std::bit_cast<uint32_t>(expectedSum))
                    << c.name << ": sum at canvas pixel (" << x << ", " << y << ") is " << sum
                    << ", the portable build gives " << expectedSum;
                ASSERT_EQ(std::bit_cast<uint32_t>(weight), std::bit_cast<uint32_t>(expectedWeight))
                    << c.name << ": weight at canvas pixel (" << x << ", " << y << ") is " << weight
                    << ", the portable build gives " << expectedWeight;
                // Counts pixels whose weight changed. Here -0 and +0 are equal, so a mere change
                // of sign is no sample, while a weight that became not a number differs from any
                // start and is counted.
                covered += weight != initialWeight(start);
            }
        if (c.lands)
            EXPECT_GT(covered, 0) << c.name
                                  << ": no canvas pixel received a sample, so the case compares nothing";
        else
            EXPECT_EQ(covered, 0) << c.name << ": canvas pixels received samples";
    }
}

INSTANTIATE_FOR_VECTOR_LEVELS(BilinearLevels);

// The drop kernel against the rule written out drop by drop on one thread (each frame pixel
// whose drops all land on the canvas adds v' w and w at each of its 16 drops, in order), bit for
// bit, on one thread and on several: rotations, scales, drop sizes, child-stack weights and
// planes holding a band of the canvas rows.
TEST(CombinationDrops, EqualTheRuleWrittenDropByDrop) {
    struct SCase {
        const char* name;
        int canvasWidth, canvasHeight;
        // The centre of the frame lands at the position: with scale 3, position 300.5 and a frame
        // 200 pixels wide, the first column starts at 300.5 - 3 * 100 = 0.5.
        SFramePlacement placement;
        float dropSize;
        bool pixelWeights;
        SCanvasRows rows; // canvasHeight -1: the planes hold the whole canvas
    };
    const SCase cases[] = {
        {"scale 2, small rotation", 420, 330, {211.3f, 164.7f, 0.004f, 2, 2, 0.97f}, 1, false, {}},
        {"scale 2, rotation 0.7", 430, 430, {215.2f, 214.6f, 0.7f, 2, 2, 1}, 1, false, {}},
        {"scale 2, rotation -2.5", 430, 430, {215.2f, 214.6f, -2.5f, 2, 2, 1.2f}, 1, false, {}},
        {"scale 1, drop 0.6", 220, 170, {105.1f, 80.4f, 0.1f, 1, 1, 1}, 0.6f, false, {}},
        {"scale 3, shift only", 620, 470, {300.5f, 230.2f, 0, 3, 3, 1}, 1, false, {}},
        {"child weights", 420, 330, {211.3f, 164.7f, 0.2f, 2, 2, 0.98f}, 1, true, {}},
        {"canvas rows 100 to 199", 420, 100, {211.3f, 164.7f, 0.05f, 2, 2, 1}, 1, false, {100, 330}},
    };
    const int width = 200, height = 150;
    // Neighbouring samples differ by 977 along a row and by 131 down a column, apart from the wrap
    // at 65536, so a sample taken from the wrong place changes the sums.
    CImagePlane16 frame = MakePlane(width, height, [](int x, int y) { return (x * 977 + y * 131) % 65536; });
    CImagePlaneFloat childWeights, rawWeight;
    childWeights.Allocate(CString("w"), width, height);
    for (int64_t i = 0; i < childWeights.GetPixelCount(); ++i)
        childWeights.pixels[i] = float(1 + i % 13);
    rawWeight.Allocate(CString("w"), 1, 1);
    rawWeight.pixels[0] = 30.0f;
    // Remembered because the loop below changes the thread count for the whole process; it is set
    // back at the end of the test.
    const int maxThreads = omp_get_max_threads();
    for (const SCase& c : cases) {
        const CImagePlaneFloat& weights = c.pixelWeights ? childWeights : rawWeight;
        // The case's own height is that of the planes. For a band, the limits for a frame pixel
        // follow the full canvas height of 330, while the planes hold 100 rows from row 100 on, so
        // canvas row 150 is plane row 50.
        const int canvasHeight = c.rows.canvasHeight < 0 ? c.canvasHeight : c.rows.canvasHeight;
        const int planeTop = c.rows.canvasHeight < 0 ? 0 : c.rows.firstRow;
        auto fresh = [&](CImagePlaneFloat& plane) {
            plane.Allocate(CString("p"), c.canvasWidth, c.canvasHeight);
            // Starting from 0 to 6 instead of zeros shows that the kernel adds to what is there
            // and does not overwrite it.
            for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
                plane.pixels[i] = float(i % 7);
        };
        CImagePlaneFloat expectedSums, expectedWeights;
        fresh(expectedSums);
        fresh(expectedWeights);
        {
            const double cosT = std::cos(double(c.placement.rotation)),
                         sinT = std::sin(double(c.placement.rotation));
            // One pixel to the right in the frame moves (axXx, axXy) on the canvas and one row
            // down moves (axYx, axYy). Without rotation at scale 2 these are (2, 0) and (0, 2).
            const double axXx = c.placement.scaleX * cosT, axXy = c.placement.scaleX * sinT;
            const double axYx = -c.placement.scaleY * sinT, axYy = c.placement.scaleY * cosT;
            // The lowest and highest offset start at 0 because the first drop sits on the pixel's
            // own corner; rotation can send the others to either side of it.
            double dropX[16], dropY[16], loX = 0, loY = 0, hiX = 0, hiY = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    const int k = a * 4 + b;
                    // The drops form a 4 x 4 grid at quarter steps of the drop size. At scale 3
                    // without rotation they sit at 0, 0.75, 1.5 and 2.25, so the highest offset is
                    // 2.25 and not 3.
                    dropX[k] = a * (double(c.dropSize) * axXx) / 4.0 + b * (double(c.dropSize) * axYx) / 4.0;
                    dropY[k] = a * (double(c.dropSize) * axXy) / 4.0 + b * (double(c.dropSize) * axYy) / 4.0;
                    loX = std::min(loX, dropX[k]);
                    loY = std::min(loY, dropY[k]);
                    hiX = std::max(hiX, dropX[k]);
                    hiY = std::max(hiY, dropY[k]);
                }
            // The factor stretches the distance from the word scale, not the value itself: a
            // sample at the word scale stays there for any factor, and with a factor of 0.5 a
            // sample of 0 rises to half the scale.
            const float factor = c.placement.valueFactor, offset = kWordScale - factor * kWordScale;
            for (int j = 0; j < height; ++j) {
                const double fy = double(j) - height / 2.0;
                double qx = -width / 2.0 * axXx + fy * axYx + c.placement.positionX;
                double qy = -width / 2.0 * axXy + fy * axYy + c.placement.positionY;
                // The position grows by repeated addition. Multiplying the step by i rounds
                // differently and could put a drop that lies at a cell edge into the next cell,
                // which would break the comparison of bits.
                for (int i = 0; i < width; ++i, qx += axXx, qy += axXy) {
                    // A frame pixel counts only if all its drops lie on the full canvas; if one
                    // would fall outside, none of the 16 is added. Written as a negated condition,
                    // it also skips positions that are not a number.
                    if (!(qx >= -loX && qx < c.canvasWidth - hiX && qy >= -loY && qy < canvasHeight - hiY))
                        continue;
                    const float w = c.pixelWeights ? childWeights.Row(j)[i] : rawWeight.pixels[0];
                    const float contribution = (factor * float(frame.Row(j)[i]) + offset) * w;
                    for (int k = 0; k < 16; ++k) {
                        // The conversion to int rounds towards zero, which is down here because
                        // the check above keeps the drops from being negative. A pixel at column
                        // 0.5 with scale 3 has its drops at 0.5, 1.25, 2 and 2.75, so in columns
                        // 0, 1, 2 and 2.
                        const int dy = int(qy + dropY[k]) - planeTop, dx = int(qx + dropX[k]);
                        // Leaves out single drops that are on the canvas but outside the band:
                        // with planes from row 100 on, a drop at row 99.5 gives dy = -1. The
                        // pixel's other drops still count, unlike at the canvas edge.
                        if (dy < 0 || dy >= c.canvasHeight || dx < 0 || dx >= c.canvasWidth) continue;
                        // Sixteen separate additions, not one of a multiple: float sums round
                        // after each step, so their number and order are part of the result the
                        // kernel must match.
                        expectedSums.Row(dy)[dx] += contribution;
                        expectedWeights.Row(dy)[dx] += w;
                    }
                }
            }
        }
        // One thread checks the kernel against the rule, and five check that dividing the work
        // does not change the order in which a canvas pixel receives its drops.
        for (const int threads : {1, 5}) {
            omp_set_num_threads(threads);
            CImagePlaneFloat sums, weightSums;
            fresh(sums);
            fresh(weightSums);
            StackFrameDrizzle(sums, weightSums, frame, weights, c.placement, c.dropSize, c.rows);
            int64_t changed = 0;
            for (int y = 0; y < c.canvasHeight; ++y)
                for (int x = 0; x < c.canvasWidth; ++x) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(sums.Row(y)[x]),
                              std::bit_cast<uint32_t>(expectedSums.Row(y)[x]))
                        << c.name << ", " << threads << " threads: sum at canvas pixel (" << x << ", " << y
                        << ") is " << sums.Row(y)[x] << ", drop by drop gives " << expectedSums.Row(y)[x];
                    ASSERT_EQ(std::bit_cast<uint32_t>(weightSums.Row(y)[x]),
                              std::bit_cast<uint32_t>(expectedWeights.Row(y)[x]))
                        << c.name << ", " << threads << " threads: weight at canvas pixel (" << x << ", " << y
                        << ") is " << weightSums.Row(y)[x] << ", drop by drop gives "
                        << expectedWeights.Row(y)[x];
                    // Works out the starting value that fresh() gave this pixel, from its index y
                    // * width + x, and counts the pixels that moved away from it.
                    changed += weightSums.Row(y)[x] != float((int64_t(y) * c.canvasWidth + x) % 7);
                }
            EXPECT_GT(changed, 1000)
                << c.name << ": the frame must land on the canvas for the comparison to mean anything";
        }
    }
    omp_set_num_threads(maxThreads);
}

TEST_F(CombinationTest, UnusableFramesAreSkippedAndEveryPlaneIsGivenBack) {
    const CImagePlane16 plane = MakePlane(20, 16, Pattern);
    auto node = std::make_unique<CCombinationTestNode>(CString("weights 3 x 3"));
    // Weights of 3 x 3 fit neither form the other tests use, a single pixel for the whole frame or
    // one weight per frame pixel of 20 x 16.
    node->AddChannelWithWeights(1, plane, 3, 3);
    AddNode(std::move(node), plane);
    auto empty = std::make_unique<CCombinationTestNode>(CString("no pixels"));
    empty->AddRawChannel(1, CImagePlane16(), 30);
    // The record is made from the full plane, so this frame looks normal to the canvas step and
    // turns out empty when its pixels are fetched.
    AddNode(std::move(empty), plane);
    AddRawFrame(plane, 30, channelRed); // another channel kind
    // Three frames exist, so 7 and -1 point outside the list and must be passed over as well. With
    // no usable frame the channel still gets planes of canvas size, with weight 0 throughout.
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0, 1, 2, 7, -1}), SStackOptions());
    ASSERT_EQ(result.width, 20);
    for (size_t i = 0; i < result.weight.size(); ++i)
        ASSERT_EQ(result.weight[i], 0.0f) << "no frame may add to canvas pixel " << i;
    EXPECT_EQ(m_nodes[2]->m_imageRequests, 0) << "a frame without a channel of this kind is not asked";
}

TEST_F(CombinationTest, FilterKindAppliesToLuminanceChannels) {
    AddRawFrame(MakePlane(20, 16, Pattern), 30, channelLuminance);
    SStackOptions options;
    // The frame has a luminance channel and no red one. It can enter the red stack only because
    // the options name red as the filter.
    options.filter = channelRed;
    const SStackedChannel result = Stack(Channel("red-2", channelRed, {0}), options);
    EXPECT_EQ(result.WeightAt(2, 2), 30.0f) << "a luminance channel counts as the stack's filter kind";
}

TEST_F(CombinationTest, StackingStepSkipsCancelsAndStamps) {
    AddRawFrame(MakePlane(20, 16, Pattern), 30, channelRed);
    AddRawFrame(MakePlane(20, 16, Pattern), 30, channelGreen);
    std::vector<SAlignFrameRecord*> pointers{&Record(0), &Record(1)};
    const std::vector<SStackingChannel> channels{Channel("s-2", channelRed, {0}),
                                                 Channel("s-3", channelGreen, {1})};
    // Uses a state of its own that lasts through the three calls below, because the stamps in it
    // decide whether the step has work to do; Stack would reset it.
    SStackPassState state;
    ASSERT_TRUE(ComputeCanvas(pointers, 1, state, nullptr));

    // The event is set from the start, yet the first channel is finished and stays in the store.
    // The step gives way between channels, not in the middle of one.
    CEvent restart(true);
    EXPECT_FALSE(StackChannels(&restart, Frames(), channels, SStackOptions(), state));
    EXPECT_EQ(state.stackingStamp, 0) << "a cancelled step keeps its stamp";
    EXPECT_TRUE(GetImageStore().HasBuffer(CString("s-2-Stacked"))) << "the finished channel stays";
    EXPECT_FALSE(GetImageStore().HasBuffer(CString("s-3-Stacked"))) << "cancelled after the first channel";

    // The cancelled step left its stamp at 0, so this call has work to do and completes both
    // channels. Its stamp then lies after the canvas stamp, which marks the result as up to date.
    EXPECT_TRUE(StackChannels(nullptr, Frames(), channels, SStackOptions(), state));
    EXPECT_GT(state.stackingStamp, state.canvasStamp);
    EXPECT_TRUE(GetImageStore().HasBuffer(CString("s-3-Stacked")));

    // The number of image requests shows whether a frame was touched: the third call must return
    // true without raising it.
    const int requests = m_nodes[0]->m_imageRequests + m_nodes[1]->m_imageRequests;
    EXPECT_TRUE(StackChannels(nullptr, Frames(), channels, SStackOptions(), state));
    EXPECT_EQ(m_nodes[0]->m_imageRequests + m_nodes[1]->m_imageRequests, requests)
        << "an up-to-date stacking step touches no frame";
}

TEST_F(CombinationTest, EmptyCanvasProducesNoPlanes) {
    // A frame of 0 x 0 leads to an empty canvas. No planes are stored, and the read-back channel
    // keeps its width of 0.
    AddRawFrame(CImagePlane16(), 30);
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0}), SStackOptions());
    EXPECT_EQ(result.width, 0);
    EXPECT_FALSE(GetImageStore().HasBuffer(CString("lum-1-Stacked")));
}

TEST_F(CombinationTest, ProgressNamesEachIncludedFrame) {
    AddRawFrame(MakePlane(8, 8, Pattern), 30);
    AddRawFrame(MakePlane(8, 8, Pattern), 30);
    Record(0).include = false;
    std::vector<std::string> texts;
    SStackOptions options;
    options.progress = [&](const CString& text) { texts.push_back(text.Std()); };
    Stack(Channel("lum-1", 1, {0, 1}), options);
    // Exactly one text is expected: frame0 is excluded, so it is not announced although the
    // channel lists it.
    EXPECT_EQ(texts, std::vector<std::string>{"Stacking frame1"});
}

// Eight frames shifted by whole pixels carry independent noise: their average has 1 / sqrt(8) of
// the noise of one frame.
TEST_F(CombinationTest, StackingEightFramesReducesNoiseBySqrtEight) {
    const float sigma = 40.0f;
    SStarFieldOptions reference;
    reference.width = 160;
    reference.height = 128;
    // Without stars the plane is sky and noise, so the spread of the stacked values measures the
    // noise alone.
    reference.starCount = 0;
    reference.skyLevel = 12000.0f;
    reference.noiseSigma = sigma;
    for (int i = 0; i < 8; ++i) {
        SStarFieldOptions options = reference;
        // Lays the frames on a grid of whole-pixel shifts: x is -3, 0 or 3 and y is -2, 0 or 2,
        // with i / 3 dividing whole numbers. Frame 5 gets (3, 0).
        options.shiftX = float(i % 3) * 3.0f - 3.0f;
        options.shiftY = float(i / 3) * 2.0f - 2.0f;
        // Each frame needs its own seed; the same noise in each of them would average to itself
        // and not shrink.
        options.noiseSeed = 100 + uint32_t(i);
        const SStarField field = GenerateStarField(options);
        AddRawFrame(field.plane, 30);
        RelativePlacement(options, reference, Record(i).offsetX, Record(i).offsetY, Record(i).rotation);
        // With rotation 0 and whole-pixel shifts a canvas pixel takes one sample from each frame.
        // Interpolating between pixels would smooth the noise as well and make the stack look
        // better than the average alone does.
        Record(i).rotation = 0.0f;
    }
    const SStackedChannel result = Stack(Channel("lum-1", 1, {0, 1, 2, 3, 4, 5, 6, 7}), SStackOptions());
    double sum = 0.0, squares = 0.0;
    int count = 0;
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x)
            if (result.WeightAt(x, y) == 240.0f) {
                const double v = double(result.At(x, y)) * kWordScale;
                sum += v;
                squares += v * v;
                ++count;
            }
    ASSERT_GT(count, 10000) << "pixels covered by all eight frames";
    const double mean = sum / count;
    const double deviation = std::sqrt(squares / count - mean * mean);
    // 40 / sqrt(8) is 14.14, and the tolerance of 15 % allows about 2.1 to either side.
    const double expected = sigma / std::sqrt(8.0);
    EXPECT_NEAR(deviation, expected, 0.15 * expected) << "background noise of the stack";
}

// The kernels, the hot pixel removal, the normalisation and the synthetic flat give the same
// bits on one thread and on several.
TEST(CombinationThreads, OneAndSeveralThreadsGiveIdenticalBits) {
    SStarFieldOptions options;
    options.width = 400;
    options.height = 300;
    options.skyLevel = 12000.0f;
    options.gradientX = 0.3f;
    options.hotPixelCount = 20;
    const SStarField field = GenerateStarField(options);
    CImagePlaneFloat childWeights;
    childWeights.Allocate(CString("w"), 400, 300);
    for (int64_t i = 0; i < childWeights.GetPixelCount(); ++i)
        childWeights.pixels[i] = float(1 + i % 17);
    CImagePlaneFloat rawWeight;
    rawWeight.Allocate(CString("w"), 1, 1);
    rawWeight.pixels[0] = 45.0f;

    struct SResult {
        std::vector<float> sums, weights;
        std::vector<uint16_t> cleaned, flat;
    };
    // Does the whole chain with the given number of threads and copies the results out, since its
    // planes end with the call.
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        CImagePlaneFloat sums, weights;
        sums.Allocate(CString("s"), 420, 330);
        weights.Allocate(CString("w"), 420, 330);
        // The kernels add to what the planes hold, so they have to start from zero.
        std::fill(sums.pixels, sums.pixels + sums.GetPixelCount(), 0.0f);
        std::fill(weights.pixels, weights.pixels + weights.GetPixelCount(), 0.0f);
        SFramePlacement placement{211.3f, 164.7f, 0.13f, 1.0f, 1.0f, 0.93f};
        StackFrameBilinear(sums, weights, field.plane, rawWeight, placement);
        // The next frames go on top of the first with other angles and weights, so the sums also
        // depend on frames being added in order.
        placement.rotation = 6.1f;
        StackFrameBilinear(sums, weights, field.plane, childWeights, placement);
        placement.rotation = 0.4f;
        placement.positionX = 200.2f;
        StackFrameDrizzle(sums, weights, field.plane, rawWeight, placement, 1.0f);
        StackFrameDrizzle(sums, weights, field.plane, childWeights, placement, 1.0f);
        // Comes after the last frame, as it turns the sums into the finished stack and nothing may
        // be added afterwards.
        NormalizeStack(sums, weights);
        const CImagePlane16 cleaned = RemoveHotPixels(field.plane);
        CImageHistogram histogram;
        BuildHistogram(histogram, field.plane);
        CImagePlane16 flat;
        BuildSyntheticFlat(field.plane, histogram, 12100, flat, false);
        SResult result;
        result.sums.assign(sums.pixels, sums.pixels + sums.GetPixelCount());
        result.weights.assign(weights.pixels, weights.pixels + weights.GetPixelCount());
        result.cleaned.assign(cleaned.pixels, cleaned.pixels + cleaned.GetPixelCount());
        result.flat.assign(flat.pixels, flat.pixels + flat.GetPixelCount());
        return result;
    };
    const int maxThreads = omp_get_max_threads();
    const SResult serial = run(1);
    const SResult parallel = run(4);
    // Set back before the comparisons, so the process has its usual thread count again whatever
    // they find.
    omp_set_num_threads(maxThreads);
    // Compares bytes, so differences in the last bit or in the sign of a zero count too.
    EXPECT_EQ(std::memcmp(serial.sums.data(), parallel.sums.data(), serial.sums.size() * sizeof(float)), 0)
        << "stacked sums differ between 1 and 4 threads";
    EXPECT_EQ(
        std::memcmp(serial.weights.data(), parallel.weights.data(), serial.weights.size() * sizeof(float)), 0)
        << "weight sums differ between 1 and 4 threads";
    EXPECT_EQ(serial.cleaned, parallel.cleaned) << "hot pixel removal differs between 1 and 4 threads";
    EXPECT_EQ(serial.flat, parallel.flat) << "synthetic flat differs between 1 and 4 threads";
    float covered = 0.0f;
    for (float w : serial.weights)
        covered += w > 0.0f ? 1.0f : 0.0f;
    // The canvas has 420 * 330 = 138600 pixels, of which more than 100000 must have received a
    // sample.
    EXPECT_GT(covered, 100000.0f) << "the frames must land on the canvas for the comparison to mean anything";
}

// With the synthetic flat the stacked background of a frame with a sky gradient is flatter.
TEST_F(CombinationTest, SyntheticFlatFlattensTheStackedBackground) {
    SStarFieldOptions options;
    options.width = 512;
    options.height = 384;
    options.starCount = 40;
    options.skyLevel = 12000.0f;
    options.gradientX = 0.5f;
    options.noiseSigma = 8.0f;
    AddRawFrame(GenerateStarField(options).plane, 30);
    // Measures the gradient as the median of a window at the right (columns 440 to 479) minus one
    // at the left (columns 30 to 69), both over rows 150 to 229. A median of 3200 samples is
    // hardly moved by the few stars inside a window.
    auto sideDifference = [](const SStackedChannel& result) {
        auto median = [&](int x0) {
            std::vector<float> samples;
            for (int y = 150; y < 230; ++y)
                for (int x = x0; x < x0 + 40; ++x)
                    samples.push_back(result.At(x, y) * kWordScale);
            std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
            return samples[samples.size() / 2];
        };
        return median(440) - median(30);
    };
    const float plain = sideDifference(Stack(Channel("lum-1", 1, {0}), SStackOptions()));
    SStackOptions flat;
    flat.useSynthFlatField = true;
    const float corrected = sideDifference(Stack(Channel("lum-1", 1, {0}), flat));
    // Makes sure there is a gradient to remove; with a difference near 0 the limit below would say
    // nothing. The flat must leave less than 35 % of it, to either side.
    EXPECT_GT(plain, 150.0f) << "the generated gradient";
    EXPECT_LT(std::fabs(corrected), plain * 0.35f)
        << "difference across the frame without " << plain << ", with " << corrected;
}

TEST_F(CombinationTest, KeptSumsReachTheCacheWhenTheLiveModeEndsAndNeverPairWithOlderSums) {
    for (int i = 0; i < 4; ++i) {
        AddRawFrame(MakePlane(20, 16, [i](int x, int y) { return uint16_t(Pattern(x, y) + 53 * i); }), 60);
        Record(i).offsetX = 0.5f * float(i);
    }
    CImageStore& store = GetImageStore();
    // Counts which of the three files of kept sums exist on disk: 0 means none and 3 the full set
    // of sums, weights and keys. They have to come and go together, since keys beside other sums
    // would describe the wrong frames.
    auto cached = [&] {
        int files = 0;
        for (const char* id : {"lum-1-Sum", "lum-1-SumWeight", "lum-1-SumKeys"})
            files += std::filesystem::exists(store.GetCacheFilePath(CString(id)).Std()) ? 1 : 0;
        return files;
    };
    // A snapshot of how often each node was asked for its image. The difference of two snapshots
    // tells which frames a stack read.
    auto reads = [&] {
        std::vector<int> counts;
        for (auto& node : m_nodes)
            counts.push_back(node->m_imageRequests);
        return counts;
    };
    // The stack's results change with every frame too: they wait in memory with the sums.
    auto results = [&] {
        int files = 0;
        for (const char* id : {"lum-1-Stacked", "lum-1-Weight"})
            files += std::filesystem::exists(store.GetCacheFilePath(CString(id)).Std()) ? 1 : 0;
        return files;
    };
    SetKeepStackSums(true);
    // Starts the live mode with two of the four frames. All four have records, so the canvas
    // already has its final size and the later frames can be added to the same sums.
    const SStackedChannel first = Stack(Channel("lum-1", 1, {0, 1}), SStackOptions());
    EXPECT_EQ(cached(), 0) << "the kept sums were written during the live mode";
    EXPECT_EQ(results(), 0) << "the results were written during the live mode";
    // Ending the live mode is what writes sums and results to disk; no further stack is needed for
    // it.
    SetKeepStackSums(false);
    EXPECT_EQ(cached(), 3) << "the kept sums were not written when the live mode ended";
    EXPECT_EQ(results(), 2) << "the results were not written when the live mode ended";
    // Empties the memory, so what is read next can only come from the files.
    store.FreeAll();
    const SStackedChannel fromCache = ReadChannel(CString("lum-1"));
    ASSERT_EQ(fromCache.stacked.size(), first.stacked.size());
    EXPECT_EQ(std::memcmp(fromCache.stacked.data(), first.stacked.data(), first.stacked.size() * sizeof(float)), 0)
        << "the result written at the end is the live mode's last one";

    // A later live mode (another process: nothing in memory) continues from the cache; its newer
    // sums live in memory, and the older files go so that no process pairs them with newer keys.
    store.FreeAll();
    SetKeepStackSums(true);
    std::vector<int> before = reads();
    Stack(Channel("lum-1", 1, {0, 1, 2}), SStackOptions());
    std::vector<int> after = reads();
    // Frames 0 and 1 are in the sums taken from the cache and are not read again; frame 2 alone is
    // new.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(after[size_t(i)] - before[size_t(i)], i == 2 ? 1 : 0) << "frame " << i << " read again";
    EXPECT_EQ(cached(), 0) << "older sums stay in the cache beside newer ones in memory";
    EXPECT_EQ(results(), 0) << "older results stay in the cache beside newer ones in memory";

    // Killed before the sums were written: the next pass stacks everything, as a full stack does.
    store.FreeAll();
    // The store was just emptied and the cache holds no sums either, so there is nothing to
    // continue from and all four frames must be read.
    before = reads();
    const SStackedChannel live = Stack(Channel("lum-1", 1, {0, 1, 2, 3}), SStackOptions());
    after = reads();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(after[size_t(i)] - before[size_t(i)], 1) << "frame " << i << " after the sums were lost";
    SetKeepStackSums(false);
    store.FreeAll();
    const SStackedChannel full = Stack(Channel("lum-1", 1, {0, 1, 2, 3}), SStackOptions());
    // Must be fatal, because the memcmp below reads as many bytes from both vectors as the full
    // stack has.
    ASSERT_EQ(live.stacked.size(), full.stacked.size());
    EXPECT_EQ(std::memcmp(live.stacked.data(), full.stacked.data(), full.stacked.size() * sizeof(float)), 0);
}

TEST_F(CombinationTest, KeptSumsAddOnlyNewFramesAndGiveTheFullStacksBits) {
    // Fractions of a pixel make each canvas value a rounded mixture of samples, so a different
    // order or number of additions is likely to show in the bits.
    const float offsets[4][2] = {{0.0f, 0.0f}, {1.5f, -0.25f}, {-2.25f, 1.0f}, {0.75f, 0.5f}};
    const float exposures[4] = {60, 30, 45, 60};
    for (const bool drizzle : {false, true}) {
        const char* what = drizzle ? "drizzle" : "bilinear";
        m_nodes.clear();
        m_records.clear();
        m_levels.clear();
        for (int i = 0; i < 4; ++i) {
            AddRawFrame(MakePlane(24, 18, [i](int x, int y) { return uint16_t(Pattern(x, y) + 97 * i); }),
                        exposures[i]);
            Record(i).offsetX = offsets[i][0];
            Record(i).offsetY = offsets[i][1];
        }
        Record(2).rotation = 0.01f;
        SStackOptions options;
        options.useDrizzle = drizzle;
        options.resolution = drizzle ? 2.0f : 1.0f;
        const SStackingChannel all = Channel("lum-1", 1, {0, 1, 2, 3});

        GetImageStore().FreeAll();
        SetKeepStackSums(false);
        // The reference: all four frames stacked in one go, with the live mode off and an empty
        // store.
        const SStackedChannel full = Stack(all, options);
        ASSERT_GT(full.width, 0) << what;

        // Three frames arrive, then the fourth: only the fourth is read again.
        GetImageStore().FreeAll();
        SetKeepStackSums(true);
        Stack(Channel("lum-1", 1, {0, 1, 2}), options);
        std::vector<int> before;
        for (auto& node : m_nodes)
            before.push_back(node->m_imageRequests);
        // Adding the fourth frame to the sums of the first three performs the same additions in
        // the same order as the full stack, which is why the bits can agree. That works only
        // because the new frame comes last in the list.
        const SStackedChannel live = Stack(all, options);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m_nodes[size_t(i)]->m_imageRequests - before[size_t(i)], i == 3 ? 1 : 0)
                << what << ": frame " << i << " read again when the fourth arrived";
        ASSERT_EQ(live.stacked.size(), full.stacked.size()) << what;
        EXPECT_EQ(std::memcmp(live.stacked.data(), full.stacked.data(), full.stacked.size() * sizeof(float)),
                  0)
            << what << ": the live stack differs from the full stack";
        EXPECT_EQ(std::memcmp(live.weight.data(), full.weight.data(), full.weight.size() * sizeof(float)), 0)
            << what << ": the live weights differ from the full stack's";

        // An earlier frame that moves makes every frame count again.
        Record(1).offsetX += 0.5f;
        // Taken again after the last stack, so that just the reads caused by the moved frame are
        // counted.
        for (size_t i = 0; i < m_nodes.size(); ++i)
            before[i] = m_nodes[i]->m_imageRequests;
        Stack(all, options);
        // The sums already contain frame 1 at its old place and it cannot be taken out exactly, so
        // all four frames are read once more.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(m_nodes[size_t(i)]->m_imageRequests - before[size_t(i)], 1)
                << what << ": frame " << i << " after an earlier frame moved";
    }
    SetKeepStackSums(false);
}

// Frames read ahead on helper threads are still added in frame order: every helper count gives
// the serial loop's bits, with hot pixels removed, colour levels matched from each frame's own
// histogram and drops, and every borrowed plane goes back.
TEST_F(CombinationTest, FramesReadAheadGiveTheSerialBitsForEveryThreadCount) {
    SStarFieldOptions field;
    field.width = 160;
    field.height = 120;
    field.skyLevel = 9000.0f;
    field.gradientX = 0.2f;
    field.hotPixelCount = 12;
    for (int i = 0; i < 9; ++i) {
        // Each frame gets its own seed, so mixing up two frames or adding them in another order
        // changes the result.
        field.seed = 40 + unsigned(i);
        const SStarField frame = GenerateStarField(field);
        // The green channel, second of each frame, has its level matched from its own histogram.
        auto node =
            std::make_unique<CCombinationTestNode>(CString(FormatString("frame%d", i)), /*isCCD=*/true);
        // Exposures rise from 30 to 70, giving each frame its own weight as well as its own offset
        // and rotation.
        node->AddRawChannel(2, frame.plane, float(30 + 5 * i));
        node->AddRawChannel(3, frame.plane, float(30 + 5 * i));
        AddNode(std::move(node), frame.plane);
        Record(i).offsetX = 0.37f * float(i);
        Record(i).offsetY = -0.21f * float(i);
        Record(i).rotation = 0.003f * float(i);
    }
    const int maxThreads = omp_get_max_threads();
    for (const char* what : {"bilinear", "drizzle", "synthetic flat"}) {
        SStackOptions options;
        options.useDrizzle = std::string(what) == "drizzle";
        options.resolution = options.useDrizzle ? 2.0f : 1.0f;
        options.useSynthFlatField = std::string(what) == "synthetic flat";
        std::vector<SStackedChannel> results;
        // The run with one thread comes first and is the reference for the other three.
        for (const int threads : {1, 2, 5, 16}) {
            omp_set_num_threads(threads);
            // Each run starts from an empty store, so it has to read the frames itself and cannot
            // reuse the planes of the run before.
            GetImageStore().FreeAll();
            results.push_back(Stack(Channel("green-3", 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}), options));
        }
        // Comes before the assertions, since a fatal one leaves the test at once and would
        // otherwise keep the last thread count for the tests after it.
        omp_set_num_threads(maxThreads);
        ASSERT_GT(results[0].width, 0);
        for (size_t r = 1; r < results.size(); ++r) {
            ASSERT_EQ(results[r].stacked.size(), results[0].stacked.size());
            EXPECT_EQ(std::memcmp(results[r].stacked.data(), results[0].stacked.data(),
                                  results[0].stacked.size() * sizeof(float)),
                      0)
                << what << ": run " << r << " differs from the serial stack";
            EXPECT_EQ(std::memcmp(results[r].weight.data(), results[0].weight.data(),
                                  results[0].weight.size() * sizeof(float)),
                      0)
                << what << ": weights of run " << r;
        }
    }
}

// A frame that cannot be read fails the stack when its turn comes, as in the serial loop: the
// frames before it were added, the failure names the first unreadable frame in frame order
// (not a later one a helper reached first), and every plane read ahead goes back.
TEST(SourcePipeline, AFailureComesInFrameOrderAndEveryPlaneGoesBack) {
    std::vector<std::unique_ptr<CCombinationTestNode>> nodes;
    std::vector<std::unique_ptr<SAlignFrameRecord>> records;
    const CImagePlane16 plane = MakePlane(64, 48, Pattern);
    for (int i = 0; i < 12; ++i) {
        nodes.push_back(std::make_unique<CCombinationTestNode>(CString(FormatString("frame%d", i))));
        nodes.back()->AddRawChannel(1, plane, 60.0f);
        auto record = std::make_unique<SAlignFrameRecord>();
        record->node = nodes.back().get();
        record->width = 64;
        record->height = 48;
        record->aligned = true;
        records.push_back(std::move(record));
    }
    std::vector<SStackingFrame> frames;
    SStackingChannel channel;
    channel.name = CString("lum-1");
    channel.kind = 1;
    for (int i = 0; i < 12; ++i) {
        frames.push_back(SStackingFrame{records[size_t(i)].get(), SLevelAdjustments()});
        channel.frames.Add(i);
    }
    // Two frames fail, and with several helpers frame 9 may well be read before the failure of
    // frame 5 is reported. The failure that comes out must still be that of frame 5.
    nodes[9]->m_failRead = true;
    nodes[5]->m_failRead = true;
    SStackPassState state;
    // The canvas size is set by hand, as no canvas step runs in this test.
    state.canvasWidth = 64;
    state.canvasHeight = 48;
    // The list still has all twelve entries, since the unreadable frames are found when they are
    // read and not when they are listed.
    const std::vector<SFrameChannelVisit> visits = ListFrameChannels(frames, channel, SStackOptions());
    ASSERT_EQ(visits.size(), 12u);
    // With 0 helpers there is no reading ahead, which gives the behaviour the other counts must
    // match. The same nodes serve all counts, so a plane kept in one round would also show in the
    // next.
    for (const int helpers : {0, 1, 3, 6}) {
        std::vector<std::string> added;
        try {
            ForEachPreparedSource(visits, channel, SStackOptions(), state, helpers,
                                  [&](const CFrameChannelSource&, const SFrameChannelVisit& visit) {
                                      // The vector has no lock, so the pipeline has to call this
                                      // for one frame at a time, whatever the number of helpers.
                                      added.push_back(visit.frame->record->node->GetName().Std());
                                  });
            // Reached only if the call returns normally, which would mean the unreadable frame was
            // passed over in silence.
            ADD_FAILURE() << helpers << " helpers: no failure";
        } catch (const CFrameReadFailure& failure) {
            EXPECT_EQ(failure.GetFrame(), nodes[5].get()) << helpers << " helpers: the failing frame";
        }
        // The five frames before the failing one were added in full and in order; frame 6 and
        // later may have been read ahead but must not be added.
        EXPECT_EQ(added, (std::vector<std::string>{"frame0", "frame1", "frame2", "frame3", "frame4"}))
            << helpers << " helpers: the frames added before the failure";
        for (auto& node : nodes)
            EXPECT_EQ(node->m_imagesLent, 0) << helpers << " helpers: " << node->GetName().c_str();

        // A failure while adding stops the helpers too and gives everything back.
        added.clear();
        // Takes only frames 0 to 4, all of them readable, so the exception can come from nowhere
        // but the callback.
        EXPECT_THROW(ForEachPreparedSource(std::span<const SFrameChannelVisit>(visits).first(5), channel,
                                           SStackOptions(), state, helpers,
                                           [&](const CFrameChannelSource&, const SFrameChannelVisit& visit) {
                                               added.push_back(visit.frame->record->node->GetName().Std());
                                               if (added.size() == 2) ThrowMessage("canvas lost");
                                           }),
                     CException);
        // The callback threw on its second call, and no further frame may be added after that,
        // even if a helper already has one ready.
        EXPECT_EQ(added.size(), 2u) << helpers << " helpers";
        for (auto& node : nodes)
            EXPECT_EQ(node->m_imagesLent, 0)
                << helpers << " helpers, failed add: " << node->GetName().c_str();
    }
}
