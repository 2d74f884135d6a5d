#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/BlockRecycler.h"

namespace {

// True when this build keeps blocks at all (address sanitizer builds free every one).
bool Recycles() {
    ReleaseRecycledBlocks();
    FreeRecyclable(AllocateRecyclable<uint16_t>(size_t(1) << 20));
    const bool kept = GetRecycledBytes() > 0;
    ReleaseRecycledBlocks();
    return kept;
}

} // namespace

// A freed frame-sized block is handed out again for a request it fits closely and of its own
// element type; small blocks, requests it would waste much of and other element types get
// fresh memory; what is kept never exceeds the limit, the oldest block leaving first.
TEST(BlockRecycler, KeepsLargeBlocksForRequestsTheyFitClosely) {
    if (!Recycles()) GTEST_SKIP() << "this build keeps no freed blocks";
    const size_t frame = 3040 * 2024; // 16-bit pixels: about 12 MB

    uint16_t* first = AllocateRecyclable<uint16_t>(frame);
    ASSERT_NE(first, nullptr);
    first[frame - 1] = 7;
    FreeRecyclable(first);
    EXPECT_GE(GetRecycledBytes(), frame * sizeof(uint16_t));

    struct SCase {
        const char* what;
        size_t count;
        bool reused;
    };
    const SCase cases[] = {
        {"the same size", frame, true},
        {"a few pixels less", frame - 100, true},
        {"a few pixels more than the block holds", frame + 8192, false},
        {"half the block", frame / 2, false},
    };
    for (const SCase& c : cases) {
        uint16_t* block = AllocateRecyclable<uint16_t>(c.count);
        ASSERT_NE(block, nullptr) << c.what;
        EXPECT_EQ(block == first, c.reused) << c.what;
        block[c.count - 1] = 1; // every element asked for is there
        FreeRecyclable(block);
        if (block != first) {
            // Put the first block back on top for the next case.
            ReleaseRecycledBlocks();
            first = AllocateRecyclable<uint16_t>(frame);
            FreeRecyclable(first);
        }
    }

    // Another element type of the same byte size is not handed the 16-bit block.
    float* floats = AllocateRecyclable<float>(frame / 2);
    EXPECT_NE(static_cast<void*>(floats), static_cast<void*>(first));
    FreeRecyclable(floats);

    // Small blocks are left to the allocator.
    ReleaseRecycledBlocks();
    FreeRecyclable(AllocateRecyclable<uint16_t>(1000));
    EXPECT_EQ(GetRecycledBytes(), 0u);

    // Freeing more than the limit keeps only the newest blocks, within the limit.
    std::vector<uint16_t*> blocks;
    const size_t count = kRecycledBytesLimit / (frame * sizeof(uint16_t)) + 3;
    for (size_t i = 0; i < count; ++i)
        blocks.push_back(AllocateRecyclable<uint16_t>(frame));
    for (uint16_t* block : blocks)
        FreeRecyclable(block);
    EXPECT_LE(GetRecycledBytes(), kRecycledBytesLimit);
    EXPECT_EQ(AllocateRecyclable<uint16_t>(frame), blocks.back()) << "the newest block comes back first";
    FreeRecyclable(blocks.back());

    // A live stack keeps more; back at the usual limit the surplus goes at once.
    ReleaseRecycledBlocks();
    SetRecycledBytesLimit(kLiveRecycledBytesLimit);
    blocks.clear();
    for (int i = 0; i < 7; ++i)
        blocks.push_back(AllocateRecyclable<uint16_t>(frame));
    for (uint16_t* block : blocks)
        FreeRecyclable(block);
    EXPECT_GT(GetRecycledBytes(), kRecycledBytesLimit) << "the live limit";
    EXPECT_LE(GetRecycledBytes(), kLiveRecycledBytesLimit);
    SetRecycledBytesLimit(kRecycledBytesLimit);
    EXPECT_LE(GetRecycledBytes(), kRecycledBytesLimit) << "after the live mode";
    ReleaseRecycledBlocks();
    EXPECT_EQ(GetRecycledBytes(), 0u);
}
