#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <omp.h>

#include "base/ComputeThreads.h"

// Computations running at once share the threads. One that began beside another takes the
// threads the other leaves when it asks for its share again, between its parts; serial loops
// and threads that run no such computation keep their team size.
TEST(ComputeThreads, ASharerTakesTheThreadsOthersLeaveWhenItRefreshesItsShare) {
    const int settingBefore = GetComputeThreadsSetting();
    SetComputeThreads(8);
    {
        const CComputeSharer first;
        EXPECT_EQ(GetCallingThreadShare(), 8) << "alone";

        std::mutex lock;
        std::condition_variable changed;
        bool started = false, release = false;
        std::thread other([&] {
            const CComputeSharer second;
            std::unique_lock<std::mutex> guard(lock);
            started = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return started; });
        }
        RefreshComputeShare();
        EXPECT_EQ(GetCallingThreadShare(), 4) << "beside another";
        {
            const CSerialPixelLoops serial;
            RefreshComputeShare();
            EXPECT_EQ(GetCallingThreadShare(), 1) << "serial loops stay serial";
        }
        EXPECT_EQ(GetCallingThreadShare(), 4) << "after the serial loops";
        {
            std::lock_guard<std::mutex> guard(lock);
            release = true;
        }
        changed.notify_all();
        other.join();
        EXPECT_EQ(GetCallingThreadShare(), 4) << "the share stays until asked for again";
        RefreshComputeShare();
        EXPECT_EQ(GetCallingThreadShare(), 8) << "the other's threads, once it ended";
    }
    int elsewhere = 0;
    std::thread([&] {
        omp_set_num_threads(3);
        RefreshComputeShare();
        elsewhere = GetCallingThreadShare();
    }).join();
    EXPECT_EQ(elsewhere, 3) << "a thread that runs no sharer";
    SetComputeThreads(settingBefore);
    ApplyComputeThreads();
}
