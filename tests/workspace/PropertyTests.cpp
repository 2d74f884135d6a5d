// The named properties every node answers through the base, forwarding to the parent, and
// the folder's own answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/workspace/TestNodes.h"
#include "workspace/ImageFolder.h"

namespace {

// Puts ", " before an item only once some text has been collected, so {"a", "b"} gives "a, b" and
// an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// root (1) -> stack (2) -> frame (3)
struct STree {
    // STree has no delete of its own: the raw pointers below are handed over through AddChild, and
    // the frame is deleted by the stack's destructor.
    CImageFolder root{1};
    CTestNode* stack = new CTestNode(2);
    CTestNode* frame = new CTestNode(3, false);
    STree() {
        root.AddChild(stack, -1);
        // Index -1 appends. CTestNode::AddChild also sets the parent pointer, which the forwarded
        // properties depend on.
        stack->AddChild(frame, -1);
    }
};

} // namespace

TEST(Properties, TopLevelNodesSitDirectlyUnderTheRoot) {
    STree tree;
    // The third spelling repeats the first name in capitals, so the lookup has to ignore case.
    for (const char* name : {"isTopLevelNode", "saveAsGroup", "ISTOPLEVELNODE"}) {
        EXPECT_FALSE(tree.root.GetPropertyBool(name)) << name << " of the root";
        EXPECT_TRUE(tree.stack->GetPropertyBool(name)) << name << " of a child of the root";
        // The frame has a parent too, so having one is not enough: that parent must itself be the
        // root of the tree.
        EXPECT_FALSE(tree.frame->GetPropertyBool(name)) << name << " of a grandchild of the root";
    }
    CTestNode loose(9);
    EXPECT_FALSE(loose.GetPropertyBool("isTopLevelNode")) << "a node outside any tree";
}

TEST(Properties, GroupsFollowTheParentAndTheChannels) {
    STree tree;
    EXPECT_FALSE(tree.frame->GetPropertyBool("alignmentGroup"));
    // SetAligning only changes what the stack answers for "isAligningNode", so the frame's group
    // answers below must come from asking its parent that property.
    tree.stack->SetAligning(true);
    EXPECT_TRUE(tree.frame->GetPropertyBool("alignmentGroup")) << "the parent is an aligning node";
    EXPECT_TRUE(tree.frame->GetPropertyBool("stackLevelsGroup"));
    EXPECT_FALSE(CTestNode(9).GetPropertyBool("alignmentGroup")) << "no parent";

    // Channels are added one at a time to find each threshold: none gives no groups, one gives the
    // histogram and image info groups, two also give the RGB levels.
    CTestNode node(9, false);
    EXPECT_FALSE(node.GetPropertyBool("histogramGroup"));
    EXPECT_FALSE(node.GetPropertyBool("imageInfoGroup"));
    node.AddChannel(channelLuminance);
    EXPECT_TRUE(node.GetPropertyBool("histogramGroup"));
    EXPECT_TRUE(node.GetPropertyBool("imageInfoGroup"));
    EXPECT_FALSE(node.GetPropertyBool("stackHasRGBLevels")) << "one channel";
    node.AddChannel(channelRed);
    EXPECT_TRUE(node.GetPropertyBool("stackHasRGBLevels")) << "two channels";
}

TEST(Properties, StackShowIsKeptByTheParent) {
    CTestNode alone(9);
    CRecordingClient aloneLog;
    alone.AddEventClient(&aloneLog);
    EXPECT_TRUE(alone.GetPropertyBool("stackShow")) << "no parent";
    alone.SetPropertyBool("stackShow", false);
    EXPECT_TRUE(alone.GetPropertyBool("stackShow")) << "setting it without a parent does nothing";
    EXPECT_TRUE(aloneLog.m_events.empty()) << "events: " << Join(aloneLog.m_events);
    // The client is declared after the node and so destroyed before it; without this call the node
    // would still hold a pointer to a dead client.
    alone.RemoveEventClient(&aloneLog);

    STree tree;
    CRecordingClient log;
    // One client listens to all three nodes, so a single list shows the order of events across the
    // tree.
    tree.root.AddEventClient(&log);
    tree.stack->AddEventClient(&log);
    tree.frame->AddEventClient(&log);
    tree.frame->SetPropertyBool("stackShow", false);
    EXPECT_FALSE(tree.frame->GetPropertyBool("stackShow"));
    // The counter rises on each SetChildPropertyBool call, so 1 means the frame passed the value
    // to its parent exactly once.
    EXPECT_EQ(tree.stack->m_childShowSets, 1);
    // The root's clients hear of the change before the frame's own.
    // CTestNode::SetChildPropertyBool raises no events, so all four come from the base class.
    EXPECT_EQ(Join(log.m_events), "changed 1, changed 2, changed 3, view 2")
        << "the change climbs to the root, then the parent's view changes";
    // Toggling returns the new value: stackShow was set to false above, so the result is true, and
    // the next line checks that it was stored.
    EXPECT_TRUE(tree.frame->TogglePropertyBool("stackShow"));
    EXPECT_TRUE(tree.frame->GetPropertyBool("stackShow"));
    tree.root.RemoveEventClient(&log);
    tree.stack->RemoveEventClient(&log);
    tree.frame->RemoveEventClient(&log);
}

TEST(Properties, FloatsKeptByTheParentReceiveTheFullName) {
    STree tree;
    // The stack returns this value for whatever name it is asked, so the value alone proves only
    // that the call was forwarded.
    tree.stack->SetChildFloat(2.5f);
    EXPECT_FLOAT_EQ(tree.frame->GetPropertyFloat("alignOffsetX"), 2.5f);
    EXPECT_FLOAT_EQ(tree.frame->GetPropertyFloat("histogramPeak:red"), 2.5f);
    EXPECT_FLOAT_EQ(tree.frame->GetPropertyFloat("STACKLEVELADJ"), 2.5f);
    // The recorded names show that the qualifier after the colon and the caller's spelling reach
    // the parent unchanged.
    EXPECT_EQ(Join(tree.stack->m_childFloatNames), "alignOffsetX, histogramPeak:red, STACKLEVELADJ");
    EXPECT_FLOAT_EQ(CTestNode(9).GetPropertyFloat("alignRotation"), 0.0f) << "no parent";

    // Level adjustments are not kept: setting one only tells the tree something changed.
    CRecordingClient log;
    // Only the root has a client here, so a change that climbs the whole tree leaves one entry
    // instead of one for each node.
    tree.root.AddEventClient(&log);
    tree.frame->SetPropertyFloat("stackRedLevelAdj", 0.75f);
    EXPECT_EQ(Join(log.m_events), "changed 1");
    // The 0.75 set above was stored nowhere; reading still gives the 2.5 held by the stack.
    EXPECT_FLOAT_EQ(tree.frame->GetPropertyFloat("stackRedLevelAdj"), 2.5f) << "the parent's answer";
    tree.frame->SetPropertyFloat("alignOffsetX", 1.0f);
    EXPECT_EQ(Join(log.m_events), "changed 1") << "only level adjustments notify";
    tree.root.RemoveEventClient(&log);
}

TEST(Properties, ExposureFigures) {
    CTestNode frame(9, false);
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("totalExposure"), 0.0f);
    EXPECT_EQ(frame.GetPropertyString("totalExposure"), "0.0 minutes");
    // Two different exposures tell channel 0 from a sum: the total must be 90 seconds, not 120. In
    // minutes the channels give 90 / 60 = 1.5 and 30 / 60 = 0.5.
    frame.AddChannel(channelLuminance, 90).AddChannel(channelRed, 30);
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("totalExposure"), 90.0f) << "channel 0's seconds";
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("totalExposure:minutes"), 1.5f);
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("TotalExposure:Minutes"), 1.5f);
    // A qualifier that is not recognized leaves the value in seconds; it is neither converted nor
    // read as 0.
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("totalExposure:hours"), 90.0f) << "an unknown qualifier";
    EXPECT_EQ(frame.GetPropertyString("totalExposure"), "1.5 minutes");
    // The figures for single channels are in minutes without any qualifier, and a channel the node
    // lacks reads as 0.
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("exposureLuminance"), 1.5f);
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("exposureRed"), 0.5f);
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("exposureGreen"), 0.0f);
    EXPECT_FLOAT_EQ(frame.GetPropertyFloat("exposureBlue"), 0.0f);

    // This name has a range of its own, whereas names the node does not know give 0 to 0.
    const SPropertyRange temperature = frame.GetPropertyRange("temperature");
    EXPECT_FLOAT_EQ(temperature.low, -666.0f);
    EXPECT_FLOAT_EQ(temperature.high, -666.0f);
    EXPECT_EQ(CTestNode(9, true, "Red").GetPropertyString("NAME"), "Red");
}

TEST(Properties, FolderAcceptsNewItems) {
    CImageFolder root(1);
    // The last entry repeats "hasNewRGBButton" in capitals to check that the folder's own names
    // ignore case as well.
    for (const char* name : {"hasAddImagesButton", "hasNewLuminanceButton", "hasNewRGBButton",
                             "hasNewOneShotColorButton", "HASNEWRGBBUTTON"})
        EXPECT_TRUE(root.GetPropertyBool(name)) << name;
    for (const char* name : {"hasNewRedButton", "hasNewGreenButton", "hasNewBlueButton", "hasNewLRGBButton",
                             "collapsed", "isAligningNode"})
        EXPECT_FALSE(root.GetPropertyBool(name)) << name;
    // A CTestNode without a parent gives the same answer, so the folder does not override it.
    EXPECT_TRUE(root.GetPropertyBool("stackShow")) << "the base answer without parent";
}

TEST(Properties, UnknownNamesReadAsDefaultsOnEveryKind) {
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<IImageNode>()> make;
    };
    // Each entry is a factory, because every pass needs a fresh node: one that was set or handed
    // to a folder must not carry over into the next pass.
    const Kind kinds[] = {
        {"folder", [] { return std::make_unique<CImageFolder>(1); }},
        {"base leaf",
         [] {
             auto node = std::make_unique<CTestNode>(5, false);
             node->AddChannel(channelLuminance, 60);
             return node;
         }},
        {"base container", [] { return std::make_unique<CTestNode>(6, true, "S"); }},
    };
    // Several entries are near misses. "isTopLevel" is the start of a known name and
    // "temperatureX" extends one, so matching by prefix would fail here, as would dropping the
    // qualifier of "stackShow:x".
    const char* unknown[] = {"noSuchProperty", "", ":", "stackShow:x", "isTopLevel", "temperatureX"};
    for (const Kind& kind : kinds) {
        // Once alone and once as a child of a folder, so forwarding cannot invent answers.
        for (bool inTree : {false, true}) {
            CImageFolder root(100);
            std::unique_ptr<IImageNode> owned = kind.make();
            // The plain pointer is taken before the release below, after which owned is empty. In
            // the tree the folder owns the node, otherwise owned still does.
            IImageNode* node = owned.get();
            if (inTree) root.AddChild(owned.release(), -1);
            CRecordingClient log;
            // The client joins after the node is attached, so nothing raised by AddChild can get
            // into a log that must stay empty.
            node->AddEventClient(&log);
            for (const char* name : unknown) {
                const std::string where =
                    std::string(kind.name) + (inTree ? " in a tree" : "") + ", \"" + name + "\"";
                EXPECT_FALSE(node->GetPropertyBool(name)) << where;
                EXPECT_EQ(node->GetPropertyInt(name), 0) << where;
                EXPECT_EQ(node->GetPropertyFloat(name), 0.0f) << where;
                EXPECT_EQ(node->GetPropertyString(name), "") << where;
                const SPropertyRange range = node->GetPropertyRange(name);
                EXPECT_EQ(range.low, 0.0f) << where;
                EXPECT_EQ(range.high, 0.0f) << where;
                // The value written differs from the false default, so the read further down would
                // reveal it if it had been stored.
                node->SetPropertyBool(name, true);
                node->SetPropertyInt(name, 7);
                node->SetPropertyFloat(name, 7.0f);
                node->SetPropertyString(name, "x");
                EXPECT_FALSE(node->GetPropertyBool(name)) << where << " after setting it";
                // The toggle reports the opposite of the value it read, even though the unknown
                // name keeps nothing.
                EXPECT_TRUE(node->TogglePropertyBool(name)) << "toggling " << where << " returns !false";
                EXPECT_FALSE(node->GetPropertyBool(name)) << where << " after toggling it";
            }
            EXPECT_TRUE(log.m_events.empty()) << kind.name << ": " << Join(log.m_events);
            node->RemoveEventClient(&log);
        }
    }
}
