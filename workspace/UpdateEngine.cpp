#include "workspace/UpdateEngine.h"

#include <exception>
#include <new>

#include "base/ComputeThreads.h"
#include "base/Exception.h"
#include "base/Library.h"
#include "image/ImageStore.h"

namespace {

// Holds worker slots for a scope, so that no path out of a step can keep a slot and block the
// next rebuild forever.
class CSlotHold {
public:
    CSlotHold(CSemaphore& slots, bool all) : m_slots(slots), m_all(all) {
        if (m_all)
            m_slots.AcquireAll();
        else
            m_slots.Acquire(1);
    }
    CSlotHold(const CSlotHold&) = delete;
    CSlotHold& operator=(const CSlotHold&) = delete;
    ~CSlotHold() { Release(); }
    void Release() {
        if (!m_held) return;
        m_held = false;
        if (m_all)
            m_slots.ReleaseAll();
        else
            m_slots.Release(1);
    }

private:
    CSemaphore& m_slots;
    bool m_all;
    bool m_held = true;
};

// The user-visible text of whatever a node's Update or a rebuild threw.
CString DescribeCurrentException() {
    try {
        throw;
    } catch (const CException& e) {
        return e.GetFullMessage();
    } catch (const std::bad_alloc&) {
        return CException(errorOutOfMemory).GetErrorMessage();
    } catch (const std::exception& e) {
        return CString(e.what());
    } catch (...) {
        return CString("Unknown error");
    }
}

} // namespace

CUpdateEngine::CUpdateEngine() = default;

CUpdateEngine::~CUpdateEngine() {
    // Stop joins the workers, which take the engine lock themselves: it must run unlocked.
    bool running;
    {
        CAutoLock lock(m_lock);
        running = m_root != nullptr;
    }
    if (running) Stop();
    m_workList.Clear();
}

void CUpdateEngine::Start(IImageNode* root, int workerCount) {
    if (IsRunning()) Stop();
    if (!root) return;
    if (workerCount <= 0) workerCount = GetProcessorCount();
    if (workerCount <= 0) workerCount = 1;

    {
        CAutoLock lock(m_lock);
        m_root = root;
        root->AddEventClient(this);
        m_stop.Reset();
        m_idle.Reset();
        m_wake.Set();
        m_ready.Reset();
        // Every record exists before the first thread runs, so worker 0 can walk the array.
        for (int i = 0; i < workerCount; ++i) {
            auto worker = std::make_unique<SUpdateThread>();
            worker->engine = this;
            worker->first = i == 0;
            worker->lastEntry = -1;
            m_workers.push_back(std::move(worker));
        }
    }
    try {
        for (auto& worker : m_workers) {
            SUpdateThread* record = worker.get();
            record->thread = StartLibraryThread([this, record] { WorkerMain(*record); });
        }
    } catch (const std::exception&) {
        Stop();
        ThrowMessage("Unable to start the update threads.");
    }
}

void CUpdateEngine::Stop() {
    if (!IsRunning()) return;
    m_restart.Set();
    m_stop.Set();
    // Only the controlling thread changes the worker array, so it is walked unlocked here
    // while the workers (which take the lock) end.
    for (auto& worker : m_workers)
        if (worker->thread.joinable()) worker->thread.join();

    CAutoLock lock(m_lock);
    m_workers.clear();
    m_workList.Clear();
    m_idle.Reset();
    if (m_root) m_root->RemoveEventClient(this);
    m_root = nullptr;
}

bool CUpdateEngine::IsRunning() const {
    CAutoLock lock(m_lock);
    return m_root != nullptr;
}

int CUpdateEngine::GetWorkerCount() const {
    CAutoLock lock(m_lock);
    return int(m_workers.size());
}

bool CUpdateEngine::WaitForIdle(int timeoutMs) const {
    return m_idle.Wait(timeoutMs);
}

void CUpdateEngine::OnImageNodeChanged(IImageNode* node) {
    CAutoLock lock(m_lock);
    if (!node || node != m_root) return;
    // Restart before wake, ready last: a worker that sees wake finds ready already cleared
    // or clears it itself at its next look, and a rebuild in progress sees restart.
    m_idle.Reset();
    m_restart.Set();
    m_wake.Set();
    m_ready.Reset();
}

void CUpdateEngine::WorkerMain(SUpdateThread& worker) {
    // Nothing may leave a worker thread; node failures are handled per step, this only
    // guards the scheduling itself (slots are released by their holders' destructors).
    try {
        RunWorker(worker);
    } catch (...) {
    }
}

void CUpdateEngine::RunWorker(SUpdateThread& worker) {
    if (WaitForEvents({&m_stop, &m_wake}, -1) == 0) return;
    for (;;) {
        bool pickEntry = true;
        if (!m_ready.IsSet()) {
            if (worker.first) {
                if (!Rebuild()) return;
                pickEntry = false;
            } else if (WaitForEvents({&m_stop, &m_ready}, -1) == 0) {
                return;
            }
        }

        if (pickEntry) {
            CSlotHold slot(m_slots, false);
            if (m_stop.IsSet()) return;
            IImageNode* node = nullptr;
            bool allDone = false;
            worker.lastEntry = m_workList.PickNext(worker.lastEntry, node, allDone);
            if (node) {
                RunStep(node);
            } else {
                bool retryLater = false;
                {
                    CAutoLock lock(m_lock);
                    if (!m_restart.IsSet()) {
                        if (allDone) {
                            m_wake.Reset();
                            m_idle.Set();
                        } else {
                            retryLater = true;
                        }
                    }
                }
                slot.Release();
                // Entries remain behind children that other workers are still running.
                if (retryLater) WaitForEvents({&m_stop, &m_restart}, kRetryMs);
            }
        }

        if (WaitForEvents({&m_stop, &m_wake}, -1) == 0) return;
    }
}

bool CUpdateEngine::Rebuild() {
    CSlotHold slots(m_slots, true);
    if (m_stop.IsSet()) return false;
    m_restart.Reset();

    IImageNode* root;
    {
        CAutoLock lock(m_lock);
        root = m_root;
    }
    m_workList.Clear();
    // The root deletes the nodes removed since the last rebuild while it lists its children;
    // every slot is held, so no step can be using them.
    try {
        root->AddToWorkList(m_workList, nullptr);
        m_workList.Flatten();
    } catch (...) {
        // A list that could not be built is dropped: the workers find nothing to do and
        // sleep until the next change instead of rebuilding in a loop.
        m_workList.Clear();
        root->SetUpdateFailure(DescribeCurrentException());
    }
    for (auto& worker : m_workers)
        worker->lastEntry = -1;

    CAutoLock lock(m_lock);
    if (!m_restart.IsSet()) m_ready.Set();
    return true;
}

void CUpdateEngine::RunStep(IImageNode* node) {
    const SUpdateSignals signals{&m_restart, &m_stop, &m_wake};
    // Nodes being updated at this moment, in every engine, share the compute threads, so that
    // several stacks updating at once do not start more threads than there are processors.
    const CComputeSharer sharer;
    try {
        CImageStore::TakeCacheFailure();
        node->Update(signals);
        // Results that could not be cached are still good; the failure becomes the node's
        // message. A step that gave up on a change proves nothing; the failure stays until a
        // run completes undisturbed.
        const CString cacheFailure = CImageStore::TakeCacheFailure();
        if (!cacheFailure.IsEmpty())
            node->SetUpdateFailure(cacheFailure);
        else if (!m_restart.IsSet())
            node->ClearUpdateFailure();
    } catch (...) {
        // The node's work ends for this cycle with its stamp unchanged; its entry is marked
        // done at this worker's next pick, so the cycle completes and goes idle as usual.
        node->SetUpdateFailure(DescribeCurrentException());
    }
}
