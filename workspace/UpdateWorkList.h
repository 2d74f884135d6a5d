#pragma once
// CUpdateWorkList: one update cycle's tree of entries (one per node, children under their
// parent), flattened in post-order so that children come before their parents, and the
// scheduling of those entries among the update workers (PickNext).
//
// Threading: every operation takes the list's own lock; the list is safe to use from every
// worker at once. Entries and the nodes they point to stay valid until Clear, which only the
// rebuilding worker calls while it holds every worker slot. Entry fields are read and
// written under the list's lock only (AddEntry hands out a pointer that callers pass back
// as a parent and never dereference).
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Sync.h"

class IImageNode;

struct SUpdateEntry {
    IImageNode* node = nullptr;
    SUpdateEntry* parent = nullptr;
    SUpdateEntry* firstChild = nullptr;
    SUpdateEntry* lastChild = nullptr;
    SUpdateEntry* nextSibling = nullptr;
    uint8_t ready = 1; // every child entry done (1 while the entry has no children)
    uint8_t taken = 0; // a worker runs the entry now
    uint8_t done = 0;  // the worker that ran it has asked for its next entry
};

class CUpdateWorkList {
public:
    CUpdateWorkList() = default;
    CUpdateWorkList(const CUpdateWorkList&) = delete;
    CUpdateWorkList& operator=(const CUpdateWorkList&) = delete;
    ~CUpdateWorkList();

    // Frees every entry and empties the flattened array.
    void Clear();
    // A new entry for `node`, appended as the last child of `parentEntry`, or made the root
    // entry when `parentEntry` is null.
    SUpdateEntry* AddEntry(SUpdateEntry* parentEntry, IImageNode* node);
    // Fills the array in post-order: each entry's children (in order), then the entry.
    void Flatten();
    // The entry's run is complete; its parent becomes ready once all of its children are.
    void MarkDone(SUpdateEntry* entry);
    // Completes the caller's previous entry (index `prev`, -1 for none) and takes the next
    // entry that is ready, not taken and not done, scanning forward from `prev` and stopping
    // before coming back to it. Returns the index taken and its node, or -1 and a null node;
    // allDone is true only when a scan found every entry done.
    int PickNext(int prev, IImageNode*& node, bool& allDone);

    // Inspection, mainly for tests: the flattened array and the root entry.
    int GetEntryCount() const;
    IImageNode* GetEntryNode(int index) const;
    const SUpdateEntry* GetRootEntry() const;

private:
    void FlattenLocked();
    void MarkDoneLocked(SUpdateEntry* entry);

    mutable CCriticalSection m_lock;
    std::vector<std::unique_ptr<SUpdateEntry>> m_entries; // every entry, in creation order
    std::vector<SUpdateEntry*> m_flat;                    // post-order
    SUpdateEntry* m_root = nullptr;
};
