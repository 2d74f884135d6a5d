#include "workspace/UpdateWorkList.h"

CUpdateWorkList::~CUpdateWorkList() {
    Clear();
}

void CUpdateWorkList::Clear() {
    CAutoLock lock(m_lock);
    m_flat.clear();
    m_entries.clear();
    m_root = nullptr;
}

SUpdateEntry* CUpdateWorkList::AddEntry(SUpdateEntry* parentEntry, IImageNode* node) {
    CAutoLock lock(m_lock);
    auto entry = std::make_unique<SUpdateEntry>();
    SUpdateEntry* added = entry.get();
    added->node = node;
    m_entries.push_back(std::move(entry));
    if (!parentEntry) {
        m_root = added;
        return added;
    }
    added->parent = parentEntry;
    if (parentEntry->lastChild)
        parentEntry->lastChild->nextSibling = added;
    else
        parentEntry->firstChild = added;
    parentEntry->lastChild = added;
    parentEntry->ready = 0;
    return added;
}

void CUpdateWorkList::Flatten() {
    CAutoLock lock(m_lock);
    FlattenLocked();
}

// Post-order without recursion, so that a deep tree cannot exhaust a worker's stack: walk down
// the first children, emit an entry once its last child is emitted, then move to its sibling.
void CUpdateWorkList::FlattenLocked() {
    m_flat.clear();
    if (!m_root) return;
    m_flat.reserve(m_entries.size());
    SUpdateEntry* entry = m_root;
    while (entry->firstChild)
        entry = entry->firstChild;
    for (;;) {
        m_flat.push_back(entry);
        if (entry == m_root) break;
        if (entry->nextSibling) {
            entry = entry->nextSibling;
            while (entry->firstChild)
                entry = entry->firstChild;
        } else {
            entry = entry->parent;
        }
    }
}

void CUpdateWorkList::MarkDone(SUpdateEntry* entry) {
    CAutoLock lock(m_lock);
    MarkDoneLocked(entry);
}

void CUpdateWorkList::MarkDoneLocked(SUpdateEntry* entry) {
    entry->taken = 0;
    entry->done = 1;
    SUpdateEntry* parent = entry->parent;
    if (!parent) return;
    for (SUpdateEntry* child = parent->firstChild; child; child = child->nextSibling)
        if (!child->done) return;
    parent->ready = 1;
}

int CUpdateWorkList::PickNext(int prev, IImageNode*& node, bool& allDone) {
    CAutoLock lock(m_lock);
    node = nullptr;
    if (m_flat.empty()) FlattenLocked();
    int n = int(m_flat.size());
    if (n == 0) {
        allDone = true;
        return -1;
    }
    if (prev < -1 || prev >= n) prev = -1;
    if (prev != -1) MarkDoneLocked(m_flat[size_t(prev)]);

    // The entry at the stop position is looked at for allDone but never taken by this call:
    // a worker does not take its own previous position again, and a worker without one
    // (prev -1) stops at the last entry, the root.
    int stop = (prev + n) % n;
    allDone = true;
    int i = prev;
    for (;;) {
        i = (i + 1) % n;
        SUpdateEntry* entry = m_flat[size_t(i)];
        if (!entry->done) allDone = false;
        if (i == stop) return -1;
        if (!entry->taken && !entry->done && entry->ready) {
            entry->taken = 1;
            node = entry->node;
            allDone = false;
            return i;
        }
    }
}

int CUpdateWorkList::GetEntryCount() const {
    CAutoLock lock(m_lock);
    return int(m_flat.size());
}

IImageNode* CUpdateWorkList::GetEntryNode(int index) const {
    CAutoLock lock(m_lock);
    if (index < 0 || index >= int(m_flat.size())) return nullptr;
    return m_flat[size_t(index)]->node;
}

const SUpdateEntry* CUpdateWorkList::GetRootEntry() const {
    CAutoLock lock(m_lock);
    return m_root;
}
