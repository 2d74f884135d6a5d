// The image stack end to end through the update engine, on generated FITS frames: alignment of
// shifted and rotated frames, final images in the store and cache, colour stacks, high
// resolution, the synthetic flat field, and which steps a change makes run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "base/Format.h"
#include "tests/stacking/ImageStackTestSupport.h"

namespace {

// Checks every frame's alignment against the placements the frames were generated with.
void ExpectAlignedAsGenerated(CImageStack& stack, const std::vector<SStarFieldOptions>& placements) {
    // The helper reads the records once, after the run, and compares them with the placements by
    // index, so placements must list the frames in the order they were added.
    const TArray<SStackFrame> frames = stack.GetFrames();
    ASSERT_EQ(size_t(frames.GetSize()), placements.size());
    int reference = -1;
    for (int i = 0; i < frames.GetSize(); ++i) {
        const SAlignFrameRecord& r = frames[i].record;
        EXPECT_TRUE(r.aligned) << "frame " << i << " is not aligned";
        EXPECT_TRUE(r.include) << "frame " << i << " was excluded";
        // The test does not know beforehand which frame the others are aligned to, so it takes the
        // first one whose offsets and rotation are all exactly zero. Exact float comparison is
        // intended: a frame that was merely measured as close to zero must not count as the
        // reference.
        if (reference < 0 && r.offsetX == 0.0f && r.offsetY == 0.0f && r.rotation == 0.0f) reference = i;
    }
    // The index is used on placements below, so -1 must stop here. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_GE(reference, 0) << "no frame is the reference (offset 0, rotation 0)";
    for (int i = 0; i < frames.GetSize(); ++i) {
        float ox, oy, rotation;
        RelativePlacement(placements[size_t(i)], placements[size_t(reference)], ox, oy, rotation);
        const SAlignFrameRecord& r = frames[i].record;
        EXPECT_NEAR(r.offsetX, ox, 0.6f) << "frame " << i << " offset x";
        EXPECT_NEAR(r.offsetY, oy, 0.6f) << "frame " << i << " offset y";
        // Angles that differ by a full turn are equal, so the difference is wrapped to between -pi
        // and pi. For 3.14 against -3.14 the plain difference is 6.28, while the wrapped one is
        // about -0.003 and passes.
        float d = std::remainder(r.rotation - rotation, 2.0f * std::numbers::pi_v<float>);
        EXPECT_NEAR(d, 0.0f, 0.01f) << "frame " << i << " rotation " << r.rotation << ", expected "
                                    << rotation;
    }
}

// Median of the final image's samples in a band of columns, skipping empty (0) samples.
float ColumnBandMedian(const std::vector<uint16_t>& words, int width, int height, int x0, int x1) {
    std::vector<uint16_t> values;
    // Only the middle half of the rows is read, 45 to 134 for a height of 180, which keeps the top
    // and bottom edges of the canvas out of the median. The caller must make sure that words holds
    // width * height samples and that x1 does not exceed width, since nothing is checked here.
    for (int y = height / 4; y < height * 3 / 4; ++y)
        for (int x = x0; x < x1; ++x)
            if (uint16_t v = words[size_t(y) * size_t(width) + size_t(x)]) values.push_back(v);
    if (values.empty()) return 0.0f;
    // A full sort is not needed, because nth_element puts just the middle value in place. With an
    // even count this is the upper of the two middle values: of four samples, the third smallest.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return float(values[values.size() / 2]);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// workspace. The image store is reached through GetImageStore() instead and is not a member here.
class StackPipelineTest : public ::testing::Test {
protected:
    CStackWorkspace m_ws;
};

TEST_F(StackPipelineTest, LuminanceStackOfEightFramesAlignsStacksAndCachesItsImage) {
    CImageStack* stack = m_ws.AddStack(nullptr, "Luminance");
    const std::vector<SStarFieldOptions> placements = EightFrames();
    for (const SStarFieldOptions& o : placements)
        m_ws.AddFrame(stack, o);
    EXPECT_TRUE(stack->NeedsUpdate()) << "a stack with new frames needs an update";

    ASSERT_TRUE(m_ws.Run()) << "the engine did not reach idle";
    EXPECT_FALSE(stack->NeedsUpdate());
    EXPECT_GT(stack->GetStamp(), 0) << "the stack took no stamp";
    ExpectAlignedAsGenerated(*stack, placements);

    ASSERT_EQ(stack->GetChannelCount(), 1);
    SChannelInfo info;
    stack->GetChannelInfo(0, info);
    EXPECT_EQ(info.kind, channelLuminance);
    // AddFrame was called without an exposure, and each such frame is expected to count 60, so
    // eight frames give 480.
    EXPECT_EQ(info.exposure, 8 * 60) << "exposure sum of the included frames";
    const TArray<SStackChannel> channels = stack->GetChannels();
    const CString name = channels[0].name;
    // The channel's name is the stack's cache key plus a suffix that depends on the channel kind:
    // "-1" for luminance here, "-2" once the filter is red in a later test. The same name finds
    // the image in the store and its file in the cache.
    EXPECT_EQ(name.Std(), stack->GetCacheKey().Std() + "-1");
    EXPECT_TRUE(GetImageStore().HasBuffer(name)) << "final image missing from the store";
    EXPECT_TRUE(std::filesystem::exists(GetImageStore().GetCacheFilePath(name).Std()))
        << "final image not saved to the cache: " << GetImageStore().GetCacheFilePath(name).Std();
    // Each suffix is itself the format string, and the channel name replaces its %s. The stacked
    // sums and weights are expected to be still in the store after the run, beside the final
    // image.
    for (const char* suffix : {"%s-Stacked", "%s-Weight"})
        EXPECT_TRUE(GetImageStore().HasBuffer(FormatString(suffix, name)))
            << FormatString(suffix, name).Std();

    const SStackPassState pass = stack->GetPassState();
    // Stamps grow in the order the steps ran: alignment, canvas, stacking, processing. The rerun
    // tests below rely on this order to tell which steps were repeated.
    EXPECT_LT(pass.alignmentStamp, pass.canvasStamp);
    EXPECT_LT(pass.canvasStamp, pass.stackingStamp);
    EXPECT_LT(pass.stackingStamp, pass.processingStamp);
    // The canvas holds every frame: at least the frame size plus the largest shifts.
    EXPECT_GE(pass.canvasWidth, 240 + 2 * 15);
    EXPECT_GE(pass.canvasHeight, 180 + 2 * 14);

    CImagePlane16 plane;
    stack->GetChannelImage(0, plane);
    EXPECT_EQ(plane.width, pass.canvasWidth);
    EXPECT_EQ(plane.height, pass.canvasHeight);
    // Without drizzle one canvas pixel covers one frame pixel, so the scale is 1; the drizzle test
    // expects 0.5.
    EXPECT_EQ(plane.scaleX, 1.0f);
    stack->ReleaseChannelImage(plane);
    EXPECT_EQ(stack->GetUpdateStatusText().Std(), "Processing Luminance") << "last progress text";
}

TEST_F(StackPipelineTest, OneShotColourStackYieldsRedGreenAndBlueChannels) {
    CImageStack* stack = m_ws.AddStack(nullptr, "Color Image");
    for (int i = 0; i < 3; ++i) {
        // The three frames are placed at (0, 0), (4, -3) and (8, -6) with rotations 0, 0.02 and
        // 0.04, and each has its own seed.
        SStarFieldOptions o = SkyFrame(float(4 * i), float(-3 * i), 0.02f * float(i), uint32_t(200 + i));
        o.bayer = true;
        m_ws.AddFrame(stack, o, 30, "Deep Sky Imager");
    }
    ASSERT_TRUE(m_ws.Run());
    EXPECT_FALSE(stack->NeedsUpdate());
    ASSERT_EQ(stack->GetChannelCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SChannelInfo info;
        stack->GetChannelInfo(i, info);
        // This works only while the red, green and blue channel kinds have consecutive values in
        // that order.
        EXPECT_EQ(info.kind, channelRed + i) << "channel " << i;
        // Every frame feeds all three colours, so each channel carries the whole sum of 3 * 30 and
        // not a third of it.
        EXPECT_EQ(info.exposure, 90) << "channel " << i;
        CImagePlane16 plane;
        stack->GetChannelImage(i, plane);
        EXPECT_FALSE(plane.IsEmpty()) << "channel " << i << " has no final image";
        stack->ReleaseChannelImage(plane);
    }
    for (const SStackFrame& frame : stack->GetFrames())
        EXPECT_TRUE(frame.record.aligned) << frame.record.node->GetName().Std();
    EXPECT_TRUE(stack->GetPropertyBool("hdrCurvesColorAdj"));
}

TEST_F(StackPipelineTest, RgbStackOfThreeChildStacksRegistersItsChannels) {
    CImageStack* rgb = m_ws.AddStack(nullptr, "RGB");
    const char* names[] = {"Red", "Green", "Blue"};
    std::vector<SStarFieldOptions> placements[3];
    for (int c = 0; c < 3; ++c) {
        CImageStack* child = m_ws.AddStack(rgb, names[c], channelRed + c);
        // Each colour was taken at another pointing and angle, so the child canvases differ.
        for (int i = 0; i < 3; ++i) {
            // The middle colour is the neutral one: red starts at (-10, 6) turned by -0.03, green
            // at (0, 0) unturned, blue at (10, -6) turned by 0.03. Within a colour each further
            // frame moves by (3, 2).
            placements[c].push_back(SkyFrame(float(10 * c - 10 + 3 * i), float(6 - 6 * c + 2 * i),
                                             0.03f * float(c - 1), uint32_t(300 + 10 * c + i)));
            m_ws.AddFrame(child, placements[c].back());
        }
    }
    ASSERT_TRUE(m_ws.Run());
    EXPECT_FALSE(rgb->NeedsUpdate());
    ASSERT_EQ(rgb->GetChannelCount(), 3);
    const SStackPassState pass = rgb->GetPassState();
    for (int c = 0; c < 3; ++c) {
        SChannelInfo info;
        rgb->GetChannelInfo(c, info);
        EXPECT_EQ(info.kind, channelRed + c) << "channel " << c;
        EXPECT_EQ(info.exposure, 180) << "channel " << c << " carries its child stack's exposure sum";
        CImagePlane16 plane;
        rgb->GetChannelImage(c, plane);
        // The child stacks have canvases of their own, but their images are resampled onto the RGB
        // stack's canvas, so all three channels must have the same size.
        EXPECT_EQ(plane.width, pass.canvasWidth) << "channel " << c;
        EXPECT_EQ(plane.height, pass.canvasHeight) << "channel " << c;
        rgb->ReleaseChannelImage(plane);
    }

    // Where each child stack's reference frame sits on the sky, and how its image is offset from
    // that frame (canvas origin against the image centre), predicts the placement of every
    // child image on the RGB stack's reference.
    struct SChildGeometry {
        float shiftX, shiftY, rotation, dx, dy;
    } geometry[3];
    for (int c = 0; c < 3; ++c) {
        // The children are expected in the order they were added, so index c means the same colour
        // here as in names, placements and geometry.
        auto* child = dynamic_cast<CImageStack*>(rgb->GetChild(c));
        const TArray<SStackFrame> frames = child->GetFrames();
        int reference = 0;
        for (int i = 0; i < frames.GetSize(); ++i)
            if (frames[i].record.offsetX == 0.0f && frames[i].record.offsetY == 0.0f) reference = i;
        const SStarFieldOptions& o = placements[c][size_t(reference)];
        const SStackPassState childPass = child->GetPassState();
        // dx and dy are the distance from the centre of the child's image to its canvas origin. An
        // origin at 140 on a canvas 270 wide gives dx = 5.
        geometry[c] = {o.shiftX, o.shiftY, o.rotation,
                       childPass.canvasOriginX - float(childPass.canvasWidth) / 2.0f,
                       childPass.canvasOriginY - float(childPass.canvasHeight) / 2.0f};
    }
    const TArray<SStackFrame> frames = rgb->GetFrames();
    int r = -1;
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(frames[c].record.aligned) << names[c] << " not aligned in the RGB stack";
        if (r < 0 && frames[c].record.offsetX == 0.0f && frames[c].record.offsetY == 0.0f) r = c;
    }
    // r indexes geometry below, so the test must stop if no child was found as reference.
    ASSERT_GE(r, 0) << "no child stack is the reference";
    const SChildGeometry& g0 = geometry[r];
    for (int c = 0; c < 3; ++c) {
        const SChildGeometry& g = geometry[c];
        const double cr = std::cos(double(g.rotation)), sr = std::sin(double(g.rotation));
        // The child's centre offset is turned by the child's own rotation and taken off the
        // difference between the two sky positions. The result is still in sky axes.
        const double vx = g.shiftX - g0.shiftX - (cr * g.dx - sr * g.dy);
        const double vy = g.shiftY - g0.shiftY - (sr * g.dx + cr * g.dy);
        const double c0 = std::cos(double(g0.rotation)), s0 = std::sin(double(g0.rotation));
        // The vector is turned back by the reference's rotation, and the reference's own centre
        // offset is added. Without rotation, shifts of 10 and 0 with dx of 5 and 2 give 10 - 5 + 2
        // = 7. For the reference itself the terms cancel to (0, 0), as its record must show.
        const double ox = c0 * vx + s0 * vy + g0.dx, oy = -s0 * vx + c0 * vy + g0.dy;
        const SAlignFrameRecord& rec = frames[c].record;
        EXPECT_NEAR(rec.offsetX, ox, 0.6) << names[c] << " offset x in the RGB stack";
        EXPECT_NEAR(rec.offsetY, oy, 0.6) << names[c] << " offset y in the RGB stack";
        // Rotations are compared relative to the reference child and wrapped to half a turn either
        // way, as in ExpectAlignedAsGenerated.
        const float turn =
            std::remainder(rec.rotation - (g.rotation - g0.rotation), 2.0f * std::numbers::pi_v<float>);
        EXPECT_NEAR(turn, 0.0f, 0.01f) << names[c] << " rotation " << rec.rotation;
    }
    EXPECT_FALSE(rgb->GetChild(0)->GetPropertyBool("hdrCurvesProcess"))
        << "a stack inside an aligning stack shows no processing group";
    EXPECT_TRUE(rgb->GetPropertyBool("hdrCurvesProcess"));
}

TEST_F(StackPipelineTest, ColourStacksMadeBeforeTheirFramesJoinOnceTheyHaveFrames) {
    // The menu's order: a new RGB stack with its empty colour stacks, updated at once, and only
    // then frames added to each colour.
    CImageStack* rgb = m_ws.AddStack(nullptr, "RGB");
    const char* names[] = {"Red", "Green", "Blue"};
    CImageStack* children[3];
    for (int c = 0; c < 3; ++c)
        children[c] = m_ws.AddStack(rgb, names[c], channelRed + c);
    // The first run has only empty colour stacks to work with and must still reach idle.
    ASSERT_TRUE(m_ws.Run());
    for (int c = 0; c < 3; ++c) {
        // The record is copied, so the checks do not depend on the array that GetFrames returned.
        const SAlignFrameRecord r = rgb->GetFrames()[c].record;
        EXPECT_TRUE(r.include) << names[c] << ": an empty colour stack is never excluded for having no stars";
        EXPECT_STREQ(AlignStatusName(r.alignStatus), "no stars") << names[c];
    }

    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 2; ++i)
            m_ws.AddFrame(children[c],
                          SkyFrame(float(4 * c + 2 * i), float(-3 * c), 0.0f, uint32_t(700 + 10 * c + i)));
    // The second run must pick up the colour stacks that had no stars before and align them now
    // that they have images.
    ASSERT_TRUE(m_ws.Run());
    ASSERT_EQ(rgb->GetChannelCount(), 3) << "red, green and blue";
    const TArray<SStackFrame> frames = rgb->GetFrames();
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(frames[c].record.include) << names[c];
        EXPECT_TRUE(frames[c].record.aligned)
            << names[c] << ": " << AlignStatusName(frames[c].record.alignStatus);
        CImagePlane16 plane;
        rgb->GetChannelImage(c, plane);
        // An empty plane would make the mean below a division by zero, so the test stops first.
        ASSERT_GT(plane.GetPixelCount(), 0) << names[c] << " channel image";
        double sum = 0.0;
        for (int64_t p = 0; p < plane.GetPixelCount(); ++p)
            sum += plane.pixels[p];
        // The mean covers the whole canvas, including samples that no frame reached. A black
        // channel would give 0.
        EXPECT_GT(sum / double(plane.GetPixelCount()), 1000.0) << names[c] << " channel is not black";
        rgb->ReleaseChannelImage(plane);
    }
}

TEST_F(StackPipelineTest, DrizzleDoublesTheCanvasAndHalvesThePlaneScale) {
    CImageStack* stack = m_ws.AddStack(nullptr, "Luminance");
    for (int i = 0; i < 3; ++i)
        m_ws.AddFrame(stack, EightFrames()[size_t(i)]);
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState single = stack->GetPassState();

    stack->SetPropertyBool("useDrizzle", true);
    EXPECT_EQ(stack->GetResolution(), 2.0f);
    // Only the canvas step and those after it have to run again; the alignment stamp compared
    // below must survive the change.
    EXPECT_EQ(stack->GetPassState().canvasStamp, 0) << "useDrizzle resets the canvas stamp";
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState doubled = stack->GetPassState();
    EXPECT_EQ(doubled.alignmentStamp, single.alignmentStamp) << "no new alignment";
    // Doubling may round differently from the single-size canvas, so one pixel of difference is
    // allowed: a width of 251 may become 501 to 503.
    EXPECT_NEAR(doubled.canvasWidth, 2 * single.canvasWidth, 1);
    EXPECT_NEAR(doubled.canvasHeight, 2 * single.canvasHeight, 1);
    CImagePlane16 plane;
    stack->GetChannelImage(0, plane);
    EXPECT_EQ(plane.width, doubled.canvasWidth);
    EXPECT_EQ(plane.scaleX, 0.5f);
    EXPECT_EQ(plane.scaleY, 0.5f);
    stack->ReleaseChannelImage(plane);
}

TEST_F(StackPipelineTest, SyntheticFlatFieldFlattensAGradient) {
    CImageStack* stack = m_ws.AddStack(nullptr, "Luminance");
    for (int i = 0; i < 3; ++i) {
        SStarFieldOptions o = EightFrames()[size_t(i)];
        o.gradientX = 1.0f; // 240 levels across the frame, within the sky background
        m_ws.AddFrame(stack, o);
    }
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState pass = stack->GetPassState();
    const CString name = stack->GetChannels()[0].name;
    const int w = pass.canvasWidth, h = pass.canvasHeight;
    // The samples are read before the flat field is switched on, because the second run stores its
    // image under the same name.
    std::vector<uint16_t> plain = StoredWords(name);
    // ColumnBandMedian indexes by this width and height, so the size must match before it is
    // called.
    ASSERT_EQ(plain.size(), size_t(w) * size_t(h));
    // The two bands are centred at 3/16 and 13/16 of the width and leave out the outer eighth on
    // either side. Their centres are 5/8 of the width apart, so one level per column over 240
    // columns gives a difference of about 150, above the 100 required below.
    const float plainSlope =
        ColumnBandMedian(plain, w, h, w * 3 / 4, w * 7 / 8) - ColumnBandMedian(plain, w, h, w / 8, w / 4);

    stack->SetPropertyBool("useSynthFlatField", true);
    ASSERT_TRUE(m_ws.Run());
    std::vector<uint16_t> flat = StoredWords(name);
    // The flat field must not change the canvas size, which also lets the second measurement use
    // the same w and h.
    ASSERT_EQ(flat.size(), plain.size());
    const float flatSlope =
        ColumnBandMedian(flat, w, h, w * 3 / 4, w * 7 / 8) - ColumnBandMedian(flat, w, h, w / 8, w / 4);
    EXPECT_GT(plainSlope, 100.0f) << "the generated gradient should show in the plain stack";
    // The absolute value makes an overcorrected background fail too. With a plain difference of
    // 150, the flattened one must stay below 37.5 in either direction.
    EXPECT_LT(std::fabs(flatSlope), plainSlope / 4.0f)
        << "background difference across the stack: " << flatSlope << " with the flat field, " << plainSlope
        << " without";
}

TEST_F(StackPipelineTest, EachChangeRerunsOnlyTheStepsAfterIt) {
    CImageStack* stack = m_ws.AddStack(nullptr, "Luminance");
    std::vector<IImageNode*> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(m_ws.AddFrame(stack, EightFrames()[size_t(i)]));
    // HDR processing is on before the first run, so the later comparison shows the effect of the
    // slider alone and not of switching the processing on.
    stack->SetPropertyBool("hdrCurvesProcessEnabled", true);
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState first = stack->GetPassState();
    const CString name = stack->GetChannels()[0].name;
    const std::vector<uint16_t> before = StoredWords(name);

    // An HDR slider: only processing and the final images.
    stack->SetPropertyFloat("hdrCurvesIntensity", 90.0f);
    EXPECT_TRUE(stack->NeedsUpdate());
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState hdr = stack->GetPassState();
    EXPECT_EQ(hdr.alignmentStamp, first.alignmentStamp);
    EXPECT_EQ(hdr.canvasStamp, first.canvasStamp);
    EXPECT_EQ(hdr.stackingStamp, first.stackingStamp);
    EXPECT_GT(hdr.processingStamp, first.processingStamp);
    EXPECT_NE(StoredWords(name), before) << "a stronger HDR curve changes the final image";

    // Excluding a frame restacks without realigning.
    frames[2]->SetPropertyBool("stackShow", false);
    EXPECT_FALSE(frames[2]->GetPropertyBool("stackShow"));
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState shown = stack->GetPassState();
    EXPECT_EQ(shown.alignmentStamp, first.alignmentStamp);
    // The canvas is kept even though one frame is left out, so only stacking and the steps after
    // it run again.
    EXPECT_EQ(shown.canvasStamp, first.canvasStamp);
    EXPECT_GT(shown.stackingStamp, hdr.stackingStamp);
    SChannelInfo info;
    stack->GetChannelInfo(0, info);
    EXPECT_EQ(info.exposure, 3 * 60) << "the excluded frame adds no exposure";

    // The red filter turns the channel red and analyses every frame again. The engine is stopped
    // first, so that no worker analyses the frames again before their records are read.
    m_ws.Stop();
    stack->SetPropertyInt("filter", channelRed);
    const TArray<SStackChannel> channels = stack->GetChannels();
    ASSERT_EQ(channels.GetSize(), 1);
    EXPECT_EQ(channels[0].kind, channelRed);
    // The new kind changes the suffix from "-1" to "-2", so the red image has another name than
    // the luminance image made before. The name is already valid before the run that fills it.
    EXPECT_EQ(channels[0].name.Std(), stack->GetCacheKey().Std() + "-2");
    for (const SStackFrame& frame : stack->GetFrames())
        EXPECT_EQ(frame.record.stamp, 0) << "filter resets " << frame.record.node->GetName().Std();
    ASSERT_TRUE(m_ws.Run());
    // Stamps keep growing from one run to the next. An alignment stamp above the last processing
    // stamp therefore proves that the frames were aligned again after the previous run had
    // finished.
    EXPECT_GT(stack->GetPassState().alignmentStamp, shown.processingStamp) << "frames aligned again";
    EXPECT_FALSE(stack->NeedsUpdate());
    EXPECT_FALSE(StoredWords(channels[0].name).empty()) << "the red channel's final image";
}

TEST_F(StackPipelineTest, RefreshRestacksOrWithShiftReanalyses) {
    CImageStack* stack = m_ws.AddStack(nullptr, "Luminance");
    for (int i = 0; i < 2; ++i)
        m_ws.AddFrame(stack, EightFrames()[size_t(i)]);
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState first = stack->GetPassState();

    stack->Refresh();
    ASSERT_TRUE(m_ws.Run());
    const SStackPassState plain = stack->GetPassState();
    EXPECT_EQ(plain.alignmentStamp, first.alignmentStamp) << "Refresh without Shift keeps the alignment";
    // A plain Refresh starts again at the canvas step, although no property was changed.
    EXPECT_GT(plain.canvasStamp, first.canvasStamp);

    // The query stands in for the keyboard and reports Shift as held. It is needed only during
    // Refresh and is removed straight after, so that later calls do not see the key as still
    // pressed.
    SetShiftKeyQuery([] { return true; });
    stack->Refresh();
    SetShiftKeyQuery(nullptr);
    ASSERT_TRUE(m_ws.Run());
    EXPECT_GT(stack->GetPassState().alignmentStamp, plain.processingStamp)
        << "Refresh with Shift held analyses and aligns again";
}

} // namespace
