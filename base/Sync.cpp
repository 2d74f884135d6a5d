#include "base/Sync.h"

#include "base/Exception.h"

namespace {
// One lock and condition variable shared by every event: a waiter on several events sleeps on
// it and every Set wakes all waiters, which then check their own events. The program has few
// waiters at a time, so the shared wake-up costs little. Never destroyed, so threads still
// waiting at exit are safe.
std::mutex& WaitLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::condition_variable& WaitSignal() {
    static std::condition_variable* signal = new std::condition_variable;
    return *signal;
}

int FirstSet(std::initializer_list<const CEvent*> events) {
    int index = 0;
    for (const CEvent* e : events) {
        if (e && e->IsSet()) return index;
        ++index;
    }
    return -1;
}
} // namespace

void CEvent::Set() {
    {
        // Stored under the wait lock so a waiter cannot check and then miss the wake-up.
        std::lock_guard<std::mutex> lock(WaitLock());
        m_set.store(true, std::memory_order_release);
    }
    WaitSignal().notify_all();
}

void CEvent::Reset() {
    m_set.store(false, std::memory_order_release);
}

bool CEvent::IsSet() const {
    return m_set.load(std::memory_order_acquire);
}

bool CEvent::Wait(int timeoutMs) const {
    return WaitForEvents({this}, timeoutMs) == 0;
}

int WaitForEvents(std::initializer_list<const CEvent*> events, int timeoutMs) {
    int index = FirstSet(events);
    if (index >= 0 || timeoutMs == 0) return index;
    std::unique_lock<std::mutex> lock(WaitLock());
    auto ready = [&] { return (index = FirstSet(events)) >= 0; };
    if (timeoutMs < 0) {
        WaitSignal().wait(lock, ready);
    } else {
        WaitSignal().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    return index;
}

void CSemaphore::Acquire(int units) {
    if (units <= 0) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (units > m_max) ThrowMessage("Semaphore request exceeds its maximum count.");
    uint64_t ticket = m_nextTicket++;
    m_cv.wait(lock, [&] { return m_serving == ticket && m_count >= units; });
    m_count -= units;
    ++m_serving;
    lock.unlock();
    // The next ticket holder may be able to proceed with what is left.
    m_cv.notify_all();
}

bool CSemaphore::TryAcquire(int units) {
    if (units <= 0) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Waiting threads come first.
    if (m_serving != m_nextTicket || m_count < units) return false;
    m_count -= units;
    return true;
}

void CSemaphore::Release(int units) {
    if (units <= 0) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = units > m_max - m_count ? m_max : m_count + units;
    }
    m_cv.notify_all();
}

int CSemaphore::GetCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

int CSemaphore::GetWaitingCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_nextTicket - m_serving);
}
