// Several threads locking, replacing, caching and unlocking shared and private buffers at once.
// Every buffer is filled with one value, so a reader that ever sees two values saw torn or
// reused memory; freed memory shows under ASan, races under TSan.
#include <atomic>
#include <random>
#include <thread>

#include "tests/image/ImageStoreTestFixture.h"

namespace {

constexpr int kThreads = 4;
constexpr int kIterations = 3000;
constexpr int kPrivateIds = 16; // 4 x 16 private ids plus the shared ones exceed the 48 bound
constexpr int kSide = 16;

struct SFaults {
    std::atomic<int> torn{0};
    std::atomic<int> stale{0};
    std::atomic<int> lost{0};
};

template <class T> bool IsUniform(const TImagePlane<T>& plane) {
    for (int64_t i = 1; i < plane.GetPixelCount(); ++i)
        if (plane.pixels[i] != plane.pixels[0]) return false;
    return true;
}

template <class T> void PutUniform(const CString& id, T value) {
    TImagePlane<T> plane;
    plane.Allocate(id, kSide, kSide);
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
        plane.pixels[i] = value;
    GetImageStore().UnlockPlane(plane);
}

void Worker(int thread, SFaults& faults) {
    CImageStore& store = GetImageStore();
    std::minstd_rand random(uint32_t(thread + 1));
    std::vector<uint16_t> written(kPrivateIds, 0); // 0: never written by this thread
    char id[32];
    for (int iteration = 1; iteration <= kIterations; ++iteration) {
        const int op = int(random() % 8);
        if (op <= 1) {
            // Read the shared float buffer, sometimes replacing it while still holding it.
            CImagePlaneFloat plane;
            if (!store.LockPlane("shared-f", plane)) {
                faults.lost++;
                continue;
            }
            const float before = plane.pixels[0];
            if (op == 1) PutUniform<float>("shared-f", float(thread * 100000 + iteration));
            std::this_thread::yield();
            if (!IsUniform(plane) || plane.pixels[0] != before) faults.torn++;
            if (random() % 50 == 0) store.SaveToCache(plane);
            store.UnlockPlane(plane);
        } else if (op == 2) {
            PutUniform<float>("shared-f", float(thread * 100000 + iteration));
        } else if (op == 3) {
            CImagePlane16 plane;
            if (!store.LockPlane("shared-w", plane)) {
                faults.lost++;
                continue;
            }
            std::this_thread::yield();
            if (!IsUniform(plane)) faults.torn++;
            store.UnlockPlane(plane);
        } else if (op == 4) {
            PutUniform<uint16_t>("shared-w", uint16_t(iteration));
        } else {
            // Private buffers: only this thread writes them, so a found one holds the last value.
            const int slot = int(random() % kPrivateIds);
            snprintf(id, sizeof id, "t%d-%d", thread, slot);
            if (op == 5 || written[size_t(slot)] == 0) {
                written[size_t(slot)] = uint16_t(iteration);
                PutUniform<uint16_t>(id, uint16_t(iteration));
            } else {
                CImagePlane16 plane;
                if (store.LockPlane(id, plane)) { // may have been evicted meanwhile
                    if (!IsUniform(plane)) faults.torn++;
                    if (plane.pixels[0] != written[size_t(slot)]) faults.stale++;
                    store.UnlockPlane(plane);
                }
            }
        }
    }
}

} // namespace

TEST_F(ImageStoreTest, ConcurrentLockReplaceAndUnlockNeverShowTornOrFreedPixels) {
    PutUniform<float>("shared-f", 1.0f);
    PutUniform<uint16_t>("shared-w", 1);
    // The shared buffers are also saved, so an evicted one comes back from its cache file.
    CLentFloat f;
    ASSERT_TRUE(Store().LockPlane("shared-f", f));
    Store().SaveToCache(f);
    Store().UnlockPlane(f);
    CLent16 w;
    ASSERT_TRUE(Store().LockPlane("shared-w", w));
    Store().SaveToCache(w);
    Store().UnlockPlane(w);

    SFaults faults;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(Worker, t, std::ref(faults));
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(faults.torn.load(), 0) << "readers saw pixels change under them";
    EXPECT_EQ(faults.stale.load(), 0) << "a private buffer came back with an older value";
    // Both shared buffers have cache files, so even an evicted one can always be locked.
    EXPECT_EQ(faults.lost.load(), 0) << "a shared buffer could not be locked";
    EXPECT_EQ(Store().GetDetachedCount(), m_detachedBefore)
        << "every replaced buffer is freed at its last unlock";
    EXPECT_EQ(Store().GetLockCount("shared-f"), 0);
    EXPECT_EQ(Store().GetLockCount("shared-w"), 0);
    EXPECT_LE(Store().GetResidentBytes(), Store().GetMemoryBudget());
}
