// Frames whose files fail after they were added (cut short, damaged or deleted): each is left out
// of its stack as "unreadable" with the reason while the other frames stack, whether it fails
// when it is analysed or only later when it is stacked; the reason survives a save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fits/FITSImage.h"
#include "tests/stacking/ImageStackTestSupport.h"

namespace {

// What can happen to a frame's file after it was added.
enum class EDamage { cutShort, overwritten, deleted };

const char* DamageName(EDamage damage) {
    switch (damage) {
    case EDamage::cutShort:
        return "cut short";
    case EDamage::overwritten:
        return "overwritten with text";
    default:
        return "deleted";
    }
}

void Damage(const std::string& path, EDamage damage) {
    switch (damage) {
    case EDamage::cutShort:
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        break;
    case EDamage::overwritten:
        std::ofstream(path, std::ios::trunc) << std::string(4000, 'x');
        break;
    case EDamage::deleted:
        std::filesystem::remove(path);
        break;
    }
}

class UnreadableFrameTest : public ::testing::TestWithParam<EDamage> {
protected:
    // A luminance stack of four frames; frame 2 is the one that fails.
    void AddFrames() {
        m_stack = m_ws.AddStack(nullptr, "Luminance");
        for (int i = 0; i < 4; ++i)
            m_frames.push_back(m_ws.AddFrame(m_stack, EightFrames()[size_t(i)]));
    }
    std::string PathOf(int frame) const {
        return static_cast<CFITSImage*>(m_frames[size_t(frame)])->GetPath().Std();
    }

    // The stack left frame 2 out as unreadable, with a reason, and stacked the three others.
    void ExpectFrame2LeftOut(const char* when) {
        EXPECT_FALSE(m_stack->NeedsUpdate()) << when << ": the update did not complete";
        const TArray<SStackFrame> frames = m_stack->GetFrames();
        ASSERT_EQ(frames.GetSize(), 4);
        for (int i = 0; i < 4; ++i) {
            const SAlignFrameRecord& r = frames[i].record;
            if (i == 2) {
                EXPECT_EQ(r.alignStatus, alignUnreadable)
                    << when << ": frame 2 is " << AlignStatusName(r.alignStatus);
                EXPECT_FALSE(r.failure.IsEmpty()) << when << ": frame 2 was left out without a reason";
                EXPECT_FALSE(r.aligned) << when;
                EXPECT_FALSE(m_frames[2]->GetPropertyString("frameFailure").IsEmpty())
                    << when << ": the frame does not say why it was left out";
            } else {
                EXPECT_EQ(r.alignStatus, alignAligned) << when << ": frame " << i;
                EXPECT_TRUE(r.failure.IsEmpty()) << when << ": frame " << i << ": " << r.failure.Std();
            }
        }
        ASSERT_EQ(m_stack->GetChannelCount(), 1) << when << ": the others made no picture";
        SChannelInfo info;
        m_stack->GetChannelInfo(0, info);
        EXPECT_EQ(info.exposure, 3 * 60) << when << ": the unreadable frame adds no exposure";
        EXPECT_FALSE(StoredWords(m_stack->GetChannels()[0].name).empty()) << when << ": no final image";
    }

    CStackWorkspace m_ws;
    CImageStack* m_stack = nullptr;
    std::vector<IImageNode*> m_frames;
};

TEST_P(UnreadableFrameTest, AFrameThatFailsItsAnalysisIsLeftOutAndTheOthersStack) {
    AddFrames();
    Damage(PathOf(2), GetParam());
    ASSERT_TRUE(m_ws.Run());
    ExpectFrame2LeftOut(DamageName(GetParam()));
    EXPECT_TRUE(m_stack->GetUpdateFailure().IsEmpty()) << m_stack->GetUpdateFailure().Std();

    // The reason is kept with the workspace.
    const CString failure = m_stack->GetFrames()[2].record.failure;
    m_ws.Reopen();
    m_stack = RootStack(m_ws.Doc(), 0);
    ASSERT_NE(m_stack, nullptr);
    const SAlignFrameRecord reopened = m_stack->GetFrames()[2].record;
    if (GetParam() != EDamage::deleted) {
        EXPECT_EQ(reopened.alignStatus, alignUnreadable);
        EXPECT_EQ(reopened.failure.Std(), failure.Std()) << "the reason read back";
    }
}

TEST_P(UnreadableFrameTest, AFrameThatFailsOnlyWhenItIsStackedIsLeftOutAndTheOthersStack) {
    AddFrames();
    ASSERT_TRUE(m_ws.Run());
    m_ws.Stop();
    // The frames' pixels are read from their files again, where frame 2 fails now; the stack's
    // own results stay in its cache.
    GetImageStore().FreeAll();
    Damage(PathOf(2), GetParam());
    // A new rejection method stacks again without analysing the frames again.
    m_stack->SetPropertyInt("rejection", rejectionMedian);
    ASSERT_TRUE(m_ws.Run());
    ExpectFrame2LeftOut(DamageName(GetParam()));
    EXPECT_TRUE(m_stack->GetUpdateFailure().IsEmpty()) << m_stack->GetUpdateFailure().Std();
}

INSTANTIATE_TEST_SUITE_P(Damages, UnreadableFrameTest,
                         ::testing::Values(EDamage::cutShort, EDamage::overwritten, EDamage::deleted),
                         [](const ::testing::TestParamInfo<EDamage>& info) {
                             switch (info.param) {
                             case EDamage::cutShort:
                                 return std::string("CutShort");
                             case EDamage::overwritten:
                                 return std::string("Overwritten");
                             default:
                                 return std::string("Deleted");
                             }
                         });

} // namespace
