#pragma once
// CProcessChain: the ordered list of image processes a stack applies to its stacked channel
// images (HDR brighten, then RL sharpen), with their enabled flags, the stamps of their last
// complete pass and the cached intermediate results that let a change rerun only what depends
// on it.
//
// Threading: the user-interface thread reads and sets parameters and enabled flags while an
// update worker runs RunPass. Every operation takes the chain's lock briefly; RunPass holds it
// only while it clones the enabled processes at the start and while it copies results back and
// stamps at the end, and computes on the clones in between. A parameter or enabled change during
// a pass sets the changed flag, and such a pass neither copies results back nor stamps, so the
// next IsUpToDate fails and the stack processes again. The chain's lock is a leaf: nothing else
// is locked while it is held except the update stamp counter.
//
// Incomplete runs: IProcess::Run returns false when the restart event stopped it part-way. The
// pass then discards that process's outputs (they are neither written to the cache nor given to
// the image store), runs no later process and gives no stamps, so an incomplete output is never
// cached or taken as up to date; the buffers of earlier processes of the pass stay valid.
//
// Buffers: for channel base id N, process g of a pass reads the job's input id (g = 0) or
// "N-<name of process g - 1>", and writes the job's output id (the last process) or
// "N-<its name>" (formed with "%s-%s").
#include <memory>

#include "base/Array.h"
#include "base/Sync.h"
#include "processing/Process.h"

class CWorkspaceIO;
struct SUpdateSignals;

struct SProcessEntry {
    std::unique_ptr<IProcess> process;
    bool enabled = false;
    UpdateStamp stamp = 0; // end of the last complete pass; 0 = must be recomputed
    bool wasFirst = false; // first enabled process of the last complete pass
    bool wasLast = false;  // last enabled process of the last complete pass
};

class CProcessChain {
public:
    CProcessChain() = default;
    CProcessChain(const CProcessChain&) = delete;
    CProcessChain& operator=(const CProcessChain&) = delete;

    // Appends a process of the kind (ProcessKind: 0 HDR curves, 3 RL deconvolution), disabled
    // and with stamp 0; any other kind adds nothing.
    void AddProcess(int kind);
    // Appends a process object of any kind, disabled and with stamp 0 (the chain owns it).
    void AddProcess(std::unique_ptr<IProcess> process);
    int GetProcessCount();

    // "<name>Enabled" (formed with "%sEnabled") answers an entry's enabled flag; other names go
    // to the processes in order. Each returns whether some entry handled the name.
    bool GetPropertyBool(const CString& name, bool& value);
    // Setting an enabled flag to a new value zeroes the entry's stamp and marks the chain changed;
    // setting it to its current value is handled and changes nothing.
    bool SetPropertyBool(const CString& name, bool value);
    bool GetPropertyFloat(const CString& name, float& value);
    // The first process that knows the name takes the value; its entry's stamp becomes 0 and the
    // chain is marked changed, also when the value is the same.
    bool SetPropertyFloat(const CString& name, float value);

    // True when every entry (enabled or not) has a stamp above `stackStamp` (true when empty);
    // anyEnabled tells whether some entry is enabled.
    bool IsUpToDate(UpdateStamp stackStamp, bool& anyEnabled);
    // The process of that name (case-insensitive), or null. The chain keeps ownership; a pass
    // copies results into it under the chain's lock, so other threads read it through the
    // chain's property getters rather than through this pointer.
    IProcess* FindProcess(const CString& name);
    // Stamp and flags of entry `index` (for the stack's display and for tests).
    UpdateStamp GetEntryStamp(int index);
    bool IsEntryEnabled(int index);
    // The process name of entry `index` (empty out of range), and one of its own parameters.
    CString GetEntryName(int index);
    bool GetEntryPropertyFloat(int index, const CString& name, float& value);

    // One processing pass over the job's channels (input ids and output ids set by the caller,
    // planes empty). ranSomething is true when some process was enabled. Exceptions of the image
    // store pass on, with every plane of the pass given back.
    void RunPass(const SUpdateSignals& signals, const SProcessJob& job, bool& ranSomething);

    // The chain's payload: entry count, then per entry its stamp, flags (bit 0 enabled, bit 1
    // was first, bit 2 was last), process name and the process's own data; files before
    // version 46 carry after each entry a list of (32-bit value, string) pairs, skipped.
    // LoadData replaces the entries only when the whole payload reads; a process name that names
    // no process kind fails with "Invalid or corrupt file.". The stack's own version rules (no
    // chain before version 41, RL sharpen appended before 52) are applied by the stack.
    void LoadData(CWorkspaceIO& io);
    void SaveData(CWorkspaceIO& io);

private:
    CCriticalSection m_lock;
    TArray<SProcessEntry> m_entries;
    bool m_changed = false;
};
