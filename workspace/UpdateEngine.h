#pragma once
// CUpdateEngine: recomputes the workspace in the background. It listens on the root node;
// every change that reaches the root (NotifyChanged climbs to it) ends the current cycle, and
// worker 0 rebuilds the work list of every node, children before parents, while holding all
// 16 worker slots. The workers then call each node's Update in that order, one slot each.
//
// Threading contract:
// - Start, Stop and the destructor belong to the user-interface thread (one controlling
//   thread). Stop blocks until every worker has ended; a step in progress ends early because
//   Stop sets the restart event that long computations poll.
// - OnImageNodeChanged may arrive on any thread, workers included; it only sets and clears
//   events under the engine lock and never blocks on a computation.
// - Nodes removed from the tree are deleted by the root while the rebuilding worker holds
//   every slot, so no node is deleted or has its children listed while a step runs.
// - Lock order: the engine lock is never held while taking a slot or calling into a node.
// - An exception thrown by a node's Update never leaves the worker: the node keeps its stamp
//   (so it is tried again after the next change), its GetMessageText shows the failure until
//   its next successful Update, and the cycle goes on with the other entries.
// - No thread spins: idle workers block on events; the only timed wait is the 1000 ms retry
//   when entries remain that none can take yet.
#include <memory>
#include <thread>
#include <vector>

#include "base/Sync.h"
#include "workspace/ImageNode.h"
#include "workspace/UpdateSignals.h"
#include "workspace/UpdateWorkList.h"

class CUpdateEngine;

// One worker thread. lastEntry is the work-list index the worker took last (-1 after a
// rebuild); it is read and written only by a holder of a worker slot.
struct SUpdateThread {
    CUpdateEngine* engine = nullptr;
    bool first = false; // worker 0: rebuilds the work list
    int lastEntry = -1;
    std::thread thread;
};

class CUpdateEngine : public IImageNodeEventClient {
public:
    enum { kSlotCount = 16, kRetryMs = 1000 };

    CUpdateEngine();
    CUpdateEngine(const CUpdateEngine&) = delete;
    CUpdateEngine& operator=(const CUpdateEngine&) = delete;
    ~CUpdateEngine() override;

    // Watches `root` and starts the workers: `workerCount` of them, or one per processor when
    // it is 0. A running engine is stopped first; a null root leaves the engine stopped.
    void Start(IImageNode* root, int workerCount = 0);
    // Ends every worker and forgets the root. Does nothing while stopped.
    void Stop();
    bool IsRunning() const;
    int GetWorkerCount() const;

    // Waits up to timeoutMs (-1 forever) until every entry of the current cycle is done and no
    // change is pending; true when that state was reached. An empty workspace never gets there
    // (its root entry is never taken; the workers keep retrying until a change).
    bool WaitForIdle(int timeoutMs) const;

    void OnImageNodeChanged(IImageNode* node) override;

private:
    void WorkerMain(SUpdateThread& worker);
    void RunWorker(SUpdateThread& worker);
    // Worker 0's rebuild; false when the engine is stopping.
    bool Rebuild();
    void RunStep(IImageNode* node);

    std::vector<std::unique_ptr<SUpdateThread>> m_workers;
    CUpdateWorkList m_workList;
    CEvent m_stop;
    CEvent m_wake;
    CEvent m_restart;
    CSemaphore m_slots{kSlotCount, kSlotCount};
    CEvent m_ready;
    CEvent m_idle; // set while the cycle's entries are all done and nothing changed since
    IImageNode* m_root = nullptr;
    mutable CCriticalSection m_lock;
};
