// The workspace rows: flattening, collapsing, expanding, stepping through visible rows, and
// the selection after adding and deleting nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/workspace/TestNodes.h"
#include "workspace/WorkspaceDoc.h"

namespace {

// root
//   S1 (stack)       row 0
//     f1             row 1
//     f2             row 2
//   S2 (stack)       row 3
//     S3 (stack)     row 4
//       g1           row 5
//     g2             row 6
//   F (frame)        row 7
class WorkspaceRowsTest : public ::testing::Test {
protected:
    // Siblings are added in the order in which they are to appear, so the rows come out as drawn
    // above.
    void SetUp() override {
        s1 = Add(nullptr, true, "S1");
        f1 = Add(s1, false, "f1");
        f2 = Add(s1, false, "f2");
        s2 = Add(nullptr, true, "S2");
        s3 = Add(s2, true, "S3");
        g1 = Add(s3, false, "g1");
        g2 = Add(s2, false, "g2");
        f = Add(nullptr, false, "F");
    }

    // Returns the plain pointer so that tests can name the node later. The delete test still reads
    // f1 after DeleteNode has taken it out of the tree, so a node has to outlive its removal.
    CTestNode* Add(IImageNode* parent, bool container, const char* name) {
        auto* node = new CTestNode(doc.TakeNextNodeId(), container, name);
        doc.AddNode(parent, node);
        return node;
    }

    // Names of the visible rows, walking NextVisibleRow from row 0.
    std::string Visible() {
        std::string text;
        // An empty document has no row 0 to start from, so the walk begins at the end marker -1
        // and gives an empty string.
        for (int i = doc.IsEmpty() ? -1 : 0; i != -1; i = doc.NextVisibleRow(i))
            text += (text.empty() ? "" : " ") + doc.GetRow(i).node->GetName().Std();
        return text;
    }
    std::string VisibleBackwards() {
        std::string text;
        for (int row = LastVisible(); row != -1; row = doc.PrevVisibleRow(row))
            text += (text.empty() ? "" : " ") + doc.GetRow(row).node->GetName().Std();
        return text;
    }
    // Finds the end by walking forward, since the last row of the document may be hidden below a
    // collapsed node.
    int LastVisible() {
        int last = -1;
        for (int i = doc.IsEmpty() ? -1 : 0; i != -1; i = doc.NextVisibleRow(i))
            last = i;
        return last;
    }

    CWorkspaceDoc doc;
    CTestNode *s1, *f1, *f2, *s2, *s3, *g1, *g2, *f;
};

} // namespace

TEST_F(WorkspaceRowsTest, RowsAreThePreOrderOfTheTree) {
    ASSERT_EQ(doc.GetRowCount(), 8);
    const int depths[] = {0, 1, 1, 0, 1, 2, 1, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(doc.GetRow(i).depth, depths[i]) << "row " << i;
    EXPECT_EQ(doc.FindRow(g1), 5);
    EXPECT_EQ(doc.FindRow(&doc.GetRoot()), -1) << "the root has no row";
    EXPECT_EQ(Visible(), "S1 f1 f2 S2 S3 g1 g2 F");
    EXPECT_EQ(VisibleBackwards(), "F g2 g1 S3 S2 f2 f1 S1");

    auto* first = new CTestNode(doc.TakeNextNodeId(), false, "first");
    // AddChild on the root goes past the document, so the rows are out of date until RebuildRows
    // is called.
    doc.GetRoot().AddChild(first, 0);
    doc.RebuildRows();
    EXPECT_EQ(doc.GetRow(0).node, first) << "a node added at index 0 shows first";
}

TEST_F(WorkspaceRowsTest, CollapsingHidesTheSubtreeAndMovesTheSelectionUp) {
    doc.SetSelection(g1);
    // Collapse returns the node that should take over a selection it has hidden, or nullptr if the
    // selection is still visible. Here g1 lies in row 5 below S3.
    EXPECT_EQ(doc.Collapse(4), s3) << "collapsing S3 hides the selected g1";
    EXPECT_TRUE(s3->GetPropertyBool("collapsed"));
    EXPECT_EQ(doc.GetRow(4).collapsed, 1);
    EXPECT_EQ(Visible(), "S1 f1 f2 S2 S3 g2 F");
    EXPECT_EQ(VisibleBackwards(), "F g2 S3 S2 f2 f1 S1");

    doc.SetSelection(f);
    EXPECT_EQ(doc.Collapse(3), nullptr) << "the selection is outside S2";
    EXPECT_EQ(Visible(), "S1 f1 f2 S2 F");
    // Rows 4 to 6 are hidden below S2 in row 3, so stepping back from row 7 skips them, and
    // stepping forward from row 3 lands on 7.
    EXPECT_EQ(doc.PrevVisibleRow(7), 3) << "before F comes the collapsed S2";
    EXPECT_EQ(doc.NextVisibleRow(3), 7);
    EXPECT_EQ(doc.NextVisibleRow(7), -1);
    EXPECT_EQ(doc.PrevVisibleRow(0), -1);

    EXPECT_EQ(doc.Collapse(7), nullptr) << "a frame cannot collapse";
    EXPECT_EQ(doc.GetRow(7).collapsed, 0);
    EXPECT_FALSE(f->GetPropertyBool("collapsed"));

    // Collapsing S2 did not touch the flag of S3, so expanding S2 shows S3 and g2 but not g1.
    doc.Expand(3);
    EXPECT_FALSE(s2->GetPropertyBool("collapsed"));
    EXPECT_EQ(Visible(), "S1 f1 f2 S2 S3 g2 F") << "S3 stays collapsed inside the expanded S2";

    doc.RebuildRows();
    EXPECT_EQ(doc.GetRow(4).collapsed, 1) << "the stack keeps its flag across rebuilds";
    doc.Expand(4);
    EXPECT_EQ(Visible(), "S1 f1 f2 S2 S3 g1 g2 F");
}

TEST_F(WorkspaceRowsTest, NodesThatDoNotKeepCollapsedExpandOnRebuild) {
    auto* folder = new CImageFolder(doc.TakeNextNodeId());
    doc.AddNode(nullptr, folder);
    auto* inside = new CTestNode(doc.TakeNextNodeId(), false, "inside");
    doc.AddNode(folder, inside);
    // The folder follows F in row 8 and "inside" takes row 9. Once the folder is collapsed nothing
    // visible comes after it.
    const int row = doc.FindRow(folder);
    doc.Collapse(row);
    EXPECT_EQ(doc.GetRow(row).collapsed, 1);
    EXPECT_EQ(doc.NextVisibleRow(row), -1);
    // The folder's collapsed state lives in its row alone. Rebuilding makes new rows, and unlike a
    // stack the folder has no stored flag from which to restore it.
    doc.RebuildRows();
    EXPECT_EQ(doc.GetRow(row).collapsed, 0);
    EXPECT_EQ(doc.NextVisibleRow(row), row + 1);
}

TEST_F(WorkspaceRowsTest, DeleteNodeSelectsTheNextSiblingOrTheParent) {
    CRecordingClient log;
    f1->AddEventClient(&log);
    doc.SetSelection(f1);
    EXPECT_EQ(doc.DeleteNode(s1, f1), f2) << "the sibling that takes f1's place";
    EXPECT_EQ(log.m_events.size(), 1u);
    EXPECT_EQ(log.m_events[0], "deleted " + std::to_string(f1->GetId()));
    // The log is a local and f1 is still alive, so it is detached before it goes out of scope.
    f1->RemoveEventClient(&log);
    EXPECT_EQ(doc.GetSelection(), f2) << "the selection left the removed node";
    EXPECT_EQ(doc.FindRow(f1), -1);

    EXPECT_EQ(doc.DeleteNode(s1, f2), s1) << "deleting the last child of a stack selects the stack";
    // S2 holds S3 and g2. No sibling follows g2, so the choice falls on the one before it.
    EXPECT_EQ(doc.DeleteNode(s2, g2), s3) << "the last of several: the one before it";
    EXPECT_EQ(doc.DeleteNode(nullptr, s1), s2);
    doc.SetSelection(g1);
    // g1 sits two levels below S2, so the document has to look for the selection in the whole
    // removed subtree and not just at the removed node.
    EXPECT_EQ(doc.DeleteNode(nullptr, s2), f);
    EXPECT_EQ(doc.GetSelection(), f) << "the selection was inside the removed subtree";
    EXPECT_EQ(doc.DeleteNode(nullptr, f), nullptr) << "deleting the last child of the root selects nothing";
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_EQ(doc.GetSelection(), nullptr);
}

TEST_F(WorkspaceRowsTest, DeleteNodeOfANonChildSelectsTheParent) {
    doc.SetSelection(g1);
    // g1 is a child of S3, not of S1. The call returns the parent it was given and leaves tree,
    // rows and selection as they were.
    EXPECT_EQ(doc.DeleteNode(s1, g1), s1);
    EXPECT_EQ(doc.GetSelection(), g1) << "nothing was removed";
    EXPECT_EQ(doc.GetRowCount(), 8);
}
