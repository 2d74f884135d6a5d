// The flat-frame group: its sequence counter over adds and removes, its saved payload, the
// deferred deletion of removed frames, and the properties it answers.
#include <gtest/gtest.h>

#include <vector>

#include "base/MemoryStream.h"
#include "base/WORM.h"
#include "fits/FitsNodeKinds.h"
#include "fits/FitsWriter.h"
#include "fits/FlatsStack.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "workspace/ImageFolder.h"
#include "workspace/WorkspaceIO.h"

namespace {

// Counts the notifications that arrive at the node it is attached to, here the root of the tree.
class CChangeCounter : public IImageNodeEventClient {
public:
    void OnImageNodeChanged(IImageNode*) override { ++changes; }
    int changes = 0;
};

class FlatsStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFitsNodeKinds();
        m_root.AddEventClient(&m_counter);
    }
    // Members are destroyed in reverse order, the counter before the root, so the root must let go
    // of it first.
    void TearDown() override { m_root.RemoveEventClient(&m_counter); }

    // Writes an 8 x 6 frame (48 samples) and returns its node without a parent; a caller that does
    // not add it to a group has to delete it. Ids 1 and 2 belong to the root and the group, so
    // frames start at 3 and the number in the file name equals the node id.
    IImageNode* NewFrame() {
        const std::string path = m_folder.File("flat" + std::to_string(m_nextId) + ".fts");
        CFitsWriter(16, 8, 6)
            .AddInteger("EXPTIME", 2)
            .SetSamples(std::vector<double>(48, 30000.0))
            .WriteFile(CString(path));
        return CreateImageNode(m_nextId++, CString(path));
    }

    CTempFolder m_folder{"flats"};
    CImageFolder m_root{1};
    CChangeCounter m_counter;
    NodeId m_nextId = 3;
};

TEST_F(FlatsStackTest, SequenceCountsEveryChangeOfMembershipAndSurvivesSaving) {
    IImageNode* created = CreateFlatsNode(2, CString("Flats"));
    auto* flats = dynamic_cast<CFlatsStack*>(created);
    ASSERT_NE(flats, nullptr) << "CreateFlatsNode made no CFlatsStack";
    m_root.AddChild(flats, -1);
    EXPECT_EQ(flats->GetNodeType(), typeFlatsStack);
    EXPECT_EQ(flats->GetGivenName().Std(), "Flats");
    EXPECT_EQ(flats->GetName().Std(), "Flats") << "the group is shown by its role's name";
    EXPECT_EQ(flats->GetRole(), int(calibrationFlats));
    EXPECT_EQ(flats->GetChannelCount(), 0);
    EXPECT_TRUE(flats->CanHaveChildren());

    IImageNode* frames[2];
    for (IImageNode*& frame : frames) {
        frame = NewFrame();
        flats->AddChild(frame, -1);
        EXPECT_EQ(frame->GetParent(), flats);
    }
    IImageNode* first = NewFrame();
    flats->AddChild(first, 0);
    EXPECT_EQ(flats->GetChild(0), first) << "index 0 inserts in front";
    // The earlier adds may have notified as well, so only the difference is compared.
    const int changesBefore = m_counter.changes;

    // Starts at a value that is neither 0 nor -1, which proves that RemoveChild writes the index
    // itself.
    int index = 99;
    flats->RemoveChild(first, index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(m_counter.changes, changesBefore + 1) << "a removal notifies up to the root";
    EXPECT_EQ(m_root.GetDeferredCount(), 1) << "the removed frame waits at the root for deletion";
    // A frame that was never added: its removal reports -1 and must leave the sequence alone, as
    // the count of 4 below confirms.
    IImageNode* stranger = NewFrame();
    flats->RemoveChild(stranger, index);
    EXPECT_EQ(index, -1);
    delete stranger;
    EXPECT_EQ(flats->GetChildCount(), 2);
    EXPECT_EQ(flats->GetChild(7), nullptr);
    EXPECT_EQ(flats->GetPropertyFloat("sequence"), 4.0f) << "three adds and one removal";

    EXPECT_TRUE(flats->GetPropertyBool("isFlatFrame"));
    EXPECT_FALSE(frames[0]->GetPropertyBool("isFlatFrame"));
    EXPECT_FALSE(flats->NeedsUpdate()) << "a group outside any stack builds no master";
    // The first two frames have ids 3 and 4, so flat4.fts belongs to the second.
    EXPECT_EQ(flats->FindImageByFilename(CString(m_folder.File("flat4.fts"))), frames[1]);

    CWORM worm(1 << 16);
    CWorkspaceIO out(&worm, kWorkspaceVersion, CString(m_folder.GetPath()));
    flats->SaveNode(out);
    // The stream reads the memory of the WORM in place, so the WORM must outlive it.
    CMemoryStream stream(worm.GetPointer(), worm.GetLength());
    CWorkspaceIO in(&stream, kWorkspaceVersion, CString(m_folder.GetPath()));
    std::unique_ptr<IImageNode> loaded(CreateNodeFromStream(in));
    auto* reread = dynamic_cast<CFlatsStack*>(loaded.get());
    ASSERT_NE(reread, nullptr);
    // The saved number is restored as it was: counting the two loaded frames on top of it would
    // give 6, and counting them alone 2.
    EXPECT_EQ(reread->GetSequence(), 4) << "loading does not count the frames it adds";
    ASSERT_EQ(reread->GetChildCount(), 2);
    EXPECT_EQ(reread->GetChild(1)->GetId(), frames[1]->GetId());
    EXPECT_EQ(reread->GetChild(1)->GetParent(), reread);
    // Bytes left over here would shift whatever follows the group in a workspace.
    EXPECT_EQ(stream.GetPos(), stream.GetSize()) << "the whole payload is read";
}

TEST_F(FlatsStackTest, PayloadIsSequenceCountAndChildren) {
    auto flats = std::make_unique<CFlatsStack>(2, CString("Flats"));
    CWORM worm(4096);
    CWorkspaceIO out(&worm, kWorkspaceVersion, CString("/"));
    flats->SaveData(out);
    SCalibrationGroupBytes group;
    // The key is taken from the object, so the comparison is about the layout of the bytes and not
    // about the key's value.
    group.cacheKey = flats->GetCacheKey().Std();
    EXPECT_EQ(std::vector<uint8_t>(worm.GetPointer(), worm.GetPointer() + worm.GetLength()),
              CWorkspaceBytes(kWorkspaceVersion).FlatsBegin(0, 0).FlatsEnd(group).Bytes());

    // A child count beyond the bytes left is refused before anything is allocated.
    const std::vector<uint8_t> bad = CWorkspaceBytes().FlatsBegin(4, 1000000).Bytes();
    // The data stops right after the count, so not one of the million announced children is
    // present.
    CMemoryStream stream(bad.data(), int64_t(bad.size()));
    CWorkspaceIO in(&stream, kWorkspaceVersion, CString("/"));
    CFlatsStack reader(2);
    // Caught by hand instead of with EXPECT_THROW, because the message is checked too.
    try {
        reader.LoadData(in);
        ADD_FAILURE() << "an absurd child count was accepted";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorMessage().Std(), "Invalid or corrupt file.");
    }
    // A refused load leaves the group without children.
    EXPECT_EQ(reader.GetChildCount(), 0);
}

} // namespace
