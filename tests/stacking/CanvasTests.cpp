/*
 * Checks the arithmetic that prepares a stack: the factors that match background and colour
 * levels, and the step that sizes the output canvas. Table rows become alignment records through
 * MakeRecord, and ComputeCanvas receives them as pointers. It writes the canvas size, origin,
 * reference levels and stamp into the pass state and a normalisation into each record, so the
 * tests read results from both places. The stamps in that state also decide whether a call
 * computes anything.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "base/Sync.h"
#include "image/ImagePlane.h"
#include "stacking/StackCanvas.h"

namespace {

// One table row for a frame. Rows that stop after the rotation, which is in radians, count as
// aligned.
struct SFrameCase {
    int width, height;
    float offsetX, offsetY, rotation;
    bool aligned = true;
};

SAlignFrameRecord MakeRecord(const SFrameCase& c) {
    SAlignFrameRecord record;
    record.width = c.width;
    record.height = c.height;
    // The centre is half the size, so a 101 pixel wide frame has its centre at 50.5.
    record.centerX = float(c.width) / 2.0f;
    record.centerY = float(c.height) / 2.0f;
    record.offsetX = c.offsetX;
    record.offsetY = c.offsetY;
    record.rotation = c.rotation;
    record.aligned = c.aligned;
    record.histogramPeak = 12000.0f;
    record.level25 = 11000.0f;
    return record;
}

// The pointers refer into `records`, so the vector must not grow or be destroyed while they are in
// use.
std::vector<SAlignFrameRecord*> Pointers(std::vector<SAlignFrameRecord>& records) {
    std::vector<SAlignFrameRecord*> pointers;
    for (SAlignFrameRecord& record : records)
        pointers.push_back(&record);
    return pointers;
}

constexpr float kPi = std::numbers::pi_v<float>;

} // namespace

TEST(Canvas, LevelMatchFactorMapsTheBackgroundToTheTarget) {
    const struct {
        float target, background;
    } cases[] = {{10000, 10000}, {10000, 12000}, {15000, 9000}, {10000, 0}};
    for (const auto& c : cases) {
        const float factor = LevelMatchFactor(c.target, c.background);
        // Solving this line for the factor gives (white - target) / (white - background).
        // Distances are measured down from white, which therefore stays fixed whatever the factor
        // is.
        const float mapped = kWordScale - factor * (kWordScale - c.background);
        EXPECT_NEAR(mapped, c.target, 0.01f) << "background " << c.background << " onto " << c.target;
        EXPECT_FLOAT_EQ(kWordScale - factor * (kWordScale - kWordScale), kWordScale) << "full white stays";
    }
    EXPECT_EQ(LevelMatchFactor(10000, 10000), 1.0f) << "a background equal to the target is added unchanged";
    // Here the distance from background to white is zero, so the quotient has no value and 1 is
    // expected instead.
    EXPECT_EQ(LevelMatchFactor(10000, kWordScale), 1.0f) << "a saturated background";
    EXPECT_EQ(LevelMatchFactor(10000, 70000), 1.0f);
}

// A level of 1000 doubles a colour, and the three colour factors are then scaled to sum to 3. Red
// alone at 1000 gives 2, 1, 1 with sum 4, hence 2 * 3 / 4 = 1.5 for red and 0.75 for the others.
// The luminance level multiplies on top: 500 adds a factor of 1.5, so red becomes 2.25. Kinds 0
// and 5 stay at 1.
TEST(Canvas, ChannelLevelFactorRescalesColourToSumThree) {
    const struct {
        float lum, red, green, blue;
        int kind;
        float expected;
    } cases[] = {
        {0, 1000, 0, 0, 2, 1.5f},    {0, 1000, 0, 0, 3, 0.75f},       {0, 1000, 0, 0, 4, 0.75f},
        {500, 1000, 0, 0, 2, 2.25f}, {500, 0, 0, 0, 2, 1.5f},         {500, 0, 0, 0, 1, 1.5f},
        {500, 1000, 0, 0, 1, 1.5f},  {0, 0, 0, 0, 3, 1.0f},           {0, 1000, 0, 0, 0, 1.0f},
        {0, 1000, 0, 0, 5, 1.0f},    {0, -1000, 0, 0, 2, 0.0014993f}, {0, 0, 1000, 1000, 2, 0.6f},
    };
    for (const auto& c : cases) {
        SLevelAdjustments levels;
        levels.entries[0].value = c.lum;
        levels.entries[1].value = c.red;
        levels.entries[2].value = c.green;
        levels.entries[3].value = c.blue;
        EXPECT_NEAR(ChannelLevelFactor(levels, c.kind), c.expected, 1e-5f)
            << "levels (" << c.lum << ", " << c.red << ", " << c.green << ", " << c.blue << "), channel "
            << c.kind;
    }
    SLevelAdjustments unset;
    unset.entries[1] = {false, 1000.0f};
    EXPECT_EQ(ChannelLevelFactor(unset, 2), 1.0f) << "an unset entry reads 0";
}

// Expected edges are rounded to the nearest pixel and the origin is the distance from the left and
// top edges to offset zero. In the shifted case the right edge 50 + 10.3 rounds to 60 and the top
// edge -40 - 5.6 to -46, giving 110 x 86 with origin 50, 46. An odd width of 101 rounds 50.5 to 51
// on both sides, hence 102.
TEST(Canvas, SizeAndOriginHoldEveryRotatedFrame) {
    const struct {
        const char* what;
        std::vector<SFrameCase> frames;
        float resolution;
        int width, height;
        float originX, originY;
    } cases[] = {
        {"even frame", {{100, 80, 0, 0, 0}}, 1, 100, 80, 50, 40},
        {"odd frame grows by one", {{101, 81, 0, 0, 0}}, 1, 102, 82, 51, 41},
        {"doubled resolution", {{100, 80, 0, 0, 0}}, 2, 200, 160, 100, 80},
        {"shifted second frame", {{100, 80, 0, 0, 0}, {100, 80, 10.3f, -5.6f, 0}}, 1, 110, 86, 50, 46},
        {"quarter turn", {{100, 80, 0, 0, kPi / 2}}, 1, 80, 100, 40, 50},
        {"negative quarter turn", {{100, 80, 0, 0, -kPi / 2}}, 1, 80, 100, 40, 50},
        {"three quarter turn", {{100, 80, 0, 0, 3 * kPi / 2}}, 1, 80, 100, 40, 50},
        {"full turn", {{100, 80, 0, 0, 2 * kPi}}, 1, 100, 80, 50, 40},
        {"eighth turn", {{100, 100, 0, 0, kPi / 4}}, 1, 142, 142, 71, 71},
        {"frame far right", {{100, 80, 0, 0, 0}, {100, 80, 300, 0, 0}}, 1, 400, 80, 50, 40},
        {"frames without size only", {{0, 80, 500, 0, 0}, {100, 0, -500, 0, 0}}, 1, 0, 0, 0, 0},
        {"a frame not aligned has no place",
         {{100, 80, 0, 0, 0}, {100, 80, 300, 0, 1, false}},
         1,
         100,
         80,
         50,
         40},
    };
    for (const auto& c : cases) {
        std::vector<SAlignFrameRecord> records;
        for (const SFrameCase& frame : c.frames)
            records.push_back(MakeRecord(frame));
        SStackPassState state;
        state.alignmentStamp = 5;
        // A failed assertion leaves the whole test, so later rows are not tried.
        ASSERT_TRUE(ComputeCanvas(Pointers(records), c.resolution, state, nullptr)) << c.what;
        EXPECT_EQ(state.canvasWidth, c.width) << c.what;
        EXPECT_EQ(state.canvasHeight, c.height) << c.what;
        EXPECT_EQ(state.canvasOriginX, c.originX) << c.what;
        EXPECT_EQ(state.canvasOriginY, c.originY) << c.what;
    }
}

TEST(Canvas, ReferenceLevelsAndStoredNormalisation) {
    std::vector<SAlignFrameRecord> records(3, MakeRecord({100, 80, 0, 0, 0}));
    records[0].histogramPeak = 12000;
    records[1].histogramPeak = 9000;
    records[2].histogramPeak = 15000;
    records[0].level25 = 8000;
    records[1].level25 = 60000;
    records[2].level25 = 52000;
    SStackPassState state;
    ASSERT_TRUE(ComputeCanvas(Pointers(records), 1, state, nullptr));
    // The lowest peak is 9000, but the reference background is raised to 10000. The stored
    // normalisation below still uses the unraised 9000 as its target.
    EXPECT_EQ(state.referenceBackground, 10000.0f) << "at least 10000";
    EXPECT_EQ(state.lowestFrameLevel, 8000.0f);
    for (const SAlignFrameRecord& record : records)
        EXPECT_FLOAT_EQ(record.normalization, LevelMatchFactor(9000, record.histogramPeak))
            << "frame with peak " << record.histogramPeak;

    for (SAlignFrameRecord& record : records) {
        record.histogramPeak = 20000;
        record.level25 = 55000;
    }
    // The first call left a newer canvas stamp, which would make the next call keep the old
    // levels. Clearing it forces a new computation.
    state.canvasStamp = 0;
    ASSERT_TRUE(ComputeCanvas(Pointers(records), 1, state, nullptr));
    EXPECT_EQ(state.referenceBackground, 20000.0f);
    EXPECT_EQ(state.lowestFrameLevel, 50000.0f) << "at most 50000";
}

TEST(Canvas, StampsDecideWhetherTheStepRuns) {
    std::vector<SAlignFrameRecord> records(1, MakeRecord({100, 80, 0, 0, 0}));
    SStackPassState state;
    // Stamps grow with each call, so taking the canvas stamp second makes the canvas the newer of
    // the two.
    state.alignmentStamp = NextUpdateStamp();
    state.canvasStamp = NextUpdateStamp();
    ASSERT_TRUE(ComputeCanvas(Pointers(records), 1, state, nullptr));
    EXPECT_EQ(state.canvasWidth, 0) << "a canvas newer than the alignment is kept";

    state.alignmentStamp = NextUpdateStamp();
    const UpdateStamp before = state.alignmentStamp;
    CEvent restart(true);
    // False does not mean the state is untouched: the size and the stamp have already been written
    // when the restart event is noticed.
    EXPECT_FALSE(ComputeCanvas(Pointers(records), 1, state, &restart)) << "restart set at the end";
    EXPECT_EQ(state.canvasWidth, 100) << "the canvas is computed before the restart test";
    EXPECT_GT(state.canvasStamp, before);
}
