#pragma once
// Events, waits on several events, locks and the counting semaphore, over std primitives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>

// Re-entrant lock used for critical sections.
using CCriticalSection = std::recursive_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;

// Clears a flag guarded by `lock` when the scope ends, however it ends (a busy or building
// flag of a node that its readers check under the same lock).
class CClearFlagOnExit {
public:
    CClearFlagOnExit(CCriticalSection& lock, bool& flag) : m_lock(lock), m_flag(flag) {}
    ~CClearFlagOnExit() {
        CAutoLock hold(m_lock);
        m_flag = false;
    }
    CClearFlagOnExit(const CClearFlagOnExit&) = delete;
    CClearFlagOnExit& operator=(const CClearFlagOnExit&) = delete;

private:
    CCriticalSection& m_lock;
    bool& m_flag;
};

// Manual-reset event: stays set until Reset. Any thread may set, reset, poll or wait; a poll
// (Wait(0), IsSet) takes no lock. Waiters block on one process-wide condition variable that
// every Set wakes.
class CEvent {
public:
    explicit CEvent(bool initiallySet = false) : m_set(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to timeoutMs (-1 = forever); true when set. 0 = poll.
    bool Wait(int timeoutMs = -1) const;

private:
    std::atomic<bool> m_set;
};

// Waits until any of the events is set or the timeout passes; returns the index of the first
// set event in list order, or -1 on timeout. timeoutMs -1 waits forever, 0 polls.
int WaitForEvents(std::initializer_list<const CEvent*> events, int timeoutMs);

// Counting semaphore with a maximum count. Waiters are served in arrival order, so a thread
// waiting for several units is not overtaken by later single-unit requests. Release never
// raises the count above the maximum; asking for more units than the maximum throws.
class CSemaphore {
public:
    CSemaphore(int initial, int maximum) : m_count(initial), m_max(maximum) {}
    void Acquire(int units = 1);
    bool TryAcquire(int units = 1);
    void Release(int units = 1);
    int GetCount() const;
    // Threads blocked in Acquire now.
    int GetWaitingCount() const;
    int GetMaximum() const { return m_max; }
    // Takes every unit, one at a time, keeping those it has while it waits for the rest.
    void AcquireAll() {
        for (int i = 0; i < m_max; ++i)
            Acquire(1);
    }
    void ReleaseAll() { Release(m_max); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
    int m_max;
    uint64_t m_nextTicket = 0; // ticket of the next Acquire to arrive
    uint64_t m_serving = 0;    // ticket allowed to take units now
};
