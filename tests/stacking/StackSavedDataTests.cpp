// The stack's saved data: the exact layout of an empty stack, a full round trip, reopening an
// up-to-date workspace without recomputing, recomputing after the cache folder is lost, every
// version rule for old files written byte by byte, and damaged payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/MemoryStream.h"
#include "base/WORM.h"
#include "fits/FlatsStack.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/stacking/ImageStackTestSupport.h"

namespace {

// Runs the node's own SaveData against memory at the current version and copies the bytes out
// before the local worm goes away. Only the node's payload is captured: no workspace header and no
// envelope, so LoadData can read the result back directly.
std::vector<uint8_t> SavedBytes(IImageNode& node) {
    CWORM worm(1 << 20);
    CWorkspaceIO io(&worm, kWorkspaceVersion, CString("/"));
    node.SaveData(io);
    return std::vector<uint8_t>(worm.GetPointer(), worm.GetPointer() + worm.GetLength());
}

// Folds both outcomes into one string, so a test compares against either "<opened>" or the exact
// error text. The version passed in is the current one even for old files; the old version reaches
// the loader through the header written at the start of the file. Exceptions of other types pass
// through and fail the test.
std::string OpenFailure(CWorkspaceDoc& doc, const std::string& path) {
    try {
        CFileBlock block{CString(path)};
        CWorkspaceIO io(&block, kWorkspaceVersion, GetFolderPart(CString(path)));
        doc.Load(io, CString(path));
    } catch (const CException& e) {
        return e.GetErrorMessage().Std();
    }
    return "<opened>";
}

// Compares two captures of frame records; their node pointers may be gone, so only values count.
void ExpectSameFrames(const TArray<SStackFrame>& a, const TArray<SStackFrame>& b, const std::string& stack) {
    // A failed ASSERT returns from this helper only, and the calling test carries on. Stopping
    // here keeps the loop from indexing b past its end.
    ASSERT_EQ(a.GetSize(), b.GetSize()) << stack;
    for (int i = 0; i < a.GetSize(); ++i) {
        const SAlignFrameRecord& x = a[i].record;
        const SAlignFrameRecord& y = b[i].record;
        const std::string label = stack + " frame " + std::to_string(i);
        EXPECT_EQ(x.stamp, y.stamp) << label;
        EXPECT_EQ(x.include, y.include) << label;
        EXPECT_EQ(x.aligned, y.aligned) << label;
        EXPECT_EQ(x.width, y.width) << label;
        EXPECT_EQ(x.height, y.height) << label;
        // The floats are gathered into plain arrays so that memcmp can compare them bit for bit.
        // This is stricter than ==, as 0.0 and -0.0 differ, yet a NaN matches the same NaN. A new
        // float in the record has to be added to both lists in the same position.
        const float xs[] = {x.scaleX,  x.scaleY,   x.centerX,       x.centerY, x.offsetX,
                            x.offsetY, x.rotation, x.histogramPeak, x.level25, x.normalization};
        const float ys[] = {y.scaleX,  y.scaleY,   y.centerX,       y.centerY, y.offsetX,
                            y.offsetY, y.rotation, y.histogramPeak, y.level25, y.normalization};
        EXPECT_EQ(0, std::memcmp(xs, ys, sizeof(xs))) << label << " record values";
        ASSERT_EQ(x.stars.GetSize(), y.stars.GetSize()) << label;
        for (int s = 0; s < x.stars.GetSize(); ++s) {
            EXPECT_EQ(x.stars[s].x, y.stars[s].x) << label << " star " << s;
            EXPECT_EQ(x.stars[s].y, y.stars[s].y) << label << " star " << s;
        }
        EXPECT_EQ(x.starFlux, y.starFlux) << label << " star fluxes";
        for (int e = 0; e < 4; ++e) {
            EXPECT_EQ(a[i].levels.entries[e].isSet, b[i].levels.entries[e].isSet)
                << label << " level " << e + 1;
            EXPECT_EQ(a[i].levels.entries[e].value, b[i].levels.entries[e].value)
                << label << " level " << e + 1;
        }
    }
}

void ExpectSamePass(const SStackPassState& a, const SStackPassState& b, const std::string& stack) {
    // Comparing the whole struct bytewise covers fields the message does not print. When the four
    // stamp pairs shown are equal and this still fails, the difference lies in another field.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)))
        << stack << " pass state: stamps " << a.alignmentStamp << "/" << b.alignmentStamp << " "
        << a.canvasStamp << "/" << b.canvasStamp << " " << a.stackingStamp << "/" << b.stackingStamp << " "
        << a.processingStamp << "/" << b.processingStamp;
}

TEST(StackSavedData, AnEmptyStackWritesItsFieldsChainFlagsAndPassState) {
    RegisterStackTestKinds();
    CImageStack stack(5, CString("Empty"), CString("Empty-12345678"));
    // Gives the chain one process, so the chain section in the middle of the payload has content
    // and a misplaced one would shift the bytes after it.
    stack.AddProcess(processHDRCurves);
    stack.SetPropertyBool("collapsed", true);
    stack.SetPropertyBool("isMosaic", true);

    CWorkspaceBytes expected(kWorkspaceVersion);
    SStackBytes names;
    names.name = "Empty";
    names.cacheKey = "Empty-12345678";
    expected.StackBegin(names, 0).StackChannels({});
    CWORM chain(4096);
    CWorkspaceIO chainIo(&chain, kWorkspaceVersion, CString("/"));
    // The chain section comes from the chain's own SaveData, not from the byte builder. This test
    // therefore pins where the chain sits between the channels and the closing fields, and leaves
    // the chain's inner layout out.
    stack.GetProcessChain().SaveData(chainIo);
    expected.Raw(std::vector<uint8_t>(chain.GetPointer(), chain.GetPointer() + chain.GetLength()));
    SStackBytes flags;
    // Bit 1 is collapsed and bit 5 is mosaic, both set above; bit 2 is the add-images button,
    // which the test never sets, so a newly constructed stack is expected to carry it. The word is
    // 2 + 4 + 32 = 38. The other closing fields keep the builder's defaults and must match a stack
    // that has never been run.
    flags.flags = (1 << 1) | (1 << 2) | (1 << 5);
    expected.StackEnd(flags);
    EXPECT_EQ(SavedBytes(stack), expected.Bytes());
}

class StackWorkspaceFileTest : public ::testing::Test {
protected:
    // An LRGB arrangement and a flats group: "LRGB" holding a luminance stack and an RGB stack of
    // red, green and blue stacks, each with two frames.
    void Build() {
        // Creation order matters: LRGB becomes child 0 of the root and the flats group child 1,
        // and the tests fetch them by those positions.
        CImageStack* lrgb = m_ws.AddStack(nullptr, "LRGB");
        CImageStack* luminance = m_ws.AddStack(lrgb, "Luminance");
        for (int i = 0; i < 2; ++i)
            m_ws.AddFrame(luminance, EightFrames()[size_t(i)], 120);
        CImageStack* rgb = m_ws.AddStack(lrgb, "RGB");
        const char* names[] = {"Red", "Green", "Blue"};
        for (int c = 0; c < 3; ++c) {
            // Relies on the red, green and blue channel constants being consecutive. The frame
            // index 2 + 2 * c + i below gives red frames 2 and 3, green 4 and 5, blue 6 and 7,
            // leaving 0 and 1 to luminance, so no two stacks share a frame.
            CImageStack* colour = m_ws.AddStack(rgb, names[c], channelRed + c);
            for (int i = 0; i < 2; ++i)
                m_ws.AddFrame(colour, EightFrames()[size_t(2 + 2 * c + i)]);
        }
        IImageNode* flats = CreateFlatsNode(m_ws.Doc().TakeNextNodeId(), CString("Flats"));
        m_ws.Doc().AddNode(nullptr, flats);
        m_ws.AddFrame(flats, EightFrames()[0]);
        luminance->SetHighlightedFrame(luminance->GetChild(1)->GetId());
        luminance->SetPropertyFloat("stackLevelAdj", 120.0f);
        // These two flags are set before the first run and read back after reopening, which shows
        // that stack properties travel through the file along with the computed results.
        lrgb->SetPropertyBool("hdrCurvesProcessEnabled", true);
        lrgb->SetPropertyBool("collapsed", true);
    }

    // Returns raw pointers into the current document. Reopening replaces its nodes, so the list
    // has to be collected again afterwards and not kept.
    std::vector<CImageStack*> Stacks() {
        std::vector<CImageStack*> stacks;
        Collect(&m_ws.Doc().GetRoot(), stacks);
        return stacks;
    }
    // Visits a parent before its children, in child order. An unchanged tree thus gives the same
    // sequence before and after reopening, and captures can be paired by index. Frames and the
    // flats group fail the cast and are skipped, but their children are still walked.
    static void Collect(IImageNode* node, std::vector<CImageStack*>& stacks) {
        if (auto* stack = dynamic_cast<CImageStack*>(node)) stacks.push_back(stack);
        for (int i = 0; i < node->GetChildCount(); ++i)
            Collect(node->GetChild(i), stacks);
    }

    // Values only: the nodes the records point to are deleted when the workspace is reopened.
    struct SStackState {
        std::string name;
        std::vector<NodeId> frameIds;
        UpdateStamp stamp;
        bool alignedInOrder;
        SStackPassState pass;
        TArray<SStackFrame> frames;
        TArray<SStackChannel> channels;
        std::vector<std::vector<uint16_t>> images;
    };
    std::vector<SStackState> Capture() {
        std::vector<SStackState> states;
        for (CImageStack* stack : Stacks()) {
            // The initialisers follow the member order of SStackState, so reordering its fields
            // means reordering these too. The frame ids and images start empty and are filled
            // below.
            SStackState s{stack->GetName().Std(), {},
                          stack->GetStamp(),      stack->IsAlignedInOrder(),
                          stack->GetPassState(),  stack->GetFrames(),
                          stack->GetChannels(),   {}};
            for (int i = 0; i < stack->GetChildCount(); ++i)
                s.frameIds.push_back(stack->GetChild(i)->GetId());
            // Images are read back from storage by channel name and pushed in channel order, so
            // images[c] belongs to channels[c]; the comparisons in the tests rest on that.
            for (const SStackChannel& channel : s.channels)
                s.images.push_back(StoredWords(channel.name));
            states.push_back(std::move(s));
        }
        return states;
    }

    // The test framework builds a new fixture object for each test, so neither test sees the
    // other's document or cache folder contents through this member.
    CStackWorkspace m_ws;
};

TEST_F(StackWorkspaceFileTest, ReopeningAnUpToDateWorkspaceRecomputesNothing) {
    Build();
    ASSERT_TRUE(m_ws.Run());
    const std::vector<SStackState> before = Capture();
    // The six are LRGB, Luminance, RGB, Red, Green and Blue. Checking the count guards against a
    // comparison that passes because nothing was collected.
    ASSERT_EQ(before.size(), 6u);

    m_ws.Reopen();
    for (CImageStack* stack : Stacks())
        EXPECT_FALSE(stack->NeedsUpdate()) << stack->GetName().Std() << " needs an update after reopening";
    // Read after reopening and before the run, so stamps drawn by the first computation or by
    // loading do not count. Recomputing draws new stamps, so an unchanged counter covers the whole
    // document with one check, where comparing images alone would miss a needless recompute with
    // equal results.
    const UpdateStamp counter = GetUpdateStampCounter();
    ASSERT_TRUE(m_ws.Run());
    EXPECT_EQ(GetUpdateStampCounter(), counter) << "an update drew stamps after reopening";

    const std::vector<SStackState> after = Capture();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const std::string& name = before[i].name;
        EXPECT_EQ(after[i].name, name);
        EXPECT_EQ(after[i].stamp, before[i].stamp) << name;
        EXPECT_EQ(after[i].alignedInOrder, before[i].alignedInOrder) << name;
        EXPECT_EQ(after[i].frameIds, before[i].frameIds) << name;
        ExpectSamePass(after[i].pass, before[i].pass, name);
        ExpectSameFrames(after[i].frames, before[i].frames, name);
        ASSERT_EQ(after[i].channels.GetSize(), before[i].channels.GetSize()) << name;
        for (int c = 0; c < after[i].channels.GetSize(); ++c) {
            const SStackChannel& x = after[i].channels[c];
            const SStackChannel& y = before[i].channels[c];
            EXPECT_EQ(x.name.Std(), y.name.Std()) << name;
            EXPECT_EQ(x.kind, y.kind) << name;
            EXPECT_EQ(x.exposure, y.exposure) << name;
            EXPECT_EQ(x.extra, y.extra) << name;
            EXPECT_EQ(std::vector<int32_t>(x.frames.begin(), x.frames.end()),
                      std::vector<int32_t>(y.frames.begin(), y.frames.end()))
                << name;
            EXPECT_EQ(after[i].images[size_t(c)], before[i].images[size_t(c)]) << name << " channel " << c;
        }
    }
    CImageStack* lrgb = RootStack(m_ws.Doc(), 0);
    ASSERT_NE(lrgb, nullptr);
    EXPECT_EQ(lrgb->GetChannelCount(), 4) << "luminance, red, green, blue";
    EXPECT_TRUE(lrgb->GetPropertyBool("collapsed"));
    EXPECT_TRUE(lrgb->GetPropertyBool("hdrCurvesProcessEnabled"));
    auto* flats = dynamic_cast<CFlatsStack*>(m_ws.Doc().GetRoot().GetChild(1));
    ASSERT_NE(flats, nullptr);
    EXPECT_EQ(flats->GetPropertyFloat("sequence"), 1.0f);
    EXPECT_EQ(flats->GetChildCount(), 1);
}

TEST_F(StackWorkspaceFileTest, LosingTheCacheFolderRecomputesTheSameImages) {
    Build();
    ASSERT_TRUE(m_ws.Run());
    const std::vector<SStackState> before = Capture();
    // The order is needed: the workspace file is written while the results are still valid, and
    // only then are the stored images removed. The reopened file then describes images that no
    // longer exist, which is the state under test.
    m_ws.Save();
    std::filesystem::remove_all(m_ws.CacheFolder());

    m_ws.Reopen();
    EXPECT_TRUE(RootStack(m_ws.Doc(), 0)->NeedsUpdate()) << "the stacked images are gone";
    ASSERT_TRUE(m_ws.Run());
    const std::vector<SStackState> after = Capture();
    ASSERT_EQ(after.size(), before.size());
    // Only the images are compared here, unlike in the test above, because a real recompute draws
    // new stamps and the old ones cannot be expected back.
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].images.size(), before[i].images.size()) << before[i].name;
        for (size_t c = 0; c < after[i].images.size(); ++c) {
            // Two missing images would compare as equal empty vectors, so each new image must
            // first be shown to hold data.
            EXPECT_FALSE(after[i].images[c].empty()) << before[i].name << " channel " << c;
            EXPECT_EQ(after[i].images[c], before[i].images[c]) << before[i].name << " channel " << c;
        }
    }
    EXPECT_TRUE(std::filesystem::exists(m_ws.CacheFolder()));
}

// One old workspace per version: a stack with two frames and a flats group after it.
struct SVersionCase {
    uint32_t version;
    bool framesKept;      // stamps and aligned flags survive (version 50 on)
    bool levelsKept;      // the stored level adjustments survive (after 44)
    bool buttonsMigrated; // hasNewLuminanceButton with filter 3 becomes hasNewGreenButton
    bool hasChain;        // the stored chain (intensity 70) is read
};

class StackVersionTest : public ::testing::TestWithParam<SVersionCase> {};

TEST_P(StackVersionTest, OldWorkspaceLoadsWithTheDefaultsOfItsVersion) {
    RegisterStackTestKinds();
    const SVersionCase& c = GetParam();
    const uint32_t v = c.version;
    CTempFolder folder("versions");
    const std::string path = folder.File("old.starloom");

    CWorkspaceBytes bytes;
    SWorkspaceHeader header;
    header.version = v;
    // The next id is above the highest id written below (9, the flats group) and the stamp counter
    // is above the highest stamp (21), as in a workspace that was really saved.
    header.nextNodeId = 10;
    header.stampCounter = 40;
    bytes.Header(header, "old").Folder(1, 2, 3);

    SStackBytes stack;
    stack.name = "Green";
    stack.cacheKey = "Green-55555555";
    stack.filter = channelGreen;
    stack.flags = (1 << 2) | (1 << 3) | (1 << 5); // add images, new luminance, mosaic
    stack.canvasWidth = 40;
    stack.canvasHeight = 30;
    stack.canvasOriginX = 20.0f;
    stack.canvasOriginY = 15.0f;
    stack.referenceBackground = 10000.0f;
    // Four different stamps, so a reader that swaps two of them or starts a word too early shows
    // up in the pass state checks below.
    stack.stamps = {6, 7, 8, 9};
    stack.lowestFrameLevel = 1500.0f;
    stack.rejection = rejectionWinsorized; // written from version 55 on
    stack.kappaLow = 2.5f;
    stack.kappaHigh = 4.0f;
    stack.rejected = {{channelGreen, 0.125f}};
    bytes.Envelope(typeStack, 2, 20).StackBegin(stack, 2);
    for (int f = 0; f < 2; ++f) {
        SFitsImageBytes image;
        image.path = "frame" + std::to_string(f) + ".fts";
        // The frame files exist, so opening finds nothing missing.
        CFitsWriter(16, 40, 30)
            .AddInteger("EXPTIME", 60)
            .SetSamples(std::vector<double>(40 * 30, 1000.0))
            .WriteFile(CString(folder.File(image.path)));
        image.name = image.path;
        image.width = 40;
        image.height = 30;
        bytes.Envelope(typeFITSImage, 3 + f, 5).FitsImage(image);
        SStackFrameBytes frame;
        frame.stamp = 5;
        frame.width = 40;
        frame.height = 30;
        // The ten values follow the order scale x and y, centre x and y, offset x and y, rotation,
        // histogram peak, level25, normalization. The x offset equals the frame number, which
        // would reveal records attached to the wrong frame.
        frame.values = {1, 1, 20, 15, float(f), 0.5f, 0, 1900, 1700, 1};
        // Bit 0 means aligned and bit 1 means left out of the stack. Frame 0 is aligned and
        // included, frame 1 is aligned but excluded.
        frame.flags = f == 0 ? 1 : 3; // frame 1 is not included
        frame.stars = {{1.5f, -2.0f, 1.0f}, {3.0f, 4.0f, 1.0f}};
        // Levels run from 1 to 4. Entries 1 and 3 are valid, while 9 is out of range and must
        // leave the four real entries untouched.
        frame.levels = {{1, 250.0f}, {3, -100.0f}, {9, 5.0f}};
        bytes.StackFrame(frame);
    }
    // The stack has frames 0 and 1, so index 7 points at nothing. Loading has to drop it, and the
    // channel is later expected to list two frames.
    bytes.StackChannels({{"Green-55555555-3", channelGreen, 60, 0, {0, 1, 7}}});
    // The chain section exists from version 41 and the RL process inside it from version 52.
    // Writing either into an older file would shift the bytes that follow and break the rest of
    // the load.
    if (v >= 41) {
        SProcessBytes hdr;
        hdr.stamp = 9;
        hdr.flags = 1;
        hdr.intensity = 70.0f;
        std::vector<SProcessBytes> chain = {hdr};
        if (v >= 52) {
            SProcessBytes rl;
            rl.sharpen = true;
            rl.iterations = 8;
            chain.push_back(rl);
        }
        bytes.ProcessChain(chain);
    }
    bytes.StackEnd(stack);
    // A node placed after the stack acts as a tripwire: if the stack's reader consumes too many or
    // too few bytes for this version, this envelope cannot be read correctly.
    bytes.Envelope(typeFlatsStack, 9, 21).FlatsBegin(4, 0).FlatsEnd();
    bytes.WriteFile(path);

    CWorkspaceDoc doc;
    ASSERT_EQ(OpenFailure(doc, path), "<opened>") << "version " << v;
    ASSERT_EQ(doc.GetRoot().GetChildCount(), 2) << "version " << v;
    auto* loaded = dynamic_cast<CImageStack*>(doc.GetRoot().GetChild(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName().Std(), "Green");
    EXPECT_EQ(loaded->GetCacheKey().Std(), "Green-55555555");
    EXPECT_EQ(loaded->GetPropertyInt("filter"), channelGreen);
    EXPECT_EQ(loaded->GetStamp(), v >= 39 ? 20 : 0) << "envelopes carry stamps from version 39 on";

    const TArray<SStackFrame> frames = loaded->GetFrames();
    ASSERT_EQ(frames.GetSize(), 2);
    for (int f = 0; f < 2; ++f) {
        const SAlignFrameRecord& r = frames[f].record;
        const std::string label = "version " + std::to_string(v) + " frame " + std::to_string(f);
        EXPECT_EQ(r.node->GetParent(), loaded) << label;
        // There are three stages. Below version 40 the record falls back to defaults: included, no
        // stars, zero offset. From 40 to 49 those values survive but the stamp and aligned flag
        // are cleared, although the file holds 5 and an aligned bit. From 50 on everything is
        // kept.
        EXPECT_EQ(r.stamp, c.framesKept ? 5 : 0) << label;
        EXPECT_EQ(r.aligned, c.framesKept) << label;
        EXPECT_EQ(r.include, v < 40 || f == 0) << label;
        EXPECT_EQ(r.stars.GetSize(), v < 40 ? 0 : 2) << label;
        EXPECT_EQ(r.offsetX, v < 40 ? 0.0f : float(f)) << label;
        EXPECT_EQ(r.level25, v >= 50 ? 1700.0f : 0.0f) << label;
        EXPECT_EQ(r.normalization, 1.0f) << label;
        const SLevelAdjustments& levels = frames[f].levels;
        for (int e = 0; e < 4; ++e) {
            // When stored levels are dropped, all four entries come back as set with value 0, not
            // as unset. Entry 1 is therefore 0 in version 44 but 250 in version 47, where entry 2
            // stays unset and entry 3 is -100.
            const bool set = !c.levelsKept || e == 0 || e == 2;
            const float value = !c.levelsKept ? 0.0f : e == 0 ? 250.0f : e == 2 ? -100.0f : 0.0f;
            EXPECT_EQ(levels.entries[e].isSet, set) << label << " level entry " << e + 1;
            EXPECT_EQ(levels.Get(e + 1), value) << label << " level entry " << e + 1;
        }
    }

    const TArray<SStackChannel> channels = loaded->GetChannels();
    ASSERT_EQ(channels.GetSize(), 1);
    EXPECT_EQ(channels[0].kind, channelGreen);
    EXPECT_EQ(channels[0].exposure, 60);
    ASSERT_EQ(channels[0].frames.GetSize(), 2) << "frame lists hold the frames the file has, once each";

    CProcessChain& chain = loaded->GetProcessChain();
    // Both processes are expected whatever the file holds. Versions 47 and 50 store only the HDR
    // one and version 40 stores no chain, so loading has to supply what is absent, with its
    // defaults: intensity 50, HDR disabled, 16 iterations.
    ASSERT_EQ(chain.GetProcessCount(), 2) << "version " << v << ": HDR brighten and RL sharpen";
    EXPECT_NE(chain.FindProcess("hdrCurvesProcess"), nullptr);
    EXPECT_NE(chain.FindProcess("rlDeconvolutionProcess"), nullptr);
    EXPECT_EQ(loaded->GetPropertyFloat("hdrCurvesIntensity"), c.hasChain && v >= 42 ? 70.0f : 50.0f);
    EXPECT_EQ(loaded->GetPropertyBool("hdrCurvesProcessEnabled"), c.hasChain);
    EXPECT_EQ(loaded->GetPropertyFloat("rlDeconvolutionIterations"), v >= 52 ? 8.0f : 16.0f);

    const SStackPassState pass = loaded->GetPassState();
    // The pass state grew in steps: canvas, alignment and stacking values count from version 40,
    // the processing stamp from 43 and the lowest frame level from 50. Fields newer than the file
    // must read as zero.
    EXPECT_EQ(pass.canvasWidth, v < 40 ? 0 : 40);
    EXPECT_EQ(pass.alignmentStamp, v < 40 ? 0 : 6);
    EXPECT_EQ(pass.stackingStamp, v < 40 ? 0 : 8);
    EXPECT_EQ(pass.processingStamp, v < 43 ? 0 : 9);
    EXPECT_EQ(pass.lowestFrameLevel, v > 49 ? 1500.0f : 0.0f);
    // Older files stack with the plain mean and report nothing rejected.
    const SRejectionSettings rejection = loaded->GetRejection();
    // The rows listed all lie below 55, so they expect the defaults (no rejection, both kappas
    // 3.0, fraction 0) even though the stack above was given other values.
    EXPECT_EQ(rejection.method, v >= 55 ? rejectionWinsorized : rejectionNone) << "version " << v;
    EXPECT_EQ(rejection.kappaLow, v >= 55 ? 2.5f : 3.0f) << "version " << v;
    EXPECT_EQ(rejection.kappaHigh, v >= 55 ? 4.0f : 3.0f) << "version " << v;
    EXPECT_EQ(loaded->GetRejectedFraction(channelGreen), v >= 55 ? 0.125f : 0.0f) << "version " << v;

    EXPECT_TRUE(loaded->GetPropertyBool("hasAddImagesButton"));
    EXPECT_TRUE(loaded->GetPropertyBool("isMosaic"));
    // The saved bits are the same in each row. Up to version 47 the new-luminance bit on a
    // green-filtered stack turns into the green button, and from 50 on it keeps its own meaning,
    // so exactly one of the two is set.
    EXPECT_EQ(loaded->GetPropertyBool("hasNewLuminanceButton"), !c.buttonsMigrated);
    EXPECT_EQ(loaded->GetPropertyBool("hasNewGreenButton"), c.buttonsMigrated);
    EXPECT_FALSE(loaded->GetPropertyBool("hasNewRedButton"));
    EXPECT_TRUE(loaded->NeedsUpdate()) << "version " << v << ": the frames' images were never stacked here";

    auto* flats = dynamic_cast<CFlatsStack*>(doc.GetRoot().GetChild(1));
    ASSERT_NE(flats, nullptr) << "the node after the stack is read from the right place";
    EXPECT_EQ(flats->GetPropertyFloat("sequence"), 4.0f);
}

INSTANTIATE_TEST_SUITE_P(Versions, StackVersionTest,
                         ::testing::Values(SVersionCase{54, true, true, false, true},
                                           SVersionCase{50, true, true, false, true},
                                           SVersionCase{47, false, true, true, true},
                                           SVersionCase{44, false, false, true, true},
                                           SVersionCase{40, false, false, true, false},
                                           SVersionCase{39, false, false, true, false},
                                           SVersionCase{37, false, false, true, false},
                                           SVersionCase{34, false, false, true, false}),
                         [](const ::testing::TestParamInfo<SVersionCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, hence the "v" prefix and one row per version.
                             return "v" + std::to_string(info.param.version);
                         });

TEST(StackSavedData, OldStacksWithoutButtonsGetTheThreeColourButtons) {
    RegisterStackTestKinds();
    CTempFolder folder("buttons");
    const std::string path = folder.File("old.starloom");
    CWorkspaceBytes bytes;
    SWorkspaceHeader header;
    header.version = 45;
    bytes.Header(header, "old").Folder(1, 1, 0);
    SStackBytes stack;
    stack.name = "RGB";
    stack.flags = 1 << 1; // collapsed only
    // Version 45 already has a chain section, so an empty one must be written for the closing
    // fields to land in the right place.
    bytes.Envelope(typeStack, 2, 0).StackBegin(stack, 0).StackChannels({}).ProcessChain({}).StackEnd(stack);
    bytes.WriteFile(path);
    CWorkspaceDoc doc;
    ASSERT_EQ(OpenFailure(doc, path), "<opened>");
    IImageNode* loaded = doc.GetRoot().GetChild(0);
    // The three buttons appear because the file sets no button bit at all. The version 47 row
    // above has button bits and gains no red button.
    for (const char* flag : {"hasNewRedButton", "hasNewGreenButton", "hasNewBlueButton", "collapsed"})
        EXPECT_TRUE(loaded->GetPropertyBool(flag)) << flag;
    EXPECT_FALSE(loaded->GetPropertyBool("hasAddImagesButton"));
}

TEST(StackSavedData, DamagedPayloadsFailAsCorruptFiles) {
    RegisterStackTestKinds();
    CTempFolder folder("damaged");
    CWorkspaceBytes good;
    SWorkspaceHeader header;
    good.Header(header, "damaged").Folder(1, 1, 0);
    SStackBytes stack;
    stack.name = "L";
    good.Envelope(typeStack, 2, 0).StackBegin(stack, 1);
    SFitsImageBytes image;
    image.path = "a.fts";
    image.name = "a.fts";
    good.Envelope(typeFITSImage, 3, 4).FitsImage(image);
    SStackFrameBytes frame;
    frame.stars = {{1, 2, 1}};
    good.StackFrame(frame).StackChannels({}).ProcessChain({}).StackEnd(stack);

    struct SDamage {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    std::vector<SDamage> damages;
    // Each cut works on a copy, so good stays whole for the next one. The first cut loses just the
    // last four bytes, which makes sure that even a shortfall at the very end is reported.
    for (size_t cut : {good.Size() - 4, good.Size() - 60, good.Size() / 2 + 1})
        damages.push_back({"cut short", CWorkspaceBytes(good).Truncate(cut).Bytes()});
    // A star count far beyond the file: nothing may be allocated for it.
    CWorkspaceBytes huge;
    huge.Header(header, "huge").Folder(1, 1, 0).Envelope(typeStack, 2, 0).StackBegin(stack, 1);
    huge.Envelope(typeFITSImage, 3, 4).FitsImage(image);
    // With no stars the record stores a count of zero and no star data, so the count's position
    // can be found from the end of the buffer.
    frame.stars.clear();
    huge.StackFrame(frame);
    std::vector<uint8_t> hugeBytes = huge.Bytes();
    // The star count is the last word of the record before its empty level list.
    const size_t starCountAt = hugeBytes.size() - 8;
    // The last 8 bytes are the star count and the level count, 4 bytes each. Numbers are
    // little-endian, so setting the fourth byte turns 0 into 0x7F000000, about 2.1 billion stars,
    // still positive as a signed number.
    hugeBytes[starCountAt + 3] = 0x7F;
    damages.push_back({"absurd star count", hugeBytes});

    for (const SDamage& damage : damages) {
        const std::string path = folder.File("bad.starloom");
        CFitsWriter::WriteBytes(damage.bytes, CString(path));
        // A new document per case, so the empty-root check below is about this load and not an
        // earlier one.
        CWorkspaceDoc doc;
        EXPECT_EQ(OpenFailure(doc, path), "Invalid or corrupt file.") << damage.label;
        EXPECT_EQ(doc.GetRoot().GetChildCount(), 0) << damage.label << ": the document is reset";
    }
}

} // namespace

namespace {

// The white balance of a colour stack is the last field of its payload: camera reads back,
// and a value no stack writes (damage) falls back to none.
TEST(StackSavedData, WhiteBalanceReadsBackAndDamageMeansNone) {
    RegisterStackTestKinds();
    for (const int32_t saved : {int32_t(whiteBalanceCamera), int32_t(whiteBalanceNone), int32_t(7)}) {
        CImageStack stack(5, CString("Color Image"), CString("Color-12345678"));
        // Starting from camera makes the later cases meaningful: if the patch below hit the wrong
        // word, loading would still give camera and the none and 7 cases would fail.
        stack.SetPropertyInt("whiteBalance", whiteBalanceCamera);
        EXPECT_EQ(stack.GetPropertyInt("whiteBalance"), whiteBalanceCamera);
        std::vector<uint8_t> bytes = SavedBytes(stack);
        ASSERT_GE(bytes.size(), 4u);
        // The white balance word comes before the count of frame failures (0 here) and the
        // in-order flag.
        ASSERT_GE(bytes.size(), 12u);
        // The payload ends with three 4-byte words: white balance, failure count, in-order flag.
        // The first of them starts 12 bytes before the end, so a field added after it means
        // changing this offset. memcpy avoids writing an int32_t through a possibly misaligned
        // byte pointer.
        std::memcpy(bytes.data() + bytes.size() - 12, &saved, 4);
        CMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        CWorkspaceIO io(&stream, kWorkspaceVersion, CString("/"));
        CImageStack copy(5);
        copy.LoadData(io);
        EXPECT_EQ(copy.GetWhiteBalance(), saved == whiteBalanceCamera ? whiteBalanceCamera : whiteBalanceNone)
            << "saved value " << saved;
    }
}

} // namespace
