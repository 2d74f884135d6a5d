/*
 * Pins down the random generator's exact sequence and how ranges are built from its draws, then
 * checks the library's start count. The generator's state is shared, so tests that need known
 * values call SeedRandom first. The threaded test checks the range of each draw rather than its
 * value, since the threads interleave.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Library.h"
#include "base/Random.h"

namespace {

TEST(Random, GeneratorIsTheClassicSequence) {
    SeedRandom(1);
    // The portable rand() of C: next = next * 1103515245 + 12345, (next / 65536) % 32768.
    EXPECT_EQ(NextRandom(), 16838);
    // The first draw follows from seed 1: 1 * 1103515245 + 12345 = 1103527590, divided by 65536
    // gives 16838, which is already below 32768.
    EXPECT_EQ(NextRandom(), 5758);
    EXPECT_EQ(NextRandom(), 10113);
    SeedRandom(1);
    EXPECT_EQ(NextRandom(), 16838) << "reseeding restarts the sequence";
}

TEST(Random, RangeStaysInsideForSmallAndLargeSpans) {
    struct Case {
        int a, b;
    } cases[] = {{0, 0},
                 {0, 1},
                 {5, 9},
                 {-3, 3},
                 {0, 32766},
                 {0, 32767},
                 {0, 1000000},
                 {-50000000, 50000000},
                 {INT_MIN, INT_MAX},
                 {9, 5}};
    SeedRandom(7);
    for (const Case& c : cases) {
        // The bounds may come in either order: {9, 5} must behave as 5 to 9.
        int low = c.a < c.b ? c.a : c.b, high = c.a < c.b ? c.b : c.a;
        std::set<int> seen;
        for (int i = 0; i < 2000; ++i) {
            int r = RandomInRange(c.a, c.b);
            ASSERT_GE(r, low) << "RandomInRange(" << c.a << ", " << c.b << ")";
            ASSERT_LE(r, high) << "RandomInRange(" << c.a << ", " << c.b << ")";
            seen.insert(r);
        }
        // With 2000 draws, a span of two or more values must show more than one of them; {0, 0}
        // has just one to give.
        if (high > low) {
            EXPECT_GT(seen.size(), 1u) << "RandomInRange(" << c.a << ", " << c.b << ") never varies";
        }
    }
}

TEST(Random, SmallSpanUsesOneDrawModuloTheSpan) {
    SeedRandom(99);
    int r = NextRandom();
    SeedRandom(99);
    // Both ends are included, so 10 to 20 has 11 values; a draw of 16838 would give 10 + 8 = 18.
    EXPECT_EQ(RandomInRange(10, 20), 10 + r % 11);
    SeedRandom(99);
    int r1 = NextRandom(), r2 = NextRandom();
    SeedRandom(99);
    // A span of 100000 exceeds the 32768 values of one draw, so two are combined: 16838 and 5758
    // would give 838 + 5758000 = 5758838, and modulo 100000 that is 58838.
    EXPECT_EQ(RandomInRange(0, 99999), ((r1 % 1000) + r2 * 1000) % 100000);
}

TEST(Library, StartsAreCountedAndThreadsRunBetweenStartAndShutdown) {
    // Counts are compared with this starting value, so starts made earlier in the process do not
    // matter.
    int before = GetLibraryStartCount();
    ASSERT_TRUE(StartLibrary());
    ASSERT_TRUE(StartLibrary(libraryNoComponents | libraryNoCommonControls));
    EXPECT_EQ(GetLibraryStartCount(), before + 2);
    int inside = -1;
    std::thread worker = StartLibraryThread([&] { inside = GetLibraryStartCount(); });
    worker.join();
    // The thread holds a start of its own while it runs, on top of the two above; after the join
    // it has given it back, which the check against the starting value confirms.
    EXPECT_EQ(inside, before + 3);
    ShutdownLibrary();
    ShutdownLibrary();
    EXPECT_EQ(GetLibraryStartCount(), before);
    EXPECT_GE(GetProcessorCount(), 1);
    uint64_t t0 = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One millisecond less than the sleep is accepted, because the two tick readings may be
    // rounded.
    EXPECT_GE(GetTickCount(), t0 + 4);
}

TEST(Random, DrawsFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                int r = NextRandom();
                if (r < 0 || r > 32767) ADD_FAILURE() << "NextRandom gave " << r;
            }
        });
    for (auto& t : threads)
        t.join();
}

} // namespace
