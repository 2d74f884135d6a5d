// The image stack node on its own: creation, the child list, channel records, the properties it
// answers for itself and for its children, the frame geometry, and an update run step by step
// (progress texts, cancellation).
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/Format.h"
#include "image/DisplayBitmap.h"
#include "image/ImageHistogram.h"
#include "image/ImageStore.h"
#include "stacking/ImageStack.h"
#include "stacking/StackNodeKind.h"
#include "tests/fixtures/StarField.h"
#include "workspace/ImageFolder.h"
#include "workspace/UpdateSignals.h"
#include "workspace/UpdateWorkList.h"

namespace {

// A frame with channels of given kinds that all lend the same plane, a camera name and a
// temperature range. It can report the stack's progress text whenever the stack reads it, and
// set an event when a text with a given prefix appears.
class CFakeFrame : public IImageNode {
public:
    // The plane is moved in and stays with the frame; without one, GetChannelImage hands out an
    // empty plane. The stamp is taken here because the fake has no Update of its own that would
    // take one.
    CFakeFrame(NodeId id, std::vector<int> kinds, CImagePlane16&& plane = CImagePlane16())
        : IImageNode(id), m_kinds(std::move(kinds)), m_plane(std::move(plane)) {
        m_stamp = NextUpdateStamp();
    }
    // Reports the deletion through a flag that belongs to the test, so the flag has to be in scope
    // for as long as the frame can still be deleted.
    ~CFakeFrame() override {
        if (m_deleted) *m_deleted = true;
    }

    // Asking for the name, the channel count or an image doubles as a sampling point: the stack
    // reads its frames while it works, and Observe then notes the progress text of that moment.
    CString GetName() override {
        Observe();
        return FormatString("frame%d", m_id);
    }
    int GetChannelCount() override {
        Observe();
        return int(m_kinds.size());
    }
    // An index out of range leaves `info` as the caller passed it in.
    void GetChannelInfo(int index, SChannelInfo& info) override {
        if (index < 0 || index >= int(m_kinds.size())) return;
        info.kind = m_kinds[size_t(index)];
        info.exposure = m_exposure;
        info.extra = 1;
    }
    // Adopt is given the frame's own pixel pointer, so the borrower sees the same memory and the
    // frame must outlive the loan. A bad index or a frame without pixels gives a reset plane.
    void GetChannelImage(int index, CImagePlane16& plane) override {
        Observe();
        if (index < 0 || index >= int(m_kinds.size()) || m_plane.IsEmpty()) {
            plane.Reset();
            return;
        }
        plane.Adopt(m_plane.id, m_plane.width, m_plane.height, m_plane.pixels);
    }
    void ReleaseChannelImage(CImagePlane16& plane) override { plane.Reset(); }
    ImageNodeType GetNodeType() override { return typeFITSImage; }
    // Answers the temperature from the field, whatever the case of the name, and leaves other
    // names to the base class. GetPropertyString does the same for the camera.
    SPropertyRange GetPropertyRange(const CString& name) override {
        if (name.EqualsNoCase("temperature")) return m_temperature;
        return IImageNode::GetPropertyRange(name);
    }
    CString GetPropertyString(const CString& name) override {
        if (name.EqualsNoCase("cameraName")) return m_camera;
        return IImageNode::GetPropertyString(name);
    }

    int m_exposure = 60;
    CString m_camera;
    // -666 stands for an unknown temperature. The camera test expects a range with this value at
    // either end to be left out of the stack's range.
    SPropertyRange m_temperature{-666.0f, -666.0f};
    bool* m_deleted = nullptr;
    IImageNode* m_watched = nullptr; // whose progress texts are recorded
    // Not owned. The frames of a test share one set, which is why Observe locks around the
    // insertion.
    std::set<std::string>* m_texts = nullptr;
    std::string m_stopPrefix; // sets m_stop when a text with this prefix is seen
    // Null for a frame that stops nothing. The cancellation test points it at m_restart, the event
    // that the fixture passes to the update, so a frame can cancel the very update that is reading
    // it.
    CEvent* m_stop = nullptr;

private:
    // Samples the watched node's progress text on the calling thread. Does nothing unless both the
    // node and the text set are given, so ordinary frames need no setup.
    void Observe() {
        if (!m_watched || !m_texts) return;
        const std::string text = m_watched->GetUpdateStatusText().Std();
        // Frames are read from several threads at once (the analysis, the read-ahead).
        static std::mutex textsLock;
        {
            std::lock_guard<std::mutex> guard(textsLock);
            m_texts->insert(text);
        }
        // Searching backwards from position 0 can match at the very start only, so this is a
        // "starts with" test: "Stacking" matches "Stacking frame 1" but not a text with the word
        // further on. The check for an empty prefix is needed because an empty one would match any
        // text.
        if (m_stop && !m_stopPrefix.empty() && text.rfind(m_stopPrefix, 0) == 0) m_stop->Set();
    }

    // One entry per channel; the position is the channel index and the value the kind reported for
    // it.
    std::vector<int> m_kinds;
    CImagePlane16 m_plane;
};

// A plane of 200 x 150 pixels, whose centre (100, 75) the geometry test relies on. The sky seed is
// fixed, so planes made here show the same stars and can be aligned with each other; placement and
// noise are what differ.
CImagePlane16 StarPlane(float shiftX, float shiftY, float rotation, uint32_t noiseSeed) {
    SStarFieldOptions o;
    o.width = 200;
    o.height = 150;
    o.skyWidth = 260;
    o.skyHeight = 210;
    o.starCount = 30;
    o.seed = 11;
    o.noiseSeed = noiseSeed;
    o.shiftX = shiftX;
    o.shiftY = shiftY;
    o.rotation = rotation;
    o.skyLevel = 2000.0f;
    return GenerateStarField(o).plane;
}

// The image store is shared by the whole process, so it is emptied before and after a test to keep
// planes of one test from turning up in the next. Stacks hang under m_root, and frames under their
// stack.
class ImageStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterStackNodeKind();
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }
    void TearDown() override { GetImageStore().FreeAll(); }

    // Creates the stack through the factory and appends it to the root. The result is null if the
    // factory made some other class.
    CImageStack* NewStack(const char* name = "Luminance") {
        IImageNode* node = CreateStackNode(m_nextId++, CString(name));
        m_root.AddChild(node, -1);
        return dynamic_cast<CImageStack*>(node);
    }
    // The stack takes over the new frame, and the returned pointer is for setup and checks. Frames
    // are appended, so the child index follows the order of the calls, which the tests count on
    // when they use GetFrames()[i].
    CFakeFrame* AddFrame(IImageNode* stack, std::vector<int> kinds, CImagePlane16&& plane = CImagePlane16()) {
        auto* frame = new CFakeFrame(m_nextId++, std::move(kinds), std::move(plane));
        stack->AddChild(frame, -1);
        return frame;
    }
    // Runs the stack's update on this thread.
    void Update(IImageNode* stack) { stack->Update(SUpdateSignals{&m_restart, nullptr, nullptr}); }

    CImageFolder m_root{1};
    // Starts at 2 because the root has id 1. Stacks and frames draw from the same counter, so ids
    // do not repeat within a test.
    NodeId m_nextId = 2;
    // Setting this event cancels an update that runs with it. It must be reset before the next
    // update is to run to its end.
    CEvent m_restart;
};

TEST_F(ImageStackTest, CreateStackNodeGivesACacheKeyAndBothProcesses) {
    CImageStack* stack = NewStack("Luminance");
    ASSERT_NE(stack, nullptr);
    const std::string key = stack->GetCacheKey().Std();
    // "Luminance-" has 10 characters and the number 8, so the key is 18 long. This is an ASSERT
    // because the lines below cut the key at position 10 and convert the rest.
    ASSERT_EQ(key.size(), std::string("Luminance-").size() + 8) << key;
    EXPECT_EQ(key.substr(0, 10), "Luminance-");
    const long number = std::stol(key.substr(10));
    // The two bounds enclose exactly the eight-digit numbers without a leading zero, which keeps
    // the length of the key constant.
    EXPECT_GE(number, 10000000);
    EXPECT_LE(number, 99999999);

    CProcessChain& chain = stack->GetProcessChain();
    ASSERT_EQ(chain.GetProcessCount(), 2);
    EXPECT_NE(chain.FindProcess("hdrCurvesProcess"), nullptr);
    EXPECT_NE(chain.FindProcess("rlDeconvolutionProcess"), nullptr);
    EXPECT_FALSE(chain.IsEntryEnabled(0)) << "processes start disabled";
    // The property named after the process tells that it is in the chain, not that it is switched
    // on: it is true here although the entry is disabled. Switching on goes through
    // "hdrCurvesProcessEnabled".
    EXPECT_TRUE(stack->GetPropertyBool("hdrCurvesProcess"));

    EXPECT_EQ(stack->GetName().Std(), "Luminance");
    EXPECT_EQ(stack->GetNodeType(), typeStack);
    EXPECT_EQ(stack->GetPropertyString("nodeType").Std(), "Image Stack");
    EXPECT_EQ(stack->GetPropertyInt("filter"), 1);
    EXPECT_TRUE(stack->GetPropertyBool("hasAddImagesButton"));
    EXPECT_TRUE(stack->GetPropertyBool("isAligningNode"));
    EXPECT_TRUE(stack->GetPropertyBool("newStackGroup"));
    EXPECT_FALSE(stack->GetPropertyBool("useDrizzle"));
    EXPECT_EQ(stack->GetUpdateStatusText().Std(), "Updating Image");

    // No children: nothing to compute, and an update only takes a stamp.
    EXPECT_FALSE(stack->NeedsUpdate());
    // Read before the update, so a larger stamp on the stack proves that it was taken during the
    // update.
    const UpdateStamp before = GetUpdateStampCounter();
    Update(stack);
    EXPECT_GT(stack->GetStamp(), before);
    EXPECT_FALSE(stack->IsBusy());
}

TEST_F(ImageStackTest, ChannelsFollowTheKindsOfTheChildrenAndTheFilter) {
    CImageStack* stack = NewStack();
    CFakeFrame* mono = AddFrame(stack, {channelLuminance});
    AddFrame(stack, {channelRed, channelGreen, channelBlue});
    CFakeFrame* excluded = AddFrame(stack, {channelLuminance});
    // An exposure unlike the default of 60 makes a mistake visible: if this frame were counted,
    // luminance would report 560 instead of 60.
    excluded->m_exposure = 500;
    excluded->SetPropertyBool("stackShow", false);

    TArray<SStackChannel> channels = stack->GetChannels();
    ASSERT_EQ(channels.GetSize(), 4);
    const int kinds[] = {channelLuminance, channelRed, channelGreen, channelBlue};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(channels[c].kind, kinds[c]) << "channel " << c << " in order of first appearance";
        EXPECT_EQ(channels[c].name.Std(), FormatString("%s-%d", stack->GetCacheKey(), kinds[c]).Std());
    }
    EXPECT_EQ(channels[0].exposure, 60) << "the excluded frame adds no exposure";
    EXPECT_EQ(channels[0].extra, 1);
    ASSERT_EQ(channels[0].frames.GetSize(), 2) << "but keeps its place in the frame list";
    // The list holds child indices. Luminance comes from children 0 and 2, as child 1 has only
    // red, green and blue.
    EXPECT_EQ(channels[0].frames[1], 2);
    EXPECT_EQ(channels[3].frames.GetSize(), 1);

    // The filter renames the luminance channels, and every frame is analysed again.
    stack->SetPropertyInt("filter", channelGreen);
    // The local list is a copy, so it has to be fetched again after the change. Luminance now
    // counts as green and joins the green of the colour frame, so four channels become three:
    // green from children 0, 1 and 2, then red and blue.
    channels = stack->GetChannels();
    ASSERT_EQ(channels.GetSize(), 3);
    EXPECT_EQ(channels[0].kind, channelGreen);
    EXPECT_EQ(channels[0].frames.GetSize(), 3) << "green from the mono frames and the colour frame";
    EXPECT_EQ(channels[0].name.Std(), stack->GetCacheKey().Std() + "-3");
    EXPECT_FALSE(stack->GetPropertyBool("stackShow:unused"));
    EXPECT_TRUE(mono->GetPropertyBool("stackShow"));
    EXPECT_TRUE(stack->GetPropertyBool("hdrCurvesColorAdj"));
}

TEST_F(ImageStackTest, StackShowChannelExcludesEveryFrameOfTheSameColour) {
    CImageStack* stack = NewStack();
    CFakeFrame* red1 = AddFrame(stack, {channelRed});
    CFakeFrame* green = AddFrame(stack, {channelGreen});
    CFakeFrame* red2 = AddFrame(stack, {channelRed});
    CFakeFrame* colour = AddFrame(stack, {channelRed, channelGreen, channelBlue});
    // The highlight goes to the second red frame while the flag is changed on the first, so
    // clearing it shows that the side effect reaches the other frames of that colour.
    ASSERT_TRUE(stack->SetHighlightedFrame(red2->GetId()));

    // Set on one child but carried out for its siblings: frames whose single channel has the same
    // kind are excluded with it.
    red1->SetPropertyBool("stackShowChannel", false);
    EXPECT_FALSE(red1->GetPropertyBool("stackShow"));
    EXPECT_FALSE(red2->GetPropertyBool("stackShow"));
    EXPECT_TRUE(green->GetPropertyBool("stackShow"));
    EXPECT_TRUE(colour->GetPropertyBool("stackShow")) << "a frame with three channels is not of one colour";
    EXPECT_EQ(stack->GetHighlightedFrame(), 0) << "excluding the highlighted frame clears the highlight";

    colour->SetPropertyBool("stackShowChannel", false);
    EXPECT_FALSE(colour->GetPropertyBool("stackShow")) << "several channels: treated as stackShow";
    EXPECT_TRUE(green->GetPropertyBool("stackShow"));
}

TEST_F(ImageStackTest, CameraNameAndTemperatureOverTheIncludedChildren) {
    // The three lists run in parallel, one entry per child; the last two members are the answers
    // expected from the stack.
    struct SCase {
        std::vector<const char*> cameras;
        std::vector<SPropertyRange> temperatures;
        std::vector<bool> included;
        const char* camera;
        SPropertyRange temperature;
    };
    // The expected range runs from the lowest low to the highest high of the included children. In
    // the first row, lows -10 and -12 and highs -8 and -9 give -12 to -8. Differing camera names
    // give "Various", and with no usable child the answers are "None" and -666. In the last row
    // each range has one unknown end, so neither counts.
    const SCase cases[] = {
        {{"A", "A"}, {{-10, -8}, {-12, -9}}, {true, true}, "A", {-12, -8}},
        {{"A", "B"}, {{-10, -8}, {-666, -666}}, {true, true}, "Various", {-10, -8}},
        {{"", "B", "B"}, {{-666, -666}, {-5, -5}, {-7, -6}}, {true, true, true}, "B", {-7, -5}},
        {{"A", "B"}, {{-10, -8}, {-20, -1}}, {true, false}, "A", {-10, -8}},
        {{"A"}, {{-10, -8}}, {false}, "None", {-666, -666}},
        {{"", ""}, {{-666, -1}, {-2, -666}}, {true, true}, "None", {-666, -666}},
    };
    for (const SCase& c : cases) {
        CImageStack* stack = NewStack();
        for (size_t i = 0; i < c.cameras.size(); ++i) {
            CFakeFrame* frame = AddFrame(stack, {channelLuminance});
            // The fields are filled in after the frame has joined the stack, so the stack has to
            // ask its children at the time of the query.
            frame->m_camera = c.cameras[i];
            frame->m_temperature = c.temperatures[i];
            if (!c.included[i]) frame->SetPropertyBool("stackShow", false);
        }
        const std::string label = std::string("cameras ") + std::to_string(c.cameras.size()) + " first " +
                                  c.cameras[0] + (c.included.back() ? "" : " (last excluded)");
        EXPECT_EQ(stack->GetPropertyString("cameraName").Std(), c.camera) << label;
        const SPropertyRange range = stack->GetPropertyRange("temperature");
        EXPECT_EQ(range.low, c.temperature.low) << label;
        EXPECT_EQ(range.high, c.temperature.high) << label;
    }
}

TEST_F(ImageStackTest, LevelAdjustmentsBelongToTheHighlightedChild) {
    CImageStack* stack = NewStack();
    CFakeFrame* mono = AddFrame(stack, {channelLuminance});
    CFakeFrame* colour = AddFrame(stack, {channelRed, channelGreen, channelBlue});

    // The return value tells whether the highlight changed, not whether the id is acceptable. Id 0
    // stands for no highlight, so clearing it here changes nothing, while the same call at the end
    // of the test returns true.
    EXPECT_FALSE(stack->SetHighlightedFrame(0)) << "nothing highlighted yet";
    EXPECT_FALSE(stack->SetHighlightedFrame(999)) << "not a child";
    EXPECT_EQ(stack->GetPropertyFloat("stackRedLevelAdj"), 0.0f);
    stack->SetPropertyFloat("stackRedLevelAdj", 500.0f); // no highlight: nobody keeps it
    EXPECT_EQ(colour->GetPropertyFloat("stackRedLevelAdj"), 0.0f);

    ASSERT_TRUE(stack->SetHighlightedFrame(colour->GetId()));
    EXPECT_FALSE(stack->SetHighlightedFrame(colour->GetId())) << "same id: no change";
    EXPECT_TRUE(stack->GetPropertyBool("alignmentGroup"));
    EXPECT_TRUE(stack->GetPropertyBool("stackLevelsGroup"));
    EXPECT_TRUE(stack->GetPropertyBool("stackHasRGBLevels"));
    EXPECT_FALSE(stack->GetPropertyBool("newStackGroup"));
    // The stack passes the value on to the highlighted child's entry. An adjustment of 1000 gives
    // red the factor 2 against 1 and 1; multiplied by 3/4 so that the sum is 3, this becomes 1.5,
    // 0.75 and 0.75.
    stack->SetPropertyFloat("stackRedLevelAdj", 1000.0f);
    EXPECT_EQ(stack->GetPropertyFloat("stackRedLevelAdj"), 1000.0f);
    EXPECT_EQ(colour->GetPropertyFloat("stackRedLevelAdj"), 1000.0f) << "the child reads it from its stack";
    EXPECT_EQ(mono->GetPropertyFloat("stackRedLevelAdj"), 0.0f);
    // A stamp of 0 means that there is no stacking result to use.
    EXPECT_EQ(stack->GetPassState().stackingStamp, 0);
    // Factors 2, 1, 1 rescaled to sum 3.
    const SLevelAdjustments levels = stack->GetFrames()[1].levels;
    EXPECT_FLOAT_EQ(ChannelLevelFactor(levels, channelRed), 1.5f);
    EXPECT_FLOAT_EQ(ChannelLevelFactor(levels, channelGreen), 0.75f);

    ASSERT_TRUE(stack->SetHighlightedFrame(mono->GetId()));
    EXPECT_FALSE(stack->GetPropertyBool("stackHasRGBLevels"));
    EXPECT_TRUE(stack->SetHighlightedFrame(0));
    EXPECT_FALSE(stack->GetPropertyBool("alignmentGroup"));
}

TEST_F(ImageStackTest, RemovedChildrenLiveUntilTheNextWorkList) {
    CImageStack* stack = NewStack();
    CFakeFrame* keep = AddFrame(stack, {channelLuminance});
    CFakeFrame* gone = AddFrame(stack, {channelRed});
    bool deleted = false;
    gone->m_deleted = &deleted;
    ASSERT_TRUE(stack->SetHighlightedFrame(gone->GetId()));

    // Starts with a value that is neither expected answer, so the -1 and the 1 below must have
    // been written by RemoveChild.
    int index = 7;
    // This frame lives in the test's own scope and was never added, so the stack must neither take
    // it over nor delete it.
    CFakeFrame stranger(99, {channelLuminance});
    stack->RemoveChild(&stranger, index);
    EXPECT_EQ(index, -1);
    stack->RemoveChild(gone, index);
    // The index is the place the child had before its removal.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(stack->GetChildCount(), 1);
    EXPECT_EQ(stack->GetChild(0), keep);
    EXPECT_EQ(stack->GetChild(5), nullptr);
    EXPECT_EQ(stack->GetHighlightedFrame(), 0);
    EXPECT_EQ(stack->GetChannelCount(), 1) << "the red channel left with its frame";
    EXPECT_FALSE(deleted) << "a removed child waits for the next work list";

    // Building the work list is the point at which removed children are deleted. The call on the
    // root reaches the stack below it, so the flag changes during AddToWorkList, not earlier in
    // RemoveChild.
    CUpdateWorkList list;
    m_root.AddToWorkList(list, nullptr);
    EXPECT_TRUE(deleted);
    list.Flatten();
    EXPECT_EQ(list.GetEntryCount(), 3) << "root, stack and the remaining frame";
}

TEST_F(ImageStackTest, UpdateReportsItsStepsAndTheFrameGeometryFollows) {
    CImageStack* stack = NewStack("Deep");
    std::set<std::string> texts;
    std::vector<CFakeFrame*> frames;
    // Shift in x, shift in y and rotation for each frame. The shifts are small against the frame
    // size, so the three frames overlap widely, which the click test below needs.
    const float placements[3][3] = {{0, 0, 0}, {6, -4, 0.04f}, {-5, 7, -0.03f}};
    for (int i = 0; i < 3; ++i) {
        CFakeFrame* frame =
            AddFrame(stack, {channelLuminance},
                     StarPlane(placements[i][0], placements[i][1], placements[i][2], uint32_t(40 + i)));
        frame->m_watched = stack;
        frame->m_texts = &texts;
        frames.push_back(frame);
    }
    // Processes start disabled, so this one is switched on to give the processing step something
    // to run.
    stack->SetPropertyBool("hdrCurvesProcessEnabled", true);
    Update(stack);
    EXPECT_FALSE(stack->NeedsUpdate());
    EXPECT_FALSE(stack->IsBusy());
    // Texts are sampled only when a frame is read, so the set is not a complete record. The check
    // therefore looks for the start of one text per step, not for an exact list.
    for (const char* prefix : {"Analyzing frame", "Aligning frame", "Stacking frame"}) {
        bool seen = false;
        for (const std::string& text : texts)
            seen = seen || text.rfind(prefix, 0) == 0;
        EXPECT_TRUE(seen) << "no progress text starting with \"" << prefix << "\" was seen";
    }
    EXPECT_EQ(stack->GetUpdateStatusText().Std(), "Processing Deep");

    // A copy of the finished pass, used below for the canvas size and for the origin that turns
    // alignment offsets into canvas positions.
    const SStackPassState pass = stack->GetPassState();
    for (int i = 0; i < 3; ++i) {
        Transform2D forward, inverse;
        float size[2];
        ASSERT_TRUE(stack->GetChildTransform(frames[size_t(i)], &forward, &inverse, size)) << "frame " << i;
        EXPECT_EQ(size[0], float(pass.canvasWidth));
        float cx, cy, bx, by;
        // Records measure from the frame's centre. Rotation leaves that point where it is, so it
        // must land exactly on the offset plus the canvas origin.
        forward.Apply(100.0f, 75.0f, cx, cy); // the frame's centre pixel on the canvas
        const SAlignFrameRecord r = stack->GetFrames()[i].record;
        EXPECT_NEAR(cx, r.offsetX + pass.canvasOriginX, 1e-3f) << "frame " << i;
        EXPECT_NEAR(cy, r.offsetY + pass.canvasOriginY, 1e-3f) << "frame " << i;
        // Goes from the canvas back to the frame and forth again. A canvas step of (10, -20)
        // turned back by the rotation gives x = 100 + 10 cos - 20 sin, which is 110 for an
        // unrotated frame.
        inverse.Apply(cx + 10.0f, cy - 20.0f, bx, by);
        forward.Apply(bx, by, cx, cy);
        EXPECT_NEAR(bx, 100.0f + 10.0f * std::cos(r.rotation) - 20.0f * std::sin(r.rotation), 1e-3f);

        // Clicking a frame's centre: the frame nearest to its own centre wins.
        NodeId hit = 0;
        ASSERT_TRUE(
            stack->HitTestFrame(r.offsetX + pass.canvasOriginX, r.offsetY + pass.canvasOriginY, 1.0f, hit));
        EXPECT_EQ(hit, frames[size_t(i)]->GetId()) << "hit at the centre of frame " << i;

        CStarList stars;
        ASSERT_TRUE(stack->GetChildStars(frames[size_t(i)], stars));
        ASSERT_EQ(stars.GetSize(), r.stars.GetSize());
        // Stars in the record are relative to the centre; adding half the width of 200 gives the
        // plane's own pixels.
        EXPECT_FLOAT_EQ(stars[0].x, r.stars[0].x + 100.0f) << "stars come back in plane pixels";
    }
    // Far outside every frame: no hit. With a highlight, repeated clicks cycle through the
    // frames covering the point, the highlighted one last.
    NodeId hit = 0;
    EXPECT_FALSE(stack->HitTestFrame(-500.0f, -500.0f, 1.0f, hit));
    ASSERT_TRUE(stack->SetHighlightedFrame(frames[0]->GetId()));
    // The canvas origin is where an offset of zero lands. It lies well inside all three frames, so
    // the clicks below have three candidates to cycle through.
    const float px = pass.canvasOriginX, py = pass.canvasOriginY;
    std::vector<NodeId> order;
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(stack->HitTestFrame(px, py, 1.0f, hit));
        order.push_back(hit);
        // The next click depends on this highlight. Starting from frame 0, the hits are frame 1,
        // frame 2 and then frame 0 again.
        stack->SetHighlightedFrame(hit);
    }
    EXPECT_EQ(order, (std::vector<NodeId>{frames[1]->GetId(), frames[2]->GetId(), frames[0]->GetId()}));

    // The highlighted frame's outline, handed to the painter in bitmap pixels.
    static SFrameOverlay painted;
    // Static, like the overlay, because the painter below captures nothing and can reach only
    // variables of static duration.
    static int paints = 0;
    SetFrameOverlayPainter([](CDisplayBitmap&, const SFrameOverlay& overlay) {
        painted = overlay;
        ++paints;
    });
    std::unique_ptr<CDisplayBitmap> bitmap;
    // At scale 1 a bitmap pixel is a canvas pixel, so the outline can be compared with canvas
    // positions directly.
    stack->RenderView(1.0f, 1.0f, bitmap);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would keep
    // the painter installed for later tests.
    SetFrameOverlayPainter(nullptr);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Width(), pass.canvasWidth);
    ASSERT_EQ(paints, 1);
    const SAlignFrameRecord r0 = stack->GetFrames()[0].record;
    EXPECT_EQ(painted.label.Std(), frames[0]->GetName().Std());
    EXPECT_EQ(painted.charHeight, 14);
    const float c = std::cos(r0.rotation), sn = std::sin(r0.rotation);
    // The first corner is (-100, -75) from the centre. Rotated, it is (-100 cos + 75 sin, -100 sin
    // - 75 cos), then moved by the offset and the canvas origin. A segment holds its start x and y
    // followed by its end x and y.
    EXPECT_NEAR(painted.segments[0][0], -100.0f * c + 75.0f * sn + r0.offsetX + pass.canvasOriginX, 1e-3f);
    EXPECT_NEAR(painted.segments[0][1], -100.0f * sn - 75.0f * c + r0.offsetY + pass.canvasOriginY, 1e-3f);
    EXPECT_EQ(painted.segments[0][2], painted.segments[1][0]) << "the outline is closed";

    // The channel histogram is built from the final image once per processing pass.
    CImageHistogram histogram;
    stack->GetChannelHistogram(0, histogram);
    ASSERT_TRUE(histogram.HasBins());
    EXPECT_GT(histogram.GetPeak(), 0.0f);
    // The histogram carries the stamp of the processing pass it was built from, which shows
    // whether it still fits the image.
    EXPECT_EQ(stack->GetChannels()[0].histogramStamp, pass.processingStamp);
    // The same object still holds the bins of channel 0, so this also shows that an index out of
    // range clears it.
    stack->GetChannelHistogram(5, histogram);
    EXPECT_FALSE(histogram.HasBins()) << "no channel 5";
}

TEST_F(ImageStackTest, CancelledUpdateKeepsTheNewAlignmentButNotTheLaterSteps) {
    CImageStack* stack = NewStack();
    std::set<std::string> texts;
    for (int i = 0; i < 2; ++i) {
        CFakeFrame* frame = AddFrame(stack, {channelLuminance},
                                     StarPlane(float(4 * i), float(-3 * i), 0.0f, uint32_t(60 + i)));
        frame->m_watched = stack;
        frame->m_texts = &texts;
        // Texts with this prefix appear once alignment is over. The first frame read during
        // stacking therefore cancels the update after the alignment is stored and before stacking
        // is complete.
        frame->m_stopPrefix = "Stacking";
        frame->m_stop = &m_restart;
    }
    const UpdateStamp stampBefore = stack->GetStamp();
    Update(stack);
    EXPECT_EQ(stack->GetStamp(), stampBefore) << "a cancelled update takes no stamp";
    EXPECT_FALSE(stack->IsBusy());
    const SStackPassState cancelled = stack->GetPassState();
    EXPECT_GT(cancelled.alignmentStamp, 0) << "the aligned frames are in the stack, and so is their stamp";
    EXPECT_EQ(cancelled.stackingStamp, 0);
    for (const SStackFrame& frame : stack->GetFrames())
        EXPECT_TRUE(frame.record.aligned);
    EXPECT_TRUE(stack->NeedsUpdate()) << "the canvas and stacking are still to be done";

    // A set event would cancel the second update as well.
    m_restart.Reset();
    // The prefix would match again in the second run, so the frames must lose their event too. The
    // cast holds because this test adds nothing but fake frames to the stack.
    for (int i = 0; i < stack->GetChildCount(); ++i)
        static_cast<CFakeFrame*>(stack->GetChild(i))->m_stop = nullptr;
    Update(stack);
    EXPECT_FALSE(stack->NeedsUpdate());
    // An unchanged stamp proves that the second update took up the stored alignment and went on
    // with the canvas and stacking.
    EXPECT_EQ(stack->GetPassState().alignmentStamp, cancelled.alignmentStamp) << "not aligned again";
    EXPECT_GT(stack->GetStamp(), stampBefore);
}

TEST_F(ImageStackTest, AFrameWithoutStarsStaysOutOfTheStackWithItsIncludeFlag) {
    CImageStack* stack = NewStack();
    AddFrame(stack, {channelLuminance}, StarPlane(0, 0, 0, 70));
    CImagePlane16 flat;
    // The same size as the star plane, so the constant value of the pixels, which leaves no star
    // to find, is what sets this frame apart.
    flat.Allocate("flat", 200, 150);
    for (int64_t i = 0; i < flat.GetPixelCount(); ++i)
        flat.pixels[i] = 3000;
    CFakeFrame* empty = AddFrame(stack, {channelLuminance}, std::move(flat));
    Update(stack);
    EXPECT_TRUE(empty->GetPropertyBool("stackShow")) << "the include flag stays the user's";
    // Frames are listed in child order, so entry 1 is the flat one. The failure is kept in its
    // record, apart from the include flag.
    const SAlignFrameRecord record = stack->GetFrames()[1].record;
    EXPECT_FALSE(record.aligned);
    EXPECT_STREQ(AlignStatusName(record.alignStatus), "no stars");
    SChannelInfo info;
    stack->GetChannelInfo(0, info);
    // Both frames report 60 and both are included, so counting the unaligned one would give 120.
    EXPECT_EQ(info.exposure, 60) << "only the frame that is stacked counts";
}

} // namespace
