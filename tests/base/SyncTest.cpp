/*
 * Exercises events and counting semaphores, first from one thread and then with several blocking
 * and waking each other. Timeouts are in milliseconds, with 0 to poll and -1 to wait without
 * limit. Where a thread has to be blocked before the next step, the tests sleep briefly or poll
 * the waiting count, and results come back through atomics. Threads are joined before the objects
 * they use go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Exception.h"
#include "base/Sync.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Event, ManualResetStaysSetUntilReset) {
    CEvent event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    // An unlimited wait returns at once here because the event is still set from before.
    EXPECT_TRUE(event.Wait(-1));
    EXPECT_TRUE(event.IsSet()) << "a wait must not reset a manual-reset event";
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    CEvent initially(true);
    EXPECT_TRUE(initially.IsSet());
}

TEST(Event, WaitForEventsReturnsTheFirstSetIndex) {
    CEvent restart, stop, wake;
    EXPECT_EQ(WaitForEvents({&restart, &stop, &wake}, 0), -1);
    wake.Set();
    EXPECT_EQ(WaitForEvents({&restart, &stop, &wake}, 0), 2);
    stop.Set();
    // Position in the list decides, not the order of setting: wake was set first, but stop stands
    // before it.
    EXPECT_EQ(WaitForEvents({&restart, &stop, &wake}, 100), 1) << "first set event in list order";
    // A null entry is skipped but keeps its place, so wake is reported as index 1.
    EXPECT_EQ(WaitForEvents({nullptr, &wake}, 0), 1);
}

TEST(Event, WaitTimesOut) {
    CEvent a, b;
    auto start = Clock::now();
    EXPECT_EQ(WaitForEvents({&a, &b}, 30), -1);
    // One millisecond of tolerance allows for rounding of the 30 ms timeout.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(29));
    EXPECT_FALSE(a.Wait(10));
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
    CEvent a, b, c;
    // -2 is neither an index nor the timeout result -1, so it shows that the waiter has not
    // returned yet.
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = WaitForEvents({&a, &b, &c}, -1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -2) << "waiter returned before any event was set";
    b.Set();
    waiter.join();
    EXPECT_EQ(result.load(), 1);

    // Many waiters on one event, each woken by a single Set.
    CEvent go;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            // The limit keeps a lost wake-up from hanging the test. A thread that starts after Set
            // still succeeds, since the event stays set.
            if (go.Wait(10000)) ++woken;
        });
    go.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(Semaphore, CountsUnitsAndCapsAtTheMaximum) {
    // Starts with 2 units free out of a maximum of 3.
    CSemaphore semaphore(2, 3);
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_TRUE(semaphore.TryAcquire());
    EXPECT_FALSE(semaphore.TryAcquire());
    EXPECT_EQ(semaphore.GetCount(), 0);
    // Releasing 10 onto 0 stops at the maximum of 3 rather than failing.
    semaphore.Release(10);
    EXPECT_EQ(semaphore.GetCount(), 3) << "released beyond the maximum";
    EXPECT_FALSE(semaphore.TryAcquire(4));
    EXPECT_TRUE(semaphore.TryAcquire(3));
    EXPECT_THROW(semaphore.Acquire(4), CException) << "a request that can never be met must not hang";
    semaphore.Release(3);
    semaphore.AcquireAll();
    EXPECT_EQ(semaphore.GetCount(), 0);
    semaphore.ReleaseAll();
    EXPECT_EQ(semaphore.GetCount(), 3);
}

TEST(Semaphore, AcquireBlocksUntilReleased) {
    CSemaphore semaphore(0, 16);
    std::atomic<bool> acquired{false};
    std::thread taker([&] {
        semaphore.Acquire(16);
        acquired = true;
    });
    for (int i = 0; i < 15; ++i)
        semaphore.Release();
    // Waits up to about ten seconds for the taker to block; without this the checks below could
    // run before it had asked for its units.
    for (int i = 0; i < 10000 && semaphore.GetWaitingCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The taker has to be let go and joined before returning, because destroying a joinable
    // std::thread ends the program.
    if (semaphore.GetWaitingCount() != 1) {
        ADD_FAILURE() << "the taker never started waiting";
        semaphore.Release(16);
        taker.join();
        return;
    }
    EXPECT_FALSE(acquired.load()) << "took 16 units while only 15 were free";
    // 15 units are free, yet a request for one is refused, because the waiting thread needs them
    // to gather its 16.
    EXPECT_FALSE(semaphore.TryAcquire()) << "a newcomer overtook the waiting thread";
    semaphore.Release();
    taker.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(semaphore.GetCount(), 0);
}

TEST(Semaphore, NeverLetsMoreHoldersInThanUnits) {
    CSemaphore semaphore(3, 3);
    std::atomic<int> holders{0}, peak{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                semaphore.Acquire();
                int now = ++holders;
                int seen = peak.load();
                // Raises the peak to this thread's value unless another thread has stored a higher
                // one; a failed exchange reloads seen, so the loop compares again.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                // The holder count drops before the unit is released. The other way round, the
                // next thread could be counted too early and push the peak past 3.
                --holders;
                semaphore.Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(peak.load(), 3);
    EXPECT_EQ(semaphore.GetCount(), 3);
}

} // namespace
