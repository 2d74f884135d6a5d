// The node model: identity, tree search, events, channel helpers and composition, the stamp
// counter, node envelopes and the factories.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/MemoryStream.h"
#include "base/WORM.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/workspace/TestNodes.h"
#include "workspace/ChannelComposition.h"
#include "workspace/ImageFolder.h"
#include "workspace/NodeFactory.h"
#include "workspace/UpdateWorkList.h"
#include "workspace/WorkspaceIO.h"

namespace {

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Message of the CException thrown by f, or "<no exception>".
template <class F> std::string FailureOf(F&& f) {
    // Only a CException is turned into text. Another exception type passes through and fails the
    // test. The marker for no exception differs from the messages expected here, so a call that
    // wrongly succeeds shows up in the comparison.
    try {
        f();
    } catch (const CException& e) {
        return e.GetErrorMessage().Std();
    }
    return "<no exception>";
}

// Saves and restores the registration of one node kind around a test.
class CKindRegistration {
public:
    // The creators are copied, because the test is about to replace the registered ones. If the
    // kind is not registered, m_saved stays default-constructed and the destructor registers that
    // empty set.
    explicit CKindRegistration(ImageNodeType type) : m_type(type) {
        if (const SNodeKindCreators* kind = FindNodeKind(type)) m_saved = *kind;
    }
    ~CKindRegistration() { RegisterNodeKind(m_type, m_saved); }

private:
    ImageNodeType m_type;
    SNodeKindCreators m_saved;
};

} // namespace

TEST(NodeModel, FindNodeByIdSearchesTheWholeTree) {
    CImageFolder root(1);
    auto* stack = new CTestNode(2);
    auto* frame = new CTestNode(3, false);
    auto* loose = new CTestNode(4, false);
    root.AddChild(stack, -1);
    stack->AddChild(frame, -1);
    root.AddChild(loose, -1);

    // The search starts with the node itself and goes down, never up, so the root finds its own id
    // but the stack cannot find the loose frame beside it.
    EXPECT_EQ(root.FindNodeById(1), &root);
    EXPECT_EQ(root.FindNodeById(3), frame);
    EXPECT_EQ(root.FindNodeById(4), loose);
    EXPECT_EQ(stack->FindNodeById(4), nullptr) << "a subtree does not see its siblings";
    EXPECT_EQ(root.FindNodeById(99), nullptr);
}

TEST(NodeModel, ChannelHelpers) {
    CTestNode node(5, false);
    // Two luminance channels, at index 1 with 90 s and index 2 with 600 s, show that a lookup by
    // kind stops at the first match and does not add exposures up.
    node.AddChannel(channelRed, 30).AddChannel(channelLuminance, 90).AddChannel(channelLuminance, 600);
    EXPECT_EQ(node.FindChannel(channelLuminance), 1) << "the first luminance channel";
    EXPECT_EQ(node.FindChannel(channelBlue), -1);
    EXPECT_FLOAT_EQ(node.GetChannelExposure(channelLuminance), 90.0f);
    EXPECT_FLOAT_EQ(node.GetChannelExposure(channelGreen), 0.0f);

    // Whole names match in either letter case. A shortened name such as "lum" or an empty one
    // gives channelNone.
    const std::pair<const char*, ChannelKind> names[] = {
        {"luminance", channelLuminance}, {"RED", channelRed},  {"Green", channelGreen},
        {"blue", channelBlue},           {"lum", channelNone}, {"", channelNone}};
    for (const auto& [text, kind] : names)
        EXPECT_EQ(IImageNode::ChannelKindFromName(text), kind) << "channel name \"" << text << "\"";

    // The base weights: one pixel holding the channel's exposure seconds.
    CImagePlaneFloat weights;
    node.GetChannelWeights(1, weights);
    ASSERT_EQ(weights.width, 1);
    ASSERT_EQ(weights.height, 1);
    EXPECT_TRUE(weights.id.IsEmpty());
    EXPECT_FLOAT_EQ(weights.pixels[0], 90.0f);
    node.ReleaseChannelWeights(weights);
    // Releasing also resets the plane, so the caller is not left with a pointer to pixels it has
    // given back.
    EXPECT_EQ(weights.pixels, nullptr);
    EXPECT_EQ(weights.width + weights.height, 0);
    EXPECT_FALSE(weights.owns);
}

TEST(NodeModel, SplitPropertyName) {
    struct Case {
        const char* name;
        const char* base;
        const char* qualifier;
    };
    // The split is at the first colon, so "a:b:c" gives "a" and "b:c". Without a colon the whole
    // text is the base. A trailing colon gives the same result as none, so the two spellings
    // cannot be told apart afterwards.
    const Case cases[] = {{"totalExposure:minutes", "totalExposure", "minutes"},
                          {"totalExposure", "totalExposure", ""},
                          {"totalExposure:", "totalExposure", ""},
                          {":x", "", "x"},
                          {"a:b:c", "a", "b:c"}};
    for (const Case& c : cases) {
        CString base, qualifier;
        IImageNode::SplitPropertyName(c.name, base, qualifier);
        EXPECT_EQ(base, c.base) << "base of \"" << c.name << "\"";
        EXPECT_EQ(qualifier, c.qualifier) << "qualifier of \"" << c.name << "\"";
    }
}

TEST(NodeModel, UpdateStatusTextNamesTheNode) {
    EXPECT_EQ(CTestNode(5, true, "M31").GetUpdateStatusText(), "Updating M31");
    EXPECT_EQ(CTestNode(5).GetUpdateStatusText(), "Updating Image");
}

TEST(NodeModel, StampCounterDrawsIncreasingStamps) {
    SetUpdateStampCounter(41);
    // The counter holds the last stamp drawn and is raised before it is returned, so 41 gives 42
    // next. The counter is shared, so the test sets its own start.
    EXPECT_EQ(NextUpdateStamp(), 42);
    EXPECT_EQ(NextUpdateStamp(), 43);
    EXPECT_EQ(GetUpdateStampCounter(), 43);
}

TEST(NodeModel, EventClientsRegisterOnceAndMayLeaveWhileCalled) {
    CTestNode node(7);
    CRecordingClient first, second;
    node.AddEventClient(&first);
    node.AddEventClient(&first);
    node.AddEventClient(&second);
    node.FireViewChanged();
    EXPECT_EQ(Join(first.m_events), "view 7") << "a client registered twice is called once";

    // View and deletion events walk a copy: a client leaving during the call does not make
    // the next one miss the event.
    first.m_leaveOnEvent = &node;
    // first removes itself from inside this call. It still gets this event, second gets it too,
    // and only the next event passes first by.
    node.FireDeleted();
    EXPECT_EQ(Join(first.m_events), "view 7, deleted 7");
    EXPECT_EQ(Join(second.m_events), "view 7, deleted 7");
    node.FireChanged();
    EXPECT_EQ(Join(first.m_events), "view 7, deleted 7") << "the client left";
    EXPECT_EQ(Join(second.m_events), "view 7, deleted 7, changed 7");
    node.RemoveEventClient(&second);
    // The second removal finds no such client and changes nothing. The count stays at 3 for view,
    // deleted and changed.
    node.RemoveEventClient(&second);
    node.FireChanged();
    EXPECT_EQ(second.m_events.size(), 3u);
}

// One client listens at three levels, so its log shows the firing order. The change is reported on
// the frame, yet the root fires first, then the stack, and the frame last.
TEST(NodeModel, NotifyChangedClimbsToTheRootBeforeFiring) {
    CImageFolder root(1);
    auto* stack = new CTestNode(2);
    auto* frame = new CTestNode(3, false);
    root.AddChild(stack, -1);
    stack->AddChild(frame, -1);

    CRecordingClient log;
    root.AddEventClient(&log);
    stack->AddEventClient(&log);
    frame->AddEventClient(&log);
    frame->NotifyChanged(nullptr);
    EXPECT_EQ(Join(log.m_events), "changed 1, changed 2, changed 3");
    root.RemoveEventClient(&log);
    stack->RemoveEventClient(&log);
    frame->RemoveEventClient(&log);
}

TEST(NodeModel, ChannelSelection) {
    struct Case {
        std::vector<int> kinds;
        CompositionKind kind;
        const char* planes; // borrows and releases of CChannelPlanes, in order
        CompositionKind alignedKind;
        const char* alignedPlanes;
    };
    // Planes are borrowed in the order red, green, blue and then luminance, by channel index, and
    // given back in that same order. For luminance at 0 and red at 1, red takes 1, green and blue
    // fall back to 0, and the blended luminance takes 0 again: "get 1, get 0, get 0, get 0".
    // Channels that share one colour kind, such as two reds, give grey with a single plane. A
    // plane used twice is borrowed and released twice.
    const Case cases[] = {
        {{}, compositionNone, "", compositionNone, ""},
        {{channelLuminance},
         compositionGrey,
         "get 0, release ch0",
         compositionRGB,
         "get 0, get 0, get 0, release ch0, release ch0, release ch0"},
        {{channelRed, channelRed},
         compositionGrey,
         "get 0, release ch0",
         compositionRGB,
         "get 0, get 0, get 0, release ch0, release ch0, release ch0"},
        {{channelRed, channelGreen, channelBlue},
         compositionRGB,
         "get 0, get 1, get 2, release ch0, release ch1, release ch2",
         compositionRGB,
         "get 0, get 1, get 2, release ch0, release ch1, release ch2"},
        {{channelBlue, channelGreen, channelRed},
         compositionRGB,
         "get 2, get 1, get 0, release ch2, release ch1, release ch0",
         compositionRGB,
         "get 2, get 1, get 0, release ch2, release ch1, release ch0"},
        // Luminance stands in for the missing green and blue, and is blended in (LRGB).
        {{channelLuminance, channelRed},
         compositionLRGB,
         "get 1, get 0, get 0, get 0, release ch1, release ch0, release ch0, release ch0",
         compositionRGB,
         "get 1, get 0, get 0, release ch1, release ch0, release ch0"},
        {{channelRed, channelGreen, channelBlue, channelLuminance},
         compositionLRGB,
         "get 0, get 1, get 2, get 3, release ch0, release ch1, release ch2, release ch3",
         compositionRGB,
         "get 0, get 1, get 2, release ch0, release ch1, release ch2"},
        // Without luminance channel 0 stands in for a missing colour.
        {{channelGreen, channelBlue},
         compositionRGB,
         "get 0, get 0, get 1, release ch0, release ch0, release ch1",
         compositionRGB,
         "get 0, get 0, get 1, release ch0, release ch0, release ch1"},
        // A channel of no colour adds nothing to the mask.
        {{channelNone},
         compositionRGB,
         "get 0, get 0, get 0, release ch0, release ch0, release ch0",
         compositionRGB,
         "get 0, get 0, get 0, release ch0, release ch0, release ch0"},
    };
    // Each half of a case builds its own node, because m_planeLog keeps growing and would mix the
    // two sequences.
    for (const Case& c : cases) {
        std::string kinds;
        for (int k : c.kinds)
            kinds += std::to_string(k) + " ";
        {
            CTestNode node(5, false);
            for (int k : c.kinds)
                node.AddChannel(k);
            const SChannelSelection selection = SelectChannels(node);
            EXPECT_EQ(selection.kind, c.kind) << "composition of channel kinds " << kinds;
            { CChannelPlanes planes(node, selection); }
            // planes lives in a block of its own, so its destructor has already run and the
            // releases are in the log by now.
            EXPECT_EQ(Join(node.m_planeLog), c.planes) << "planes of channel kinds " << kinds;
        }
        {
            CTestNode node(5, false);
            for (int k : c.kinds)
                node.AddChannel(k);
            // The aligned choice gives RGB for all the non-empty cases here. Where the other
            // function picks grey, channel 0 is borrowed three times. Luminance may still fill in
            // for a colour that has no channel, but there is no fourth plane.
            const SChannelSelection selection = SelectAlignedChannels(node);
            EXPECT_EQ(selection.kind, c.alignedKind) << "aligned composition of channel kinds " << kinds;
            EXPECT_EQ(selection.luminance, -1) << "aligned rendering never blends luminance; kinds " << kinds;
            { CChannelPlanes planes(node, selection); }
            EXPECT_EQ(Join(node.m_planeLog), c.alignedPlanes) << "aligned planes of channel kinds " << kinds;
        }
    }
}

TEST(NodeModel, ChannelPlanesGiveBackWhatWasBorrowedWhenABorrowFails) {
    CTestNode node(5, false);
    node.AddChannel(channelRed).AddChannel(channelGreen).AddChannel(channelBlue);
    // The third borrow throws inside the constructor of CChannelPlanes. C++ runs no destructor for
    // an object whose constructor threw, so the two planes already borrowed must be given back on
    // the way out, or the node would count them as in use.
    node.m_failOnGet = 2;
    EXPECT_THROW(CChannelPlanes planes(node, SelectChannels(node)), CException);
    EXPECT_EQ(Join(node.m_planeLog), "get 0, get 1, release ch0, release ch1");
}

namespace {
// A global, because the handler is installed as a plain function and has no object to count in.
// The test resets it before use.
int g_saveCalls = 0;
void RecordSave(IImageNode&, const CString&) {
    ++g_saveCalls;
}
} // namespace

TEST(NodeModel, SaveImageAsSkipsNodesWithoutChannels) {
    SCompositionHandlers handlers;
    handlers.saveImageAs = &RecordSave;
    SetCompositionHandlers(handlers);
    g_saveCalls = 0;
    CTestNode empty(5, false);
    // The handler only counts calls, so the path is never opened and need not exist.
    empty.SaveImageAs("/nonexistent/a.tif");
    EXPECT_EQ(g_saveCalls, 0) << "a node without channels writes no file";
    CTestNode grey(6, false);
    grey.AddChannel(channelLuminance);
    grey.SaveImageAs("/nonexistent/a.tif");
    EXPECT_EQ(g_saveCalls, 1);
}

TEST(NodeModel, EnvelopesWithUnknownKindsAreRefused) {
    RegisterTestNodeKind();
    // These numbers name no node kind, so the data itself is refused as corrupt. A known kind
    // without a creator fails with a different message, as the test of registered kinds shows.
    for (int kind : {0, 5, -1, 1000}) {
        CWorkspaceBytes bytes;
        bytes.Envelope(kind, 7, 0).Int32(0);
        CMemoryStream stream(bytes.Bytes().data(), int64_t(bytes.Size()));
        CWorkspaceIO io(&stream, 54, "/w/");
        // If a node were returned after all, the delete would free it and the check would fail on
        // the marker text.
        EXPECT_EQ(FailureOf([&] { delete CreateNodeFromStream(io); }), "Invalid or corrupt file.")
            << "envelope kind " << kind;
    }

    // The root must be a folder.
    CWorkspaceBytes bytes;
    // The id matches the root's, so what is wrong with this envelope is its kind.
    bytes.Envelope(typeStack, 1, 0).String("").Int32(1).Int32(0).Int32(0);
    CMemoryStream stream(bytes.Bytes().data(), int64_t(bytes.Size()));
    CWorkspaceIO io(&stream, 54, "/w/");
    CImageFolder root(1);
    EXPECT_EQ(FailureOf([&] { root.ReloadNode(io); }), "Invalid or corrupt file.");
}

TEST(NodeModel, StampsAreReadOnlyFromVersion39) {
    for (uint32_t version : {38u, 39u, 54u}) {
        CWorkspaceBytes bytes;
        bytes.Header({.version = version}, "t");
        // Remembers where the header ends, because the io is given the version directly and starts
        // reading at the first envelope.
        const size_t start = bytes.Size();
        // Folder takes id, child count and stamp. A parent comes before its children, so the four
        // calls describe root 1 with children 2 and 3, and node 4 inside 3.
        bytes.Folder(1, 2, 70).Folder(2, 0, 71).Folder(3, 1, 72).Folder(4, 0, 73);
        CMemoryStream stream(bytes.Bytes().data() + start, int64_t(bytes.Size() - start));
        CWorkspaceIO io(&stream, version, "/w/");
        CImageFolder root(1);
        root.ReloadNode(io);
        // Reading a stamp that is not there, or passing over one that is, would shift the fields
        // that follow. Ending exactly at the last byte shows that neither happened.
        EXPECT_EQ(stream.GetPos(), stream.GetSize()) << "version " << version << " read every byte";
        ASSERT_EQ(root.GetChildCount(), 2) << "version " << version;
        ASSERT_EQ(root.GetChild(1)->GetChildCount(), 1) << "version " << version;
        // 38 and 39 lie on either side of the change. Below 39 the nodes keep stamp 0.
        const bool stamped = version >= 39;
        EXPECT_EQ(root.GetStamp(), stamped ? 70 : 0) << "version " << version;
        EXPECT_EQ(root.GetChild(0)->GetStamp(), stamped ? 71 : 0) << "version " << version;
        EXPECT_EQ(root.GetChild(1)->GetChild(0)->GetId(), 4) << "version " << version;
        EXPECT_EQ(root.GetChild(1)->GetChild(0)->GetStamp(), stamped ? 73 : 0) << "version " << version;
    }
}

TEST(NodeModel, SaveNodeWritesKindIdStampAndPayload) {
    CImageFolder root(1);
    root.SetStamp(9);
    auto* child = new CImageFolder(4);
    child->SetStamp(3);
    root.AddChild(child, -1);

    CWORM written(1 << 16);
    CWorkspaceIO io(&written, 54, "/w/");
    root.SaveNode(io);

    CWorkspaceBytes expected;
    // Nothing marks the end of a folder. The child count in its payload tells a reader how many
    // envelopes belong to it, so a wrong count would misplace the nodes that follow.
    expected.Folder(1, 1, 9).Folder(4, 0, 3);
    const std::vector<uint8_t> got(written.GetPointer(), written.GetPointer() + written.GetLength());
    EXPECT_EQ(got, expected.Bytes()) << "envelopes: kind, id, stamp, then the folder's child count";
}

TEST(NodeFactory, ImageNodesNeedAFitsExtension) {
    // Puts the kind back even if a check fails half way. The refused paths below cover a suffix
    // that is not FITS, no suffix, a compressed file whose inner suffix is not FITS, a name with
    // nothing before the dot, and a dot that belongs to the directory and not to the file.
    CKindRegistration keep(typeFITSImage);
    for (const char* path : {"/w/a.tif", "/w/a", "/w/fts", "/w/a.fits.bz2", "/w/a.gz", "/w/a.tif.gz", "/w/.fits", "/w.fts/a"})
        EXPECT_EQ(FailureOf([&] { delete CreateImageNode(9, path); }),
                  "Starloom does not know how to open that file type.")
            << "path " << path;

    // An empty set of creators leaves the kind without a way to make a node. A good path then gets
    // past the suffix check and fails with a message about availability.
    RegisterNodeKind(typeFITSImage, {});
    const std::string unregistered = FailureOf([] { delete CreateImageNode(9, "/w/a.fts"); });
    EXPECT_NE(unregistered, "<no exception>");
    EXPECT_NE(unregistered.find("not available"), std::string::npos) << unregistered;

    SNodeKindCreators creators;
    creators.create = [](NodeId id, const CString& path) -> IImageNode* {
        return new CTestNode(id, false, path);
    };
    RegisterNodeKind(typeFITSImage, creators);
    // Suffixes match in either letter case. A .gz needs a FITS suffix in front of it, but .fz is
    // enough by itself, as h.fz shows.
    for (const char* path : {"/w/a.fts", "/w/b.FIT", "/w/c.Fts", "/w/d.fits", "/w/e.FITS.GZ", "/w/f.fit.gz", "/w/g.fits.fz", "/w/h.fz"}) {
        std::unique_ptr<IImageNode> node(CreateImageNode(9, path));
        EXPECT_EQ(node->GetName(), path);
        EXPECT_EQ(node->GetId(), 9);
    }
}

TEST(NodeFactory, StacksComeFromTheRegisteredKind) {
    RegisterTestNodeKind();
    // The caller owns the node a factory returns, hence the unique_ptr here and the deletes
    // elsewhere.
    std::unique_ptr<IImageNode> stack(CreateStackNode(12, "Luminance"));
    EXPECT_EQ(stack->GetId(), 12);
    EXPECT_EQ(stack->GetName(), "Luminance");

    // Declared before the kind is emptied, since it saves what is registered at this moment.
    CKindRegistration keep(typeFlatsStack);
    RegisterNodeKind(typeFlatsStack, {});
    EXPECT_NE(FailureOf([] { delete CreateFlatsNode(13, "Flats"); }).find("not available"),
              std::string::npos);

    // A file naming a kind this program has no creator for fails clearly, not as corrupt.
    CWorkspaceBytes bytes;
    // The kind is a valid one, but its creators were emptied above, so the load must fail for that
    // reason.
    bytes.Envelope(typeFlatsStack, 7, 0).Int32(0).Int32(0);
    CMemoryStream stream(bytes.Bytes().data(), int64_t(bytes.Size()));
    CWorkspaceIO io(&stream, 54, "/w/");
    EXPECT_NE(FailureOf([&] { delete CreateNodeFromStream(io); }).find("not available"), std::string::npos);
}

TEST(NodeModel, WorkListHoldsEveryNodeChildrenFirst) {
    CImageFolder root(1);
    auto* stack = new CTestNode(2);
    stack->AddChild(new CTestNode(3, false), -1);
    stack->AddChild(new CTestNode(4, false), -1);
    root.AddChild(stack, -1);
    root.AddChild(new CTestNode(5, false), -1);

    CUpdateWorkList list;
    root.AddToWorkList(list, nullptr);
    list.Flatten();
    std::vector<std::string> order;
    for (int i = 0; i < list.GetEntryCount(); ++i)
        order.push_back(std::to_string(list.GetEntryNode(i)->GetId()));
    // A node comes after everything below it, and siblings keep their order: 3 and 4 before their
    // stack 2, then 5, and the root last. Work done in list order therefore finds a node's
    // children already handled.
    EXPECT_EQ(Join(order), "3, 4, 2, 5, 1");
}
