// The sample frames: FITS frames the program reads as its cameras' frames, whose stars the
// alignment places where truth says they are.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "app/SampleFrames.h"
#include "app/StarloomCore.h"
#include "base/Exception.h"
#include "fits/FITSImage.h"
#include "stacking/FrameAlignment.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// Writes sample frames for a camera, reads them back as FITS images and runs the alignment over
// them, then compares the placements found with the truth returned by the writer. The truth is
// relative to the first frame and the alignment relative to its own reference frame, so the
// expected values are converted before the comparison. A separate test checks that options outside
// the limits are refused with an exception.
struct SCameraCase {
    const char* camera;
    int width;
    int height;
    bool oneShotColour;
};

class SampleFramesTest : public ::testing::TestWithParam<SCameraCase> {
protected:
    void SetUp() override { InitStarloomCore(); }
    CTempFolder m_folder{"sample-frames"};
};

TEST_P(SampleFramesTest, AlignmentRecoversEveryFramesPlacement) {
    const SCameraCase& c = GetParam();
    SSampleFrameOptions options;
    options.camera = c.camera;
    options.frames = 6;
    const TArray<SSampleFrame> truth = WriteSampleFrames(m_folder.GetPath().c_str(), options);
    ASSERT_EQ(truth.GetSize(), 6);

    // The records hold plain pointers to these nodes, so the nodes must live until the last record
    // has been read.
    std::vector<std::unique_ptr<CFITSImage>> nodes;
    TArray<SAlignFrameRecord> records;
    for (int i = 0; i < truth.GetSize(); ++i) {
        nodes.emplace_back(CFITSImage::CreateFromFile(i + 2, truth[i].path));
        ASSERT_EQ(nodes.back()->GetWidth(), c.width);
        ASSERT_EQ(nodes.back()->GetHeight(), c.height);
        ASSERT_EQ(nodes.back()->IsOneShotColor(), c.oneShotColour) << truth[i].path.Std();
        ASSERT_EQ(nodes.back()->GetCamera()->shortName.Std(), c.camera);
        SAlignFrameRecord record;
        record.node = nodes.back().get();
        records.Add(std::move(record));
    }
    UpdateStamp stamp = 0;
    ASSERT_TRUE(RunAlignmentPass(records, nullptr, SAlignPassHooks{}, stamp));

    // The reference frame is the one with the most stars; its placement is the identity.
    int reference = -1;
    // The reference is recognised by its exactly zero offset and rotation. Comparing floats for
    // equality works here because the identity is expected to be exact and not a measured result.
    for (int i = 0; i < records.GetSize(); ++i)
        if (records[i].offsetX == 0.0f && records[i].offsetY == 0.0f && records[i].rotation == 0.0f)
            reference = i;
    ASSERT_GE(reference, 0);
    const double turn = truth[reference].rotation;
    for (int i = 0; i < records.GetSize(); ++i) {
        // Truth places every frame on the first; carry that onto the reference frame.
        const double dx = truth[i].offsetX - truth[reference].offsetX;
        const double dy = truth[i].offsetY - truth[reference].offsetY;
        // The difference of the offsets is turned back by the reference frame's own rotation. With
        // a turn of 90 degrees and a difference of (0, 10), the expected offset is (10, 0).
        const double expectedX = std::cos(turn) * dx + std::sin(turn) * dy;
        const double expectedY = -std::sin(turn) * dx + std::cos(turn) * dy;
        // Taking the remainder brings the difference into the range from -pi to pi, so angles a
        // full turn apart count as equal: 6.28 against 0 gives about -0.003, not 6.28.
        const double rotationError =
            std::remainder(double(records[i].rotation) - (truth[i].rotation - turn), 2.0 * std::numbers::pi);
        EXPECT_TRUE(records[i].aligned) << "frame " << i + 1;
        EXPECT_GE(records[i].stars.GetSize(), 16) << "stars of frame " << i + 1;
        // Half a pixel is allowed on each axis, since the offsets are measured from the stars in
        // the pixels.
        EXPECT_NEAR(records[i].offsetX, expectedX, 0.5) << "offset x of frame " << i + 1;
        EXPECT_NEAR(records[i].offsetY, expectedY, 0.5) << "offset y of frame " << i + 1;
        EXPECT_NEAR(rotationError * 180.0 / std::numbers::pi, 0.0, 0.2)
            << "rotation of frame " << i + 1 << " (degrees)";
    }
}

// Both cameras have the same frame size and differ in colour, so the colour flag alone gives each
// case a unique name.
INSTANTIATE_TEST_SUITE_P(Cameras, SampleFramesTest,
                         ::testing::Values(SCameraCase{"DSI-Pro", 510, 492, false},
                                           SCameraCase{"DSI-C", 510, 492, true}),
                         [](const auto& info) { return info.param.oneShotColour ? "Colour" : "Monochrome"; });

TEST(SampleFrames, RefusesOptionsOutsideItsLimits) {
    InitStarloomCore();
    CTempFolder folder("sample-limits");
    struct SCase {
        const char* camera;
        int width;
        int height;
        int frames;
    };
    // The rows with kMaxSampleSide + 1 and kMaxSampleFrames + 1 lie just one past the upper
    // limits, so they also catch a comparison that is off by one.
    const SCase cases[] = {{"Nope", 0, 0, 1},
                           {"", 15, 100, 1},
                           {"", 100, kMaxSampleSide + 1, 1},
                           {"", 64, 64, 0},
                           {"", 64, 64, kMaxSampleFrames + 1}};
    for (const SCase& c : cases) {
        SSampleFrameOptions options;
        options.camera = c.camera;
        options.width = c.width;
        options.height = c.height;
        options.frames = c.frames;
        EXPECT_THROW(WriteSampleFrames(folder.GetPath().c_str(), options), CException)
            << "camera \"" << c.camera << "\", " << c.width << " x " << c.height << ", " << c.frames
            << " frames";
    }
}

} // namespace
