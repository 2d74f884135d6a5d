// FITS planes decoded on first use through the installed loader.
#include <atomic>
#include <chrono>
#include <thread>

#include "base/BlockRecycler.h"
#include "base/Exception.h"
#include "fits/CameraTable.h"
#include "fits/RawReader.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/image/ImageStoreTestFixture.h"

namespace {

constexpr int kWidth = 4, kHeight = 3;

// Plane p, pixel i holds p * 100 + i.
void WriteThreePlaneFits(const std::string& path) {
    std::vector<double> samples;
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < kWidth * kHeight; ++i)
            samples.push_back(p * 100 + i);
    CFitsWriter(16, kWidth, kHeight, 3).SetSamples(samples).WriteFile(path);
}

} // namespace

class ImageStoreFitsTest : public ImageStoreTest {
protected:
    void SetUp() override {
        ImageStoreTest::SetUp();
        BuildCameraTable();
        m_fits = m_root + "/m42.fit";
        WriteThreePlaneFits(m_fits);
    }
    CString PlaneId(int index) const { return CString(m_fits + ":" + std::to_string(index)); }
    std::string m_fits;
};

TEST_F(ImageStoreFitsTest, OneDecodeRegistersEveryPlaneAndLendsTheOneAskedFor) {
    CLent16 plane;
    ASSERT_TRUE(Store().LockPlane(PlaneId(2), plane));
    EXPECT_EQ(Store().GetBufferCount(), 3) << "all three planes come from one decode";
    ASSERT_EQ(plane.width, kWidth);
    ASSERT_EQ(plane.height, kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i)
        EXPECT_EQ(plane.pixels[i], 200 + i) << "plane 2 pixel " << i;
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(Store().HasBuffer(PlaneId(p))) << "plane " << p;
    EXPECT_EQ(Store().GetLockCount(PlaneId(2)), 1);
    EXPECT_EQ(Store().GetLockCount(PlaneId(0)), 0);

    // Later planes are found in memory even when the file is gone.
    std::filesystem::remove(m_fits);
    CLent16 first;
    ASSERT_TRUE(Store().LockPlane(PlaneId(0), first));
    EXPECT_EQ(first.pixels[5], 5);
    Store().UnlockPlane(first);
    Store().UnlockPlane(plane);
}

TEST_F(ImageStoreFitsTest, PlaneBeyondTheFileRegistersTheOthersAndFails) {
    CLent16 plane;
    EXPECT_FALSE(Store().LockPlane(PlaneId(5), plane));
    EXPECT_TRUE(plane.IsEmpty());
    EXPECT_EQ(Store().GetBufferCount(), 3);
    EXPECT_FALSE(Store().HasBuffer(PlaneId(5)));
}

TEST_F(ImageStoreFitsTest, PlanesOfOneFileAreNotEvictedByEachOther) {
    // 46 locked buffers, one loose one and room for one plane: registering three planes must
    // not evict the first plane to make room for the later ones before it is looked up.
    const int64_t planeBytes = int64_t(kWidth) * kHeight * 2;
    Store().SetMemoryBudget(47 * 2 + planeBytes);
    std::vector<CLent16> held(46);
    char id[16];
    for (int i = 0; i < 46; ++i) {
        snprintf(id, sizeof id, "held%d", i);
        Put<uint16_t>(id, 1, 1, 0);
        ASSERT_TRUE(Store().LockPlane(id, held[size_t(i)]));
    }
    Put<uint16_t>("loose", 1, 1, 0);
    CLent16 plane;
    ASSERT_TRUE(Store().LockPlane(PlaneId(0), plane)) << "plane 0 was evicted by its own file's planes";
    EXPECT_EQ(plane.pixels[3], 3);
    for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(Store().HasBuffer(PlaneId(p))) << "plane " << p;
    Store().UnlockPlane(plane);
    for (CLent16& h : held)
        Store().UnlockPlane(h);
}

TEST_F(ImageStoreFitsTest, DecodingFailurePropagatesAndReleasesTheLock) {
    const std::string bad = m_root + "/bad.fts";
    CFitsWriter(64, 2, 2).SetRawData(std::vector<uint8_t>(32, 1)).WriteFile(bad);
    CLent16 plane;
    EXPECT_THROW(Store().LockPlane(CString(bad + ":0"), plane), CException) << "BITPIX 64 must be refused";
    EXPECT_EQ(Store().GetBufferCount(), 0);

    // Another thread can take the store's lock afterwards.
    std::atomic<bool> done{false};
    std::thread other([&] {
        Store().GetBufferCount();
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.load()) << "the store's lock is still held after the exception";
    other.join();
}

TEST_F(ImageStoreFitsTest, IdsThatNameNoFitsFileAreNotDecoded) {
    CLent16 plane;
    EXPECT_FALSE(Store().LockPlane(CString(m_root + "/missing.fit:0"), plane));
    // A folder with a FITS extension is not a file.
    std::filesystem::create_directory(m_root + "/folder.fts");
    EXPECT_FALSE(Store().LockPlane(CString(m_root + "/folder.fts:0"), plane));
    EXPECT_EQ(Store().GetBufferCount(), 0);
    // The extension compares case-insensitively.
    const std::string upper = m_root + "/M42.FIT";
    WriteThreePlaneFits(upper);
    ASSERT_TRUE(Store().LockPlane(CString(upper + ":1"), plane));
    EXPECT_EQ(plane.pixels[0], 100);
    Store().UnlockPlane(plane);
}

namespace {

// A loader that holds the decoding of a file until the test opens its gate.
std::atomic<int> g_heldLoads{0};
std::atomic<bool> g_loadStarted{false};
std::atomic<bool> g_gateOpen{false};

void HeldLoader(const CString& path, CImageStore& store) {
    ++g_heldLoads;
    g_loadStarted = true;
    for (int i = 0; i < 20000 && !g_gateOpen; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LoadFramePlanes(path, store);
}

template <class F> bool WaitFor(F done, int milliseconds) {
    for (int i = 0; i < milliseconds && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace

// While one thread decodes a frame file, the others go on using the store; a thread that wants
// a plane of the same file waits for that decoding instead of starting another, and then finds
// what it would have found had it waited for the lock.
TEST_F(ImageStoreFitsTest, DecodingRunsOutsideTheLockAndOnceForThreadsWantingTheSameFile) {
    Put<uint16_t>("other", 2, 2, 7);
    g_heldLoads = 0;
    g_loadStarted = false;
    g_gateOpen = false;
    CImageStore::SetFitsPlaneLoader(&HeldLoader);

    std::atomic<int> firstValue{-1}, secondValue{-1};
    std::atomic<bool> secondDone{false}, hasThirdPlane{false}, otherLent{false};
    std::thread first([&] {
        CLent16 plane;
        if (Store().LockPlane(PlaneId(1), plane)) firstValue = plane.pixels[0];
    });
    ASSERT_TRUE(WaitFor([] { return g_loadStarted.load(); }, 5000))
        << "the decoding of " << m_fits << " began";

    std::thread reader([&] {
        CLent16 plane;
        otherLent = Store().LockPlane("other", plane) && plane.pixels[0] == 7;
    });
    const bool readerDone = WaitFor([&] { return otherLent.load(); }, 5000);
    std::thread second([&] {
        CLent16 plane;
        if (Store().LockPlane(PlaneId(2), plane)) secondValue = plane.pixels[0];
        hasThirdPlane = Store().HasBuffer(PlaneId(0));
        secondDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool secondEarly = secondDone.load();
    g_gateOpen = true;
    first.join();
    reader.join();
    second.join();
    CImageStore::SetFitsPlaneLoader(&LoadFramePlanes); // the real loader again

    EXPECT_TRUE(readerDone) << "locking another buffer waited for the decoding of a frame file";
    EXPECT_FALSE(secondEarly) << "a plane of the file being decoded was answered before its decoding ended";
    EXPECT_EQ(g_heldLoads.load(), 1) << "decodings of " << m_fits;
    EXPECT_EQ(firstValue.load(), 100) << "plane 1, pixel 0";
    EXPECT_EQ(secondValue.load(), 200) << "plane 2, pixel 0, for the thread that waited";
    EXPECT_TRUE(hasThirdPlane.load()) << "plane 0 after the decoding";
    EXPECT_EQ(Store().GetBufferCount(), 4) << "three planes and the other buffer";
}

namespace {

constexpr int kFrameWidth = 100, kFrameHeight = 50;
constexpr int64_t kFrameBytes = int64_t(kFrameWidth) * kFrameHeight * 2;
std::atomic<int> g_buffersWhenRoomWasMade{-1};

// A loader that takes room for its frame's plane while it decodes it, as the FITS loader does
// once it has the header, and registers it afterwards.
void RoomTakingLoader(const CString& path, CImageStore& store) {
    auto* pixels = new uint16_t[size_t(kFrameWidth) * kFrameHeight]();
    {
        CImageStore::CRoom room(store, kFrameBytes);
        g_buffersWhenRoomWasMade = store.GetBufferCount();
    }
    store.RegisterPlane(path + ":0", kFrameWidth, kFrameHeight, pixels);
}

} // namespace

// A frame being decoded takes its room in the budget before its planes take memory, and its
// plane counts once when registered; a room counts as long as it is held.
TEST_F(ImageStoreFitsTest, AFrameMakesRoomBeforeItsPlanesAreDecodedAndCountsThemOnce) {
    Store().SetMemoryBudget(3 * kFrameBytes);
    for (const char* id : {"a", "b", "c"})
        Put<uint16_t>(id, kFrameWidth, kFrameHeight, 1);
    g_buffersWhenRoomWasMade = -1;
    CImageStore::SetFitsPlaneLoader(&RoomTakingLoader);
    bool lent = false;
    {
        CLent16 plane;
        lent = Store().LockPlane(PlaneId(0), plane);
    }
    CImageStore::SetFitsPlaneLoader(&LoadFramePlanes); // the real loader again
    ASSERT_TRUE(lent);
    EXPECT_EQ(g_buffersWhenRoomWasMade.load(), 2)
        << "the oldest buffer left before the frame's plane was decoded";
    EXPECT_EQ(Store().GetBufferCount(), 3) << "b, c and the frame: the plane was not counted twice";
    EXPECT_EQ(Store().GetResidentBytes(), 3 * kFrameBytes);

    {
        CImageStore::CRoom room(Store(), kFrameBytes);
        EXPECT_FALSE(Store().HasBuffer("b")) << "the oldest buffer made room";
        Put<uint16_t>("d", kFrameWidth, kFrameHeight, 1);
        EXPECT_EQ(Store().GetBufferCount(), 2) << "the frame and d, beside the room held";
    }
    Put<uint16_t>("e", kFrameWidth, kFrameHeight, 1);
    EXPECT_EQ(Store().GetBufferCount(), 3) << "the room no longer counts once given up";
    EXPECT_TRUE(Store().HasBuffer("d"));
}

// With a budget of one frame, the FITS loader frees the frame in memory before it decodes the
// next one, so the next frame's plane is decoded into the freed memory.
TEST_F(ImageStoreFitsTest, TheNextFrameIsDecodedIntoTheMemoryOfTheFrameItPushesOut) {
    ReleaseRecycledBlocks();
    FreeRecyclable(AllocateRecyclable<uint16_t>(size_t(1) << 20));
    const bool recycles = GetRecycledBytes() > 0;
    ReleaseRecycledBlocks();
    if (!recycles) GTEST_SKIP() << "this build keeps no freed blocks";

    const int width = 1024, height = 768; // 1.5 MB planes
    const std::string first = m_root + "/first.fits", second = m_root + "/second.fits";
    WriteFitsFrame16(first, width, height, 0, [](int x, int y, int) { return x + y; });
    WriteFitsFrame16(second, width, height, 0, [](int x, int y, int) { return x * y % 65536; });
    Store().SetMemoryBudget(int64_t(width) * height * 2);
    const uint16_t* firstPixels = nullptr;
    {
        CLent16 plane;
        ASSERT_TRUE(Store().LockPlane(CString(first + ":0"), plane));
        firstPixels = plane.pixels;
    }
    CLent16 plane;
    ASSERT_TRUE(Store().LockPlane(CString(second + ":0"), plane));
    EXPECT_EQ(plane.pixels, firstPixels)
        << "the second frame took fresh memory while the first was still held";
    EXPECT_EQ(plane.pixels[width * 3 + 5], 15);
    EXPECT_EQ(Store().GetBufferCount(), 1) << "the first frame left memory";
    ReleaseRecycledBlocks();
}
