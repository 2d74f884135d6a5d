// The root folder: child list, notification, deferred deletion, work list and payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/WORM.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/workspace/TestNodes.h"
#include "workspace/ImageFolder.h"
#include "workspace/UpdateWorkList.h"
#include "workspace/WorkspaceIO.h"

namespace {

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Lists direct children only, in their order in the node, so one comparison checks both membership
// and position.
std::string ChildIds(IImageNode& node) {
    std::vector<std::string> ids;
    for (int i = 0; i < node.GetChildCount(); ++i)
        ids.push_back(std::to_string(node.GetChild(i)->GetId()));
    return Join(ids);
}

} // namespace

TEST(ImageFolder, AddChildInsertsAndNotifies) {
    CImageFolder root(1);
    CRecordingClient log;
    root.AddEventClient(&log);
    root.AddChild(new CTestNode(2), -1);
    root.AddChild(new CTestNode(3), -1);
    // An index of -1 appends, while 0 and 2 are the positions the child gets. The list grows from
    // 2, 3 to 4, 2, 3 and then to 4, 2, 5, 3.
    root.AddChild(new CTestNode(4), 0);
    root.AddChild(new CTestNode(5), 2);
    EXPECT_EQ(ChildIds(root), "4, 2, 5, 3");
    EXPECT_EQ(root.GetChild(0)->GetParent(), &root);
    EXPECT_EQ(log.m_events.size(), 4u) << "one change per added child";
    // log is declared after root and is destroyed before it, so it must leave first or root would
    // keep a pointer to a dead client.
    root.RemoveEventClient(&log);
}

TEST(ImageFolder, RemoveChildOfANonChildChangesNothing) {
    CImageFolder root(1);
    auto* stack = new CTestNode(2);
    auto* frame = new CTestNode(3, false);
    root.AddChild(stack, -1);
    stack->AddChild(frame, -1);

    CRecordingClient log;
    root.AddEventClient(&log);
    // Starts at 99 so that the -1 below proves RemoveChild writes the index even when it removes
    // nothing.
    int index = 99;
    root.RemoveChild(frame, index);
    EXPECT_EQ(index, -1) << "a grandchild is not a child";
    EXPECT_TRUE(log.m_events.empty()) << Join(log.m_events);
    EXPECT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.GetDeferredCount(), 0);
    root.RemoveEventClient(&log);
}

TEST(ImageFolder, RemovedNodesLiveUntilTheNextWorkListRebuild) {
    CImageFolder root(1);
    int destroyed = 0;
    auto* stack = new CTestNode(2);
    auto* frame = new CTestNode(3, false);
    auto* flats = new CTestNode(4);
    auto* flat = new CTestNode(5, false);
    // The three nodes that will go share one counter. flats stays in the tree and needs none.
    stack->m_destroyCounter = frame->m_destroyCounter = flat->m_destroyCounter = &destroyed;
    stack->AddChild(frame, -1);
    flats->AddChild(flat, -1);
    root.AddChild(stack, -1);
    root.AddChild(flats, -1);

    CRecordingClient log;
    root.AddEventClient(&log);
    int index = -1;
    root.RemoveChild(stack, index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Join(log.m_events), "changed 1");
    flats->RemoveChild(flat, index); // a container below the root hands its node up
    EXPECT_EQ(index, 0);
    // The root holds the deferred nodes for the whole tree: the stack and the flat make 2. The
    // frame is not counted by itself, as it is still inside its stack.
    EXPECT_EQ(root.GetDeferredCount(), 2);
    EXPECT_EQ(destroyed, 0) << "nothing is deleted while a worker might still hold it";
    EXPECT_EQ(frame->GetParent(), stack);

    CUpdateWorkList list;
    // Adding the root to a new work list is the point where deferred nodes are deleted. stack,
    // frame and flat dangle from here on and must not be used again.
    root.AddToWorkList(list, nullptr);
    EXPECT_EQ(destroyed, 3) << "the stack, its frame and the flat are deleted by the rebuild";
    EXPECT_EQ(root.GetDeferredCount(), 0);
    list.Flatten();
    ASSERT_EQ(list.GetEntryCount(), 2) << "the flats group and the root remain";
    EXPECT_EQ(list.GetEntryNode(0), flats);
    EXPECT_EQ(list.GetEntryNode(1), &root);
    root.RemoveEventClient(&log);
}

TEST(ImageFolder, ClearingAndDestroyingDeleteChildrenAndDeferredNodes) {
    // Stands outside the block because nodes still count themselves here while root is destroyed
    // at the closing brace.
    int destroyed = 0;
    {
        CImageFolder root(1);
        for (NodeId id = 2; id < 6; ++id) {
            auto* node = new CTestNode(id);
            node->m_destroyCounter = &destroyed;
            root.AddChild(node, -1);
        }
        int index = -1;
        // Ids 2 to 5 make four children. Id 3 becomes deferred, which leaves DeleteAllChildren
        // three children and one deferred node to delete.
        root.RemoveChild(root.GetChild(1), index);
        root.DeleteAllChildren();
        EXPECT_EQ(destroyed, 4) << "children and the deferred node";
        EXPECT_EQ(root.GetChildCount(), 0);
        EXPECT_EQ(root.GetDeferredCount(), 0);

        auto* late = new CTestNode(7);
        late->m_destroyCounter = &destroyed;
        root.AddChild(late, -1);
        auto* removed = new CTestNode(8);
        removed->m_destroyCounter = &destroyed;
        root.AddChild(removed, -1);
        // Leaves one child and one deferred node to the destructor, which takes the count from 4
        // to 6.
        root.RemoveChild(removed, index);
    }
    EXPECT_EQ(destroyed, 6) << "the destructor deletes children and deferred nodes";
}

TEST(ImageFolder, NeedsUpdateWhenAnyChildDoes) {
    CImageFolder root(1);
    EXPECT_FALSE(root.NeedsUpdate()) << "empty root";
    auto* a = new CTestNode(2);
    auto* b = new CTestNode(3);
    root.AddChild(a, -1);
    root.AddChild(b, -1);
    EXPECT_FALSE(root.NeedsUpdate());
    // The second child is marked, so the check has to look past the first.
    b->m_needsUpdate = true;
    EXPECT_TRUE(root.NeedsUpdate());
}

TEST(ImageFolder, PayloadIsTheChildCountAndTheChildEnvelopes) {
    // Reading the tree back creates nodes through the registered kinds, so the test kind must be
    // registered before the load.
    RegisterTestNodeKind();
    CImageFolder empty(1);
    {
        CWORM stream(1 << 16);
        CWorkspaceIO io(&stream, 54, "/w/");
        empty.SaveNode(io);
        CWorkspaceBytes expected;
        expected.Folder(1, 0, 0);
        EXPECT_EQ(std::vector<uint8_t>(stream.GetPointer(), stream.GetPointer() + stream.GetLength()),
                  expected.Bytes())
            << "an empty root writes only the count 0 after its envelope";
    }

    CImageFolder root(1);
    auto* stack = new CTestNode(2, true, "L");
    stack->AddChild(new CTestNode(3, false, "f"), -1);
    root.AddChild(stack, -1);
    root.AddChild(new CImageFolder(4), -1);
    CWORM stream(1 << 16);
    CWorkspaceIO io(&stream, 54, "/w/");
    root.SaveNode(io);

    // The io that wrote the tree now reads it, so the shared stream has to return to its start.
    stream.Seek(0);
    CImageFolder loaded(1);
    CRecordingClient log;
    loaded.AddEventClient(&log);
    // The root object is filled in place, while its descendants are created anew and linked to
    // their parents, as the checks below show.
    loaded.ReloadNode(io);
    EXPECT_EQ(Join(log.m_events), "changed 1") << "one change after the whole tree is read";
    EXPECT_EQ(ChildIds(loaded), "2, 4");
    EXPECT_EQ(loaded.GetChild(0)->GetParent(), &loaded);
    EXPECT_EQ(loaded.GetChild(0)->GetName(), "L");
    ASSERT_EQ(loaded.GetChild(0)->GetChildCount(), 1);
    EXPECT_EQ(loaded.GetChild(0)->GetChild(0)->GetParent(), loaded.GetChild(0));
    EXPECT_EQ(loaded.GetChild(1)->GetNodeType(), typeFolder);
    loaded.RemoveEventClient(&log);
}
