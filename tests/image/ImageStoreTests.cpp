// Buffers in memory: sharing, replacement while borrowed, the bound in bytes, FreeAll and the
// ways a plane is given back.
#include "tests/image/ImageStoreTestFixture.h"

// Each successful lock adds one to the buffer's count and each unlock takes one off, so the count
// runs 1, 2, 1, 0 here while both planes point at the same pixels.
TEST_F(ImageStoreTest, TwoLocksOfOneIdSharePixelsAndCountTwo) {
    Put<uint16_t>("frame", 4, 3, 777);
    CLent16 a, b;
    // Set away from the default of 1 because a failed lock resets the scales: only another value
    // shows that a successful lock left them untouched.
    a.scaleX = 2.0f;
    ASSERT_TRUE(Store().LockPlane("frame", a));
    CLent16 other;
    // The refused lock gets a plane of its own, since a failed lock empties the plane passed in
    // and would wipe the borrow that `a` holds.
    EXPECT_FALSE(Store().LockPlane("FRAME", other)) << "ids hold file paths and compare exactly";
    ASSERT_TRUE(Store().LockPlane("frame", b));
    EXPECT_EQ(a.pixels, b.pixels) << "both planes must borrow the one buffer";
    EXPECT_FALSE(a.owns);
    EXPECT_EQ(a.width, 4);
    EXPECT_EQ(a.height, 3);
    EXPECT_EQ(a.scaleX, 2.0f) << "a successful lock leaves the caller's scale alone";
    EXPECT_EQ(Store().GetLockCount("frame"), 2);
    Store().UnlockPlane(a);
    EXPECT_EQ(Store().GetLockCount("frame"), 1);
    Store().UnlockPlane(b);
    EXPECT_EQ(Store().GetLockCount("frame"), 0);
    EXPECT_TRUE(a.IsEmpty() && b.IsEmpty()) << "an unlocked plane is empty";
    // Giving an empty plane back again changes nothing.
    Store().UnlockPlane(a);
    EXPECT_EQ(Store().GetLockCount("frame"), 0);
}

// For a while two buffers go by one id: the detached one the reader still points into, and the
// listed one that new locks find. Lock counts and buffer counts by id cover only the listed one.
TEST_F(ImageStoreTest, ReplacedBufferStaysAliveForItsBorrower) {
    Put<float>("stack-Stacked", 8, 8, 0.25f);
    CLentFloat reader;
    ASSERT_TRUE(Store().LockPlane("stack-Stacked", reader));

    Put<float>("stack-Stacked", 8, 8, 0.75f);
    // Compared with the count taken in SetUp rather than with zero, because the store is global
    // and FreeAll does not drop detached buffers that are still borrowed.
    EXPECT_EQ(Store().GetDetachedCount(), m_detachedBefore + 1) << "the borrowed buffer moves aside";
    EXPECT_EQ(Store().GetBufferCount(), 1);
    EXPECT_EQ(Store().GetLockCount("stack-Stacked"), 0) << "the new buffer starts unlocked";
    EXPECT_EQ(FirstMismatch(reader, 0.25f), -1) << "the reader must still see the old pixels";

    CLentFloat next;
    ASSERT_TRUE(Store().LockPlane("stack-Stacked", next));
    EXPECT_NE(next.pixels, reader.pixels);
    EXPECT_EQ(FirstMismatch(next, 0.75f), -1) << "a new lock must get the new pixels";

    // Both planes carry the same id, so the store has to tell from more than the id which buffer
    // is being given back. Taking the lock off the listed buffer instead would leave `next`
    // unprotected.
    Store().UnlockPlane(reader); // frees the old pixels (ASan reports a leak or a double free)
    EXPECT_EQ(Store().GetDetachedCount(), m_detachedBefore);
    EXPECT_EQ(Store().GetLockCount("stack-Stacked"), 1) << "only the new buffer's lock is left";
    Store().UnlockPlane(next);
    EXPECT_EQ(Store().GetLockCount("stack-Stacked"), 0);
}

TEST_F(ImageStoreTest, ReplacingAnUnlockedBufferFreesTheOldPixels) {
    Put<uint16_t>("x", 2, 2, 1);
    // The shape changes along with the value, so stale dimensions kept from the first buffer would
    // show as well as stale pixels.
    Put<uint16_t>("x", 3, 1, 2);
    EXPECT_EQ(Store().GetBufferCount(), 1);
    EXPECT_EQ(Store().GetDetachedCount(), m_detachedBefore);
    CLent16 plane;
    ASSERT_TRUE(Store().LockPlane("x", plane));
    EXPECT_EQ(plane.width, 3);
    EXPECT_EQ(plane.height, 1);
    // The pixel type is spelled out because the literal 2 is an int and would clash with the
    // uint16_t deduced from the plane.
    EXPECT_EQ(FirstMismatch<uint16_t>(plane, 2), -1);
    Store().UnlockPlane(plane);
}

// Buffers of 2 x 2 16-bit pixels, 8 bytes each; a budget of 48 of them.
constexpr int kSmallBuffers = 48;
constexpr int64_t kSmallBytes = 8;

// The budget is 48 * 8 = 384 bytes and the loop fills it exactly, so each later buffer has to push
// out as many bytes as it brings.
TEST_F(ImageStoreTest, ABufferBeyondTheBudgetEvictsTheOldestUnlockedOne) {
    Store().SetMemoryBudget(kSmallBuffers * kSmallBytes);
    char id[16];
    for (int i = 0; i < kSmallBuffers; ++i) {
        snprintf(id, sizeof id, "b%d", i);
        Put<uint16_t>(id, 2, 2, uint16_t(i));
    }
    ASSERT_EQ(Store().GetBufferCount(), 48);
    EXPECT_EQ(Store().GetResidentBytes(), kSmallBuffers * kSmallBytes);
    // b0 is locked, so b1 is the oldest that may go.
    CLent16 held;
    ASSERT_TRUE(Store().LockPlane("b0", held));
    Put<uint16_t>("b48", 2, 2, 48);
    EXPECT_EQ(Store().GetBufferCount(), 48);
    EXPECT_TRUE(Store().HasBuffer("b0")) << "a locked buffer is never evicted";
    EXPECT_FALSE(Store().HasBuffer("b1")) << "the oldest unlocked buffer is evicted";
    EXPECT_TRUE(Store().HasBuffer("b2"));
    EXPECT_TRUE(Store().HasBuffer("b48"));
    Store().UnlockPlane(held);

    // A buffer of four small ones' bytes frees the four oldest unlocked ones.
    Put<uint16_t>("big", 4, 4, 7);
    // The new buffer takes 4 * 4 * 2 = 32 bytes, so b0, b2, b3 and b4 leave and 48 - 4 + 1 = 45
    // remain. That b5 stays also shows that locking and unlocking b0 did not make it count as
    // newer.
    EXPECT_EQ(Store().GetBufferCount(), 45);
    EXPECT_TRUE(Store().HasBuffer("b5")) << "no more room is made than the new buffer needs";
    EXPECT_FALSE(Store().HasBuffer("b4"));
    EXPECT_LE(Store().GetResidentBytes(), Store().GetMemoryBudget());
}

TEST_F(ImageStoreTest, SmallBuffersStayFarBeyondFortyEight) {
    char id[32];
    for (int i = 0; i < 200; ++i) {
        snprintf(id, sizeof id, "frame%d", i);
        Put<uint16_t>(id, 64, 64, uint16_t(i));
    }
    EXPECT_EQ(Store().GetBufferCount(), 200) << "200 small frames fit in the default budget";
    EXPECT_EQ(Store().GetMemoryBudget(), CImageStore::kDefaultMemoryBudget);
    Store().SetMemoryBudget(-1);
    EXPECT_EQ(Store().GetMemoryBudget(), CImageStore::kDefaultMemoryBudget) << "no budget means the default";
}

// The budget gives way when nothing may be evicted: a new buffer is still accepted, and the total
// stays above the bound until locks are released.
TEST_F(ImageStoreTest, ListGrowsWhileEveryBufferIsLockedAndShrinksBackToTheBudget) {
    Store().SetMemoryBudget(kSmallBuffers * kSmallBytes);
    char id[16];
    std::vector<CLent16> held(kSmallBuffers);
    for (int i = 0; i < kSmallBuffers; ++i) {
        snprintf(id, sizeof id, "b%d", i);
        Put<uint16_t>(id, 2, 2, uint16_t(i));
        ASSERT_TRUE(Store().LockPlane(id, held[size_t(i)]));
    }
    Put<uint16_t>("b48", 2, 2, 48);
    EXPECT_EQ(Store().GetBufferCount(), 49) << "with every entry locked the list grows";
    CLent16 extra;
    // Locked as well, so that b49 finds no unlocked entry to push out and the list has to grow
    // once more.
    ASSERT_TRUE(Store().LockPlane("b48", extra));
    Put<uint16_t>("b49", 2, 2, 49);
    EXPECT_EQ(Store().GetBufferCount(), 50);

    for (CLent16& plane : held)
        Store().UnlockPlane(plane);
    Store().UnlockPlane(extra);
    Put<uint16_t>("b50", 2, 2, 50);
    // The 50 buffers hold 400 bytes and b50 would make 408 against a budget of 384, so three leave
    // (b0, b1 and b2) and 50 - 3 + 1 = 48 remain.
    EXPECT_EQ(Store().GetBufferCount(), 48) << "the oldest unlocked entries leave until the new one fits";
    EXPECT_FALSE(Store().HasBuffer("b2"));
    EXPECT_TRUE(Store().HasBuffer("b3"));
}

TEST_F(ImageStoreTest, OwnedScratchPlaneWithEmptyIdIsOnlyFreed) {
    Put<uint16_t>("kept", 2, 2, 5);
    // A plain plane that owns its pixels, unlike the lent ones elsewhere. Unlocking an owned plane
    // normally turns it into a buffer under its id, as Put does; with an empty id the pixels are
    // just freed.
    CImagePlane16 scratch;
    scratch.Allocate(CString(), 16, 16);
    Store().UnlockPlane(scratch); // a leak here shows under ASan
    EXPECT_TRUE(scratch.IsEmpty());
    EXPECT_FALSE(scratch.owns);
    EXPECT_EQ(Store().GetBufferCount(), 1) << "a scratch plane never becomes a buffer";
    EXPECT_FALSE(Store().HasBuffer(""));
}

TEST_F(ImageStoreTest, FailedLockResetsThePlaneAndItsUnlockChangesNothing) {
    Put<uint16_t>("present", 2, 2, 5);
    CLent16 borrower;
    ASSERT_TRUE(Store().LockPlane("present", borrower));
    CLent16 plane;
    plane.scaleX = 3.0f;
    EXPECT_FALSE(Store().LockPlane("absent", plane));
    EXPECT_TRUE(plane.IsEmpty());
    EXPECT_EQ(plane.scaleX, 1.0f) << "a failed lock resets the scales";
    // Giving back an empty plane under the id of a borrowed buffer must not take its lock.
    plane.id = "present";
    Store().UnlockPlane(plane);
    EXPECT_EQ(Store().GetLockCount("present"), 1) << "the borrower's lock was taken away";
    EXPECT_EQ(Store().GetBufferCount(), 1);
    EXPECT_FALSE(Store().LockPlane("", plane)) << "the empty id names no buffer";
}

TEST_F(ImageStoreTest, BufferOfTheOtherPixelTypeIsNotLent) {
    Put<uint16_t>("word", 4, 4, 9);
    CLentFloat asFloat;
    EXPECT_FALSE(Store().LockPlane("word", asFloat)) << "16-bit pixels read as float would overrun";
    EXPECT_TRUE(asFloat.IsEmpty());
    // A refused lock must not leave a count behind, because a buffer that counts as locked can
    // never be evicted.
    EXPECT_EQ(Store().GetLockCount("word"), 0);
    CLent16 asWord;
    EXPECT_TRUE(Store().LockPlane("word", asWord));
    Store().UnlockPlane(asWord);
}

// Only `a` is borrowed, so it alone moves to the detached buffers and the count rises by one, not
// two; `b` has no borrower and goes at once.
TEST_F(ImageStoreTest, FreeAllKeepsBorrowedPixelsAliveUntilUnlocked) {
    Put<float>("a", 4, 4, 0.5f);
    Put<float>("b", 4, 4, 0.5f);
    CLentFloat reader;
    ASSERT_TRUE(Store().LockPlane("a", reader));
    Store().FreeAll();
    EXPECT_EQ(Store().GetBufferCount(), 0);
    EXPECT_FALSE(Store().HasBuffer("a"));
    EXPECT_EQ(FirstMismatch(reader, 0.5f), -1) << "a reader's pixels must survive FreeAll";
    EXPECT_EQ(Store().GetDetachedCount(), m_detachedBefore + 1);
    Store().UnlockPlane(reader);
    EXPECT_EQ(Store().GetDetachedCount(), m_detachedBefore);
}

TEST_F(ImageStoreTest, RegisteredPlaneIsLentAs16Bit) {
    // The store takes over this array, so the test never deletes it. Getting the same pointer back
    // from the lock shows that the pixels were not copied.
    uint16_t* pixels = new uint16_t[6]{1, 2, 3, 4, 5, 6};
    Store().RegisterPlane("/data/m31.fts:0", 3, 2, pixels);
    CLent16 plane;
    ASSERT_TRUE(Store().LockPlane("/data/m31.fts:0", plane));
    EXPECT_EQ(plane.pixels, pixels);
    EXPECT_EQ(plane.width, 3);
    Store().UnlockPlane(plane);
    // An unusable registration is dropped and its pixels freed.
    Store().RegisterPlane("bad", 0, 2, new uint16_t[1]);
    EXPECT_FALSE(Store().HasBuffer("bad"));
}
