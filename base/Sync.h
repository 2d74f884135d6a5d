#pragma once
// Events, waits on several events, locks and the counting semaphore, over std primitives.
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>

// Re-entrant lock used for critical sections.
using CCriticalSection = std::recursive_mutex;
using CAutoLock = std::lock_guard<std::recursive_mutex>;

// Manual-reset event: stays set until Reset.
class CEvent {
public:
    explicit CEvent(bool initiallySet = false) : m_set(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to timeoutMs (-1 = forever); true when set. 0 = poll.
    bool Wait(int timeoutMs = -1) const;

private:
    friend int WaitForEvents(std::initializer_list<const CEvent*>, int);
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_set;
};

// Waits until any of the events is set or the timeout passes; returns the index of the first
// set event in list order, or -1 on timeout. timeoutMs -1 waits forever, 0 polls.
int WaitForEvents(std::initializer_list<const CEvent*> events, int timeoutMs);

// Counting semaphore with a maximum count.
class CSemaphore {
public:
    CSemaphore(int initial, int maximum) : m_count(initial), m_max(maximum) {}
    void Acquire(int units = 1);
    bool TryAcquire(int units = 1);
    void Release(int units = 1);
    int GetCount() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
    int m_max;
};
