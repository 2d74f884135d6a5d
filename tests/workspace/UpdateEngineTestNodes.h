/*
 * Gives tests one ordered record of what happened to which node on which thread. BuildWorkList
 * walks down the tree and Update runs a node's step; both append to the shared CCallLog, whose
 * mutex puts the records of all threads in a single order. Tests then examine copies of that list.
 * The hooks are read without a lock, so they must be set before another thread can reach the node.
 * A node owns its children but not its log, which must outlive it.
 */
#pragma once
// Node kinds for the update engine and work list tests: a node that records its Update calls
// (which node, which thread, begin and end) in a shared log, with an optional behaviour, and
// that can hold children of its own under its own lock.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Sync.h"
#include "workspace/ImageNode.h"
#include "workspace/UpdateSignals.h"
#include "workspace/UpdateWorkList.h"

namespace enginetest {

enum class EEvent { begin, end, build, destroyed };

struct SLogRecord {
    NodeId id;
    EEvent event;
    std::thread::id thread;
};

class CCallLog {
public:
    void Add(NodeId id, EEvent event) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back({id, event, std::this_thread::get_id()});
    }
    // Returns a copy, so Begins and Count can loop over it without holding the mutex while workers
    // keep adding records.
    std::vector<SLogRecord> Snapshot() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_records;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.clear();
    }
    // Ids of the nodes whose Update began, in order.
    std::vector<NodeId> Begins() const {
        std::vector<NodeId> ids;
        for (const SLogRecord& r : Snapshot())
            if (r.event == EEvent::begin) ids.push_back(r.id);
        return ids;
    }
    int Count(NodeId id, EEvent event) const {
        int n = 0;
        for (const SLogRecord& r : Snapshot())
            if (r.id == id && r.event == event) ++n;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SLogRecord> m_records;
};

class CTestNode : public IImageNode {
public:
    using UpdateHook = std::function<void(CTestNode&, const SUpdateSignals&)>;
    using BuildHook = std::function<void(CTestNode&)>;

    CTestNode(NodeId id, CCallLog* log) : IImageNode(id), m_log(log) {}
    // Children go first, so their destroyed records precede this node's. The event is set last: a
    // thread it wakes already finds the record in the log.
    ~CTestNode() override {
        for (IImageNode* child : m_children)
            delete child;
        if (m_log) m_log->Add(m_id, EEvent::destroyed);
        if (m_destroyed) m_destroyed->Set();
    }

    // Behaviour set up before the engine starts.
    UpdateHook onUpdate;
    BuildHook onBuild;
    CEvent* m_destroyed = nullptr;

    ImageNodeType GetNodeType() override { return typeStack; }
    bool CanHaveChildren() override { return true; }

    // If onUpdate throws, the end record is skipped, leaving a begin without an end.
    void Update(const SUpdateSignals& signals) override {
        if (m_log) m_log->Add(m_id, EEvent::begin);
        if (onUpdate) onUpdate(*this, signals);
        if (m_log) m_log->Add(m_id, EEvent::end);
    }

    void BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) override {
        if (m_log) m_log->Add(m_id, EEvent::build);
        if (onBuild) onBuild(*this);
        std::vector<IImageNode*> children;
        {
            std::lock_guard<std::mutex> guard(m_childLock);
            // Copied so that the lock is not held while the walk descends into the children.
            children = m_children;
        }
        for (IImageNode* child : children)
            child->AddToWorkList(list, entry);
    }

    void AddChild(IImageNode* child, int index) override {
        {
            std::lock_guard<std::mutex> guard(m_childLock);
            // With three children, -1 and 4 both become 3, which appends.
            if (index < 0 || index > int(m_children.size())) index = int(m_children.size());
            m_children.insert(m_children.begin() + index, child);
            child->SetParent(this);
        }
        // Called after the lock is released, because m_childLock is not recursive and a callback
        // into GetChildCount would deadlock.
        NotifyChanged(child);
    }

    void RemoveChild(IImageNode* child, int& index) override {
        {
            std::lock_guard<std::mutex> guard(m_childLock);
            auto it = std::find(m_children.begin(), m_children.end(), child);
            if (it == m_children.end()) {
                index = -1;
                return;
            }
            index = int(it - m_children.begin());
            m_children.erase(it);
        }
        // The child has left m_children, so the destructor will not delete it a second time.
        // Deletion is deferred because a worker may still be inside its Update.
        DeferDelete(child);
        NotifyChanged(nullptr);
    }

    int GetChildCount() override {
        std::lock_guard<std::mutex> guard(m_childLock);
        return int(m_children.size());
    }

    IImageNode* GetChild(int index) override {
        std::lock_guard<std::mutex> guard(m_childLock);
        return m_children[size_t(index)];
    }

    CCallLog* Log() const { return m_log; }

private:
    CCallLog* m_log;
    std::mutex m_childLock;
    std::vector<IImageNode*> m_children;
};

} // namespace enginetest
