#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UpdateEngineTestNodes.h"
#include "workspace/UpdateWorkList.h"

namespace {

using enginetest::CTestNode;

// A tree written as nested ids: "1(2(3 4) 5)" is node 1 with children 2 (children 3, 4) and 5.
struct STreeCase {
    const char* tree;
    std::vector<NodeId> postOrder;
};

class CListBuilder {
public:
    explicit CListBuilder(CUpdateWorkList& list) : m_list(list) {}

    void Build(const char* text) {
        m_pos = text;
        Parse(nullptr);
    }
    IImageNode* Node(NodeId id) {
        for (auto& node : m_nodes)
            if (node->GetId() == id) return node.get();
        return nullptr;
    }

private:
    void Parse(SUpdateEntry* parent) {
        SkipBlanks();
        NodeId id = 0;
        while (*m_pos >= '0' && *m_pos <= '9')
            id = id * 10 + (*m_pos++ - '0');
        m_nodes.push_back(std::make_unique<CTestNode>(id, nullptr));
        SUpdateEntry* entry = m_list.AddEntry(parent, m_nodes.back().get());
        SkipBlanks();
        if (*m_pos != '(') return;
        ++m_pos;
        for (SkipBlanks(); *m_pos != ')'; SkipBlanks())
            Parse(entry);
        ++m_pos;
    }
    void SkipBlanks() {
        while (*m_pos == ' ')
            ++m_pos;
    }

    CUpdateWorkList& m_list;
    const char* m_pos = nullptr;
    std::vector<std::unique_ptr<CTestNode>> m_nodes;
};

std::vector<NodeId> FlatIds(CUpdateWorkList& list) {
    std::vector<NodeId> ids;
    for (int i = 0; i < list.GetEntryCount(); ++i)
        ids.push_back(list.GetEntryNode(i)->GetId());
    return ids;
}

// One worker taking entries until none is left: the nodes in the order it ran them.
std::vector<NodeId> RunSingleWorker(CUpdateWorkList& list, bool& finalAllDone) {
    std::vector<NodeId> order;
    int last = -1;
    for (int guard = 0; guard < 1000; ++guard) {
        IImageNode* node = nullptr;
        last = list.PickNext(last, node, finalAllDone);
        if (!node) break;
        order.push_back(node->GetId());
    }
    return order;
}

TEST(UpdateWorkList, FlattenAndSingleWorkerFollowPostOrder) {
    const STreeCase cases[] = {
        {"1(2)", {2, 1}},
        {"1(2 3 4)", {2, 3, 4, 1}},
        {"1(2(3(4(5))))", {5, 4, 3, 2, 1}},
        {"1(2(3 4) 5 6(7(8 9)))", {3, 4, 2, 5, 8, 9, 7, 6, 1}},
        {"1(2(3) 4(5) 6)", {3, 2, 5, 4, 6, 1}},
    };
    for (const STreeCase& c : cases) {
        CUpdateWorkList list;
        CListBuilder builder(list);
        builder.Build(c.tree);
        list.Flatten();
        EXPECT_EQ(FlatIds(list), c.postOrder) << "flattened order of tree " << c.tree;

        bool allDone = false;
        EXPECT_EQ(RunSingleWorker(list, allDone), c.postOrder) << "run order of tree " << c.tree;
        EXPECT_TRUE(allDone) << "a single worker that ran every entry of " << c.tree
                             << " must find the list all done";
    }
}

TEST(UpdateWorkList, PickNextFlattensAnUnflattenedList) {
    CUpdateWorkList list;
    CListBuilder builder(list);
    builder.Build("1(2 3)");
    EXPECT_EQ(list.GetEntryCount(), 0);
    bool allDone = true;
    IImageNode* node = nullptr;
    EXPECT_EQ(list.PickNext(-1, node, allDone), 0);
    EXPECT_EQ(list.GetEntryCount(), 3);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetId(), 2);
    EXPECT_FALSE(allDone);
}

// The root entry of a workspace without nodes sits at the stop position of a worker that has no
// previous entry: it is never taken, and the list never reports all done.
TEST(UpdateWorkList, RootOnlyListIsNeverTakenNorDone) {
    CUpdateWorkList list;
    CListBuilder builder(list);
    builder.Build("1");
    CTestNode stale(99, nullptr);
    for (int i = 0; i < 3; ++i) {
        IImageNode* node = &stale;
        bool allDone = true;
        EXPECT_EQ(list.PickNext(-1, node, allDone), -1);
        EXPECT_EQ(node, nullptr) << "the root entry was taken on pick " << i;
        EXPECT_FALSE(allDone) << "an untaken root entry counts as not done";
    }
}

TEST(UpdateWorkList, ParentWaitsUntilEveryChildIsDone) {
    CUpdateWorkList list;
    CListBuilder builder(list);
    builder.Build("1(2(3 4) 5)"); // flattened: 3 4 2 5 1
    IImageNode* node = nullptr;
    bool allDone = false;

    // Three workers take the three entries that are ready at once.
    int w1 = list.PickNext(-1, node, allDone);
    EXPECT_EQ(node->GetId(), 3);
    int w2 = list.PickNext(-1, node, allDone);
    EXPECT_EQ(node->GetId(), 4);
    int w3 = list.PickNext(-1, node, allDone);
    EXPECT_EQ(node->GetId(), 5);

    // A fourth finds nothing: node 2 waits for 3 and 4, the root for everything.
    EXPECT_EQ(list.PickNext(-1, node, allDone), -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(allDone);

    // Node 3 completes; node 2 still waits for node 4.
    w1 = list.PickNext(w1, node, allDone);
    EXPECT_EQ(w1, -1);
    EXPECT_EQ(node, nullptr) << "node 2 was taken while its child 4 still ran";
    EXPECT_FALSE(allDone);

    // Node 4 completes: node 2 becomes ready and is taken by the same worker.
    w2 = list.PickNext(w2, node, allDone);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetId(), 2);

    // Node 5 completes; the root still waits for node 2.
    w3 = list.PickNext(w3, node, allDone);
    EXPECT_EQ(node, nullptr) << "the root was taken while node 2 still ran";

    // Node 2 completes: the root is next, then everything is done.
    w2 = list.PickNext(w2, node, allDone);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetId(), 1);
    w2 = list.PickNext(w2, node, allDone);
    EXPECT_EQ(w2, -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(allDone);
    // Another worker with no previous entry sees the same.
    EXPECT_EQ(list.PickNext(-1, node, allDone), -1);
    EXPECT_TRUE(allDone);
}

TEST(UpdateWorkList, EachEntryIsTakenOnce) {
    CUpdateWorkList list;
    CListBuilder builder(list);
    builder.Build("1(2 3 4 5 6)");
    std::vector<int> taken(6, 0);
    std::vector<int> last(8, -1);
    // Eight workers take turns; every entry is run exactly once.
    for (int round = 0; round < 20; ++round) {
        for (int& prev : last) {
            IImageNode* node = nullptr;
            bool allDone = false;
            prev = list.PickNext(prev, node, allDone);
            if (node) ++taken[size_t(node->GetId() - 1)];
        }
    }
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(taken[size_t(id - 1)], 1) << "runs of node " << id;
}

TEST(UpdateWorkList, ClearEmptiesAndAcceptsANewTree) {
    CUpdateWorkList list;
    CListBuilder first(list);
    first.Build("1(2 3)");
    list.Flatten();
    list.Clear();
    EXPECT_EQ(list.GetEntryCount(), 0);
    EXPECT_EQ(list.GetRootEntry(), nullptr);

    CListBuilder second(list);
    second.Build("7(8)");
    list.Flatten();
    EXPECT_EQ(FlatIds(list), (std::vector<NodeId>{8, 7}));
}

TEST(UpdateWorkList, EmptyListHasNothingToDo) {
    CUpdateWorkList list;
    IImageNode* node = nullptr;
    bool allDone = false;
    EXPECT_EQ(list.PickNext(-1, node, allDone), -1);
    EXPECT_EQ(node, nullptr);
    EXPECT_TRUE(allDone);
}

// Flattening and freeing must not recurse per level: a very deep chain stays within the stack.
TEST(UpdateWorkList, DeepChainFlattensWithoutRecursion) {
    const int depth = 100000;
    CUpdateWorkList list;
    std::vector<std::unique_ptr<CTestNode>> nodes;
    SUpdateEntry* parent = nullptr;
    for (int i = 0; i < depth; ++i) {
        nodes.push_back(std::make_unique<CTestNode>(i, nullptr));
        parent = list.AddEntry(parent, nodes.back().get());
    }
    list.Flatten();
    ASSERT_EQ(list.GetEntryCount(), depth);
    EXPECT_EQ(list.GetEntryNode(0)->GetId(), depth - 1);
    EXPECT_EQ(list.GetEntryNode(depth - 1)->GetId(), 0);
    list.Clear();
}

} // namespace
