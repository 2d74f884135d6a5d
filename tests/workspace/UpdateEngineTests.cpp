#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "UpdateEngineTestNodes.h"
#include "base/Exception.h"
#include "base/Library.h"
#include "workspace/ImageFolder.h"
#include "workspace/UpdateEngine.h"

namespace {

using enginetest::CCallLog;
using enginetest::CTestNode;
using enginetest::EEvent;
using enginetest::SLogRecord;

// Generous bound for anything the engine must do "soon"; reached only when it hangs.
constexpr int kTimeoutMs = 20000;

// The workspace used by most tests, below a root folder:
//   100 ( 10 (11 12 13)  20 (21)  30  40 (41 (42 43)) )
struct SWorkspace {
    CCallLog log;
    CImageFolder root{1};
    std::map<NodeId, CTestNode*> nodes;

    SWorkspace() {
        CTestNode* top = Add(&root, 100);
        CTestNode* a = Add(top, 10);
        Add(a, 11);
        Add(a, 12);
        Add(a, 13);
        Add(Add(top, 20), 21);
        Add(top, 30);
        CTestNode* d1 = Add(Add(top, 40), 41);
        Add(d1, 42);
        Add(d1, 43);
    }
    CTestNode* Add(IImageNode* parent, NodeId id) {
        auto* node = new CTestNode(id, &log);
        parent->AddChild(node, -1);
        nodes[id] = node;
        return node;
    }
    static std::vector<NodeId> PostOrder() { return {11, 12, 13, 10, 21, 20, 30, 42, 43, 41, 40, 100}; }
};

// Checks one cycle's records: each node began exactly once, and every child ended before its
// parent began.
void ExpectChildrenFirst(SWorkspace& ws, const std::vector<SLogRecord>& records) {
    std::map<NodeId, int> begin, end, begins;
    for (int i = 0; i < int(records.size()); ++i) {
        if (records[size_t(i)].event == EEvent::begin) {
            begin[records[size_t(i)].id] = i;
            ++begins[records[size_t(i)].id];
        }
        if (records[size_t(i)].event == EEvent::end) end[records[size_t(i)].id] = i;
    }
    for (auto& [id, node] : ws.nodes) {
        EXPECT_EQ(begins[id], 1) << "Update calls of node " << id << " in one cycle";
        for (int c = 0; c < node->GetChildCount(); ++c) {
            NodeId child = node->GetChild(c)->GetId();
            ASSERT_TRUE(end.count(child) && begin.count(id)) << "node " << child << " or " << id;
            EXPECT_LT(end[child], begin[id])
                << "child " << child << " ended after its parent " << id << " began";
        }
    }
}

std::vector<SLogRecord> Without(const std::vector<SLogRecord>& records, EEvent event) {
    std::vector<SLogRecord> kept;
    for (const SLogRecord& r : records)
        if (r.event != event) kept.push_back(r);
    return kept;
}

class UpdateEngineWorkers : public ::testing::TestWithParam<int> {};

TEST_P(UpdateEngineWorkers, ChildrenRunBeforeParentsOncePerCycle) {
    const int workers = GetParam();
    SWorkspace ws;
    // Leaves take a moment so that several workers overlap.
    for (NodeId id : {11, 12, 13, 21, 30, 42, 43})
        ws.nodes[id]->onUpdate = [](CTestNode&, const SUpdateSignals&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    CUpdateEngine engine;
    engine.Start(&ws.root, workers);
    EXPECT_EQ(engine.GetWorkerCount(), workers);

    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs)) << "cycle " << cycle << " never finished";
        std::vector<SLogRecord> records = Without(ws.log.Snapshot(), EEvent::build);
        ExpectChildrenFirst(ws, records);

        std::set<std::thread::id> threads;
        for (const SLogRecord& r : records)
            threads.insert(r.thread);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "an Update ran on the caller";
        EXPECT_LE(int(threads.size()), workers) << "Update ran on more threads than workers";
        if (workers == 1) {
            EXPECT_EQ(ws.log.Begins(), SWorkspace::PostOrder()) << "single worker order, cycle " << cycle;
        }

        ws.log.Clear();
        ws.nodes[cycle == 1 ? 42 : 30]->NotifyChanged(nullptr);
    }
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(engine.GetWorkerCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(WorkerCounts, UpdateEngineWorkers, ::testing::Values(1, 2, 3, 8, 20));

TEST(UpdateEngine, ChangeDuringRebuildRebuildsBeforeAnyStep) {
    SWorkspace ws;
    std::atomic<int> builds{0};
    // The first listing of node 100 changes the tree's state while the list is being built.
    ws.nodes[100]->onBuild = [&](CTestNode& node) {
        if (builds++ == 0) node.NotifyChanged(nullptr);
    };
    CUpdateEngine engine;
    engine.Start(&ws.root, 4);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs));
    engine.Stop();

    std::vector<SLogRecord> records = ws.log.Snapshot();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].event, EEvent::build);
    EXPECT_EQ(records[1].event, EEvent::build) << "a step ran on a work list built before the change";
    EXPECT_EQ(builds.load(), 2) << "rebuilds";
    ExpectChildrenFirst(ws, Without(records, EEvent::build));
}

TEST(UpdateEngine, ChangeDuringLongUpdateGivesUpAndRunsAgain) {
    SWorkspace ws;
    CEvent started;
    std::atomic<int> calls{0}, gaveUp{0}, completed{0};
    ws.nodes[21]->onUpdate = [&](CTestNode&, const SUpdateSignals& signals) {
        if (calls++ == 0) {
            started.Set();
            // A long computation polling the restart event between its steps.
            for (int step = 0; step < kTimeoutMs; ++step) {
                if (signals.RestartRequested()) {
                    ++gaveUp;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return;
        }
        ++completed;
    };
    CUpdateEngine engine;
    engine.Start(&ws.root, 2);
    ASSERT_TRUE(started.Wait(kTimeoutMs));
    ws.nodes[30]->NotifyChanged(nullptr);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs));
    engine.Stop();

    EXPECT_EQ(gaveUp.load(), 1) << "the long Update did not see the restart event";
    EXPECT_EQ(completed.load(), 1) << "node 21 was not run again in the next cycle";
    EXPECT_EQ(calls.load(), 2);
    // Its parent never ran on the interrupted cycle's behalf before node 21 completed.
    std::vector<SLogRecord> records = ws.log.Snapshot();
    int lastChildEnd = -1, parentBegin = -1;
    for (int i = 0; i < int(records.size()); ++i) {
        if (records[size_t(i)].id == 21 && records[size_t(i)].event == EEvent::end) lastChildEnd = i;
        if (records[size_t(i)].id == 20 && records[size_t(i)].event == EEvent::begin) parentBegin = i;
    }
    EXPECT_LT(lastChildEnd, parentBegin) << "node 20 began before node 21's completed run ended";
    // Node 20 may also have begun once in the interrupted cycle: the restart event is set
    // before the work list is marked stale, so a worker can pick the parent in between; a real
    // node then sees the restart event at once. It never runs more than once per cycle.
    EXPECT_LE(ws.log.Count(20, EEvent::begin), 2);
}

TEST(UpdateEngine, StopEndsAComputationInProgress) {
    SWorkspace ws;
    CEvent started;
    std::atomic<bool> sawRestart{false};
    ws.nodes[12]->onUpdate = [&](CTestNode&, const SUpdateSignals& signals) {
        started.Set();
        sawRestart = signals.restart->Wait(kTimeoutMs);
    };
    CUpdateEngine engine;
    engine.Start(&ws.root, 3);
    ASSERT_TRUE(started.Wait(kTimeoutMs));
    engine.Stop();
    EXPECT_TRUE(sawRestart.load()) << "Stop returned but the computation never saw the restart event";
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(ws.log.Count(12, EEvent::end), 1) << "node 12's Update had not returned when Stop did";
}

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

TEST(UpdateEngine, RepeatedStartAndStopLeaveNoThread) {
    SWorkspace ws;
    // The first thread the process ever starts may bring runtime helper threads along (the
    // ThreadSanitizer runtime starts one); count only after that has happened.
    std::thread([] {}).join();
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 40; ++i) {
        CUpdateEngine engine;
        engine.Start(&ws.root, 1 + i % 5);
        if (i % 2) {
            ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs)) << "round " << i;
        }
        if (i % 3) ws.nodes[13]->NotifyChanged(nullptr);
        // Every third round relies on the destructor to stop.
        if (i % 3 != 2) engine.Stop();
    }
    CUpdateEngine engine;
    for (int i = 0; i < 40; ++i) {
        engine.Start(&ws.root, 4);
        engine.Start(&ws.root, 2); // a running engine restarts cleanly
        engine.Stop();
        engine.Stop(); // a second stop does nothing
    }
    EXPECT_EQ(ThreadCount(), before) << "threads left after repeated start and stop";
}

TEST(UpdateEngine, StartWithNullRootStaysStopped) {
    CUpdateEngine engine;
    engine.Start(nullptr, 2);
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(engine.GetWorkerCount(), 0);
    EXPECT_FALSE(engine.WaitForIdle(0));
}

TEST(UpdateEngine, DefaultWorkerCountIsTheProcessorCount) {
    CImageFolder root(1);
    CUpdateEngine engine;
    engine.Start(&root);
    EXPECT_EQ(engine.GetWorkerCount(), GetProcessorCount());
}

// A node is removed while a worker is inside its step, which does not poll and keeps using the
// node. The other worker, the rebuilding one, is idle and free to rebuild at once; it must wait
// until the step ends before the removed node is deleted.
TEST(UpdateEngine, RemovedNodeLivesUntilTheNextRebuild) {
    CCallLog log;
    CImageFolder root(1);
    CEvent started, proceed, destroyed;
    std::atomic<std::thread::id> rebuildThread{};
    std::atomic<int> builds{0}, buildsAtRemoval{-1};
    std::atomic<CTestNode*> victim{nullptr};

    auto* watcher = new CTestNode(60, &log);
    watcher->onBuild = [&](CTestNode&) {
        rebuildThread = std::this_thread::get_id();
        ++builds;
    };
    root.AddChild(watcher, -1);
    std::vector<CTestNode*> candidates;
    for (NodeId id = 50; id < 58; ++id) {
        auto* node = new CTestNode(id, &log);
        node->m_destroyed = &destroyed;
        // The first candidate to run on a worker other than the rebuilding one blocks; on the
        // rebuilding worker candidates linger a moment so that the other worker takes one.
        node->onUpdate = [&](CTestNode& self, const SUpdateSignals&) {
            if (std::this_thread::get_id() == rebuildThread.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return;
            }
            CTestNode* none = nullptr;
            if (!victim.compare_exchange_strong(none, &self)) return;
            started.Set();
            proceed.Wait(kTimeoutMs);
            self.SetStamp(NextUpdateStamp());
        };
        root.AddChild(node, -1);
        candidates.push_back(node);
    }

    CUpdateEngine engine;
    engine.Start(&root, 2);
    for (int round = 0; round < 50 && !started.Wait(50); ++round)
        if (engine.WaitForIdle(0)) root.NotifyChanged(nullptr);
    ASSERT_TRUE(started.IsSet()) << "no candidate ever ran on the second worker";
    CTestNode* removed = victim.load();
    const NodeId removedId = removed->GetId();

    buildsAtRemoval = builds.load();
    int index = -2;
    root.RemoveChild(removed, index);
    EXPECT_EQ(index, removedId - 50 + 1);
    EXPECT_EQ(root.GetDeferredCount(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(builds.load(), buildsAtRemoval.load()) << "the work list was rebuilt while a step ran";
    EXPECT_FALSE(destroyed.IsSet()) << "node " << removedId << " deleted while its step ran";

    proceed.Set();
    ASSERT_TRUE(destroyed.Wait(kTimeoutMs)) << "removed node " << removedId << " never deleted";
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs));
    EXPECT_EQ(root.GetDeferredCount(), 0);
    engine.Stop();

    std::vector<SLogRecord> records = log.Snapshot();
    int end = -1, gone = -1, laterRuns = 0;
    for (int i = 0; i < int(records.size()); ++i) {
        const SLogRecord& r = records[size_t(i)];
        if (r.id == removedId && r.event == EEvent::end) end = i;
        if (r.id == removedId && r.event == EEvent::destroyed) {
            gone = i;
            EXPECT_EQ(r.thread, rebuildThread.load()) << "the removed node was not deleted by the rebuild";
        }
        if (gone >= 0 && r.event == EEvent::begin) ++laterRuns;
    }
    EXPECT_GE(end, 0);
    EXPECT_LT(end, gone) << "node " << removedId << " was deleted before its step ended";
    // The other candidates and the watcher run once more in the cycle after the removal.
    EXPECT_EQ(laterRuns, int(candidates.size())) << "runs in the cycle after the removal";
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A workspace with no node: its root entry is never taken, so the workers keep retrying once a
// second. They must sleep in between, compute nothing, and pick up the first change.
TEST(UpdateEngine, EmptyWorkspaceWaitsWithoutSpinning) {
    CCallLog log;
    CTestNode root(1, &log);
    CUpdateEngine engine;
    engine.Start(&root, 4);

    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.2) << "CPU seconds used by an engine with nothing to do over 3 s";
    EXPECT_TRUE(log.Begins().empty()) << "a node was computed in an empty workspace";
    EXPECT_GE(log.Count(1, EEvent::build), 1);
    EXPECT_FALSE(engine.WaitForIdle(0)) << "an empty workspace never reports all done";

    root.AddChild(new CTestNode(2, &log), -1);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs));
    EXPECT_EQ(log.Begins(), (std::vector<NodeId>{2, 1}));
    engine.Stop();
}

struct SFailureCase {
    const char* name;
    void (*raise)();
    const char* message;
};

const SFailureCase kFailures[] = {
    {"disk full", [] { throw CException(errorOutOfDisk); }, "Out of diskspace"},
    {"own text", [] { throw CException(CString("The file \"m31.fts\" vanished.")); },
     "The file \"m31.fts\" vanished."},
    {"std exception", [] { throw std::runtime_error("read error"); }, "read error"},
    {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory"},
    {"anything else", [] { throw 42; }, "Unknown error"},
};

class UpdateEngineFailure : public ::testing::TestWithParam<SFailureCase> {};

TEST_P(UpdateEngineFailure, FailingNodeReportsAndIsRetriedAfterTheNextChange) {
    const SFailureCase& failure = GetParam();
    SWorkspace ws;
    std::atomic<int> calls{0};
    CTestNode* thrower = ws.nodes[12];
    thrower->onUpdate = [&](CTestNode&, const SUpdateSignals&) {
        if (calls++ == 0) failure.raise();
    };
    const UpdateStamp stamp = thrower->GetStamp();
    CUpdateEngine engine;
    engine.Start(&ws.root, 2);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs)) << "the cycle did not finish after a failure";

    for (NodeId id : {11, 13, 10, 100})
        EXPECT_EQ(ws.log.Count(id, EEvent::begin), 1) << "node " << id;
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(thrower->GetStamp(), stamp);
    EXPECT_EQ(thrower->GetMessageText(), CString(failure.message));
    EXPECT_TRUE(ws.nodes[13]->GetMessageText().IsEmpty());

    // Idle means asleep: no retry loop runs the failed node again on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(engine.WaitForIdle(0));
    EXPECT_EQ(calls.load(), 1) << "the failed node was retried without a change";

    ws.nodes[30]->NotifyChanged(nullptr);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs));
    EXPECT_EQ(calls.load(), 2) << "the failed node was not tried again after a change";
    EXPECT_TRUE(thrower->GetMessageText().IsEmpty()) << "message kept after a successful update";
    engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateEngineFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<SFailureCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST(UpdateEngine, FailedRebuildSleepsUntilTheNextChange) {
    SWorkspace ws;
    std::atomic<int> builds{0};
    ws.nodes[10]->onBuild = [&](CTestNode&) {
        if (builds++ == 0) throw CException(errorOutOfMemory);
    };
    CUpdateEngine engine;
    engine.Start(&ws.root, 2);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs)) << "a failed rebuild left the engine busy";
    EXPECT_TRUE(ws.log.Begins().empty()) << "nodes ran from a work list that failed to build";
    EXPECT_EQ(ws.root.GetMessageText(), CString("Out of memory"));
    EXPECT_EQ(builds.load(), 1) << "the failed rebuild was repeated without a change";

    ws.nodes[30]->NotifyChanged(nullptr);
    ASSERT_TRUE(engine.WaitForIdle(kTimeoutMs));
    ExpectChildrenFirst(ws, Without(ws.log.Snapshot(), EEvent::build));
    EXPECT_TRUE(ws.root.GetMessageText().IsEmpty());
    engine.Stop();
}

} // namespace
