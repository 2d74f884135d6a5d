#include "processing/ProcessChain.h"

#include <vector>

#include "base/Format.h"
#include "image/ImageStore.h"
#include "processing/BorrowedPlaneGuard.h"
#include "workspace/UpdateSignals.h"
#include "workspace/WorkspaceIO.h"

namespace {

enum {
    flagEnabled = 1,
    flagWasFirst = 2,
    flagWasLast = 4,
};

CString EnabledName(const IProcess& process) {
    return FormatString("%sEnabled", process.GetName());
}

CString IntermediateId(const CString& baseId, const CString& processName) {
    return FormatString("%s-%s", baseId, processName);
}

// What a pass works on for one enabled entry.
struct SWorkItem {
    int entryIndex = -1;
    std::unique_ptr<IProcess> process;
    CString name;
    UpdateStamp stamp = 0;
    bool wasFirst = false;
    bool wasLast = false;
};

// Gives back every input plane of a job that still borrows store pixels when the scope ends.
class CJobInputsGuard {
public:
    explicit CJobInputsGuard(SProcessJob& job) : m_job(job) {}
    ~CJobInputsGuard() {
        for (SProcessChannel& channel : m_job.channels)
            if (channel.input.pixels && !channel.input.owns) GetImageStore().UnlockPlane(channel.input);
    }
    CJobInputsGuard(const CJobInputsGuard&) = delete;
    CJobInputsGuard& operator=(const CJobInputsGuard&) = delete;

private:
    SProcessJob& m_job;
};

// Stores a copy of buffer `sourceId` under `destinationId` (in memory and in the cache). False
// when the source cannot be locked, is empty or is not of the given size.
bool CopyBuffer(const CString& sourceId, const CString& destinationId, int width, int height) {
    CImageStore& store = GetImageStore();
    CImagePlaneFloat source;
    CBorrowedPlaneGuard sourceGuard(source);
    if (!store.LockPlane(sourceId, source)) return false;
    if (source.IsEmpty() || source.width != width || source.height != height) {
        store.UnlockPlane(source);
        return false;
    }
    CImagePlaneFloat copy;
    CopyPlane(source, copy);
    copy.id = destinationId;
    store.UnlockPlane(source);
    store.SaveToCache(copy);
    store.UnlockPlane(copy);
    return true;
}

// Tries to take a process's results from the last complete pass instead of running it, channel
// by channel. The result sits under the intermediate id when the process was not last then, and
// under the job's output id when it was; it is copied where this pass expects it. False when
// the process has to run. Every result must have the size of the stacked image the pass
// starts from: a damaged or foreign cache file of another size is computed again.
bool ReuseResults(const SWorkItem& item, bool isFirst, bool isLast, const SProcessJob& stackJob,
                  const SProcessJob& job) {
    if (isFirst && !item.wasFirst) return false; // its input was another buffer then
    CImageStore& store = GetImageStore();
    for (int c = 0; c < job.channels.GetSize(); ++c) {
        const SProcessChannel& channel = job.channels[c];
        int width = 0, height = 0, bytesPerPixel = 0;
        if (!store.GetBufferInfo(stackJob.channels[c].inputId, width, height, bytesPerPixel)) return false;
        if (isLast && !item.wasLast) {
            if (!CopyBuffer(IntermediateId(channel.baseId, item.name), channel.outputId, width, height))
                return false;
        } else if (!isLast && item.wasLast) {
            if (!CopyBuffer(stackJob.channels[c].outputId, channel.outputId, width, height)) return false;
        } else if (!store.HasBuffer(channel.outputId, 4, width, height)) {
            return false;
        }
    }
    return true;
}

// Runs one process over every channel of its job. A complete result is written to the cache and
// becomes the buffer of each output id; an incomplete one is dropped. Returns Run's answer.
bool RunProcess(const SUpdateSignals& signals, IProcess& process, SProcessJob& job) {
    CImageStore& store = GetImageStore();
    CJobInputsGuard inputsGuard(job);
    for (SProcessChannel& channel : job.channels) {
        store.LockPlane(channel.inputId, channel.input);
        const bool empty = channel.input.IsEmpty();
        channel.output.Allocate(channel.outputId, empty ? 0 : channel.input.width,
                                empty ? 0 : channel.input.height);
    }
    const bool complete = process.Run(signals, job);
    for (SProcessChannel& channel : job.channels) {
        if (complete) {
            store.SaveToCache(channel.output);
            store.UnlockPlane(channel.output);
        } else {
            channel.output.Free();
        }
        store.UnlockPlane(channel.input);
    }
    return complete;
}

} // namespace

void CProcessChain::AddProcess(int kind) {
    std::unique_ptr<IProcess> process = CreateProcess(kind);
    if (process) AddProcess(std::move(process));
}

void CProcessChain::AddProcess(std::unique_ptr<IProcess> process) {
    if (!process) return;
    CAutoLock guard(m_lock);
    SProcessEntry entry;
    entry.process = std::move(process);
    m_entries.Add(std::move(entry));
    m_changed = true;
}

int CProcessChain::GetProcessCount() {
    CAutoLock guard(m_lock);
    return m_entries.GetSize();
}

bool CProcessChain::GetPropertyBool(const CString& name, bool& value) {
    CAutoLock guard(m_lock);
    for (SProcessEntry& entry : m_entries) {
        if (name.EqualsNoCase(EnabledName(*entry.process))) {
            value = entry.enabled;
            return true;
        }
        if (entry.process->GetPropertyBool(name, value)) return true;
    }
    return false;
}

bool CProcessChain::SetPropertyBool(const CString& name, bool value) {
    CAutoLock guard(m_lock);
    for (SProcessEntry& entry : m_entries) {
        if (name.EqualsNoCase(EnabledName(*entry.process))) {
            if (entry.enabled != value) {
                entry.enabled = value;
                entry.stamp = 0;
                m_changed = true;
            }
            return true;
        }
        if (entry.process->SetPropertyBool(name, value)) {
            entry.stamp = 0;
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool CProcessChain::GetPropertyFloat(const CString& name, float& value) {
    CAutoLock guard(m_lock);
    for (SProcessEntry& entry : m_entries)
        if (entry.process->GetPropertyFloat(name, value)) return true;
    return false;
}

bool CProcessChain::SetPropertyFloat(const CString& name, float value) {
    CAutoLock guard(m_lock);
    for (SProcessEntry& entry : m_entries) {
        if (entry.process->SetPropertyFloat(name, value)) {
            entry.stamp = 0;
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool CProcessChain::IsUpToDate(UpdateStamp stackStamp, bool& anyEnabled) {
    CAutoLock guard(m_lock);
    bool upToDate = true;
    anyEnabled = false;
    for (const SProcessEntry& entry : m_entries) {
        if (entry.stamp <= stackStamp) upToDate = false;
        if (entry.enabled) anyEnabled = true;
    }
    return upToDate;
}

IProcess* CProcessChain::FindProcess(const CString& name) {
    CAutoLock guard(m_lock);
    for (SProcessEntry& entry : m_entries)
        if (entry.process->GetName().EqualsNoCase(name)) return entry.process.get();
    return nullptr;
}

UpdateStamp CProcessChain::GetEntryStamp(int index) {
    CAutoLock guard(m_lock);
    return index >= 0 && index < m_entries.GetSize() ? m_entries[index].stamp : 0;
}

CString CProcessChain::GetEntryName(int index) {
    CAutoLock guard(m_lock);
    return index >= 0 && index < m_entries.GetSize() ? m_entries[index].process->GetName() : CString();
}

bool CProcessChain::GetEntryPropertyFloat(int index, const CString& name, float& value) {
    CAutoLock guard(m_lock);
    return index >= 0 && index < m_entries.GetSize() &&
           m_entries[index].process->GetPropertyFloat(name, value);
}

bool CProcessChain::IsEntryEnabled(int index) {
    CAutoLock guard(m_lock);
    return index >= 0 && index < m_entries.GetSize() && m_entries[index].enabled;
}

void CProcessChain::RunPass(const SUpdateSignals& signals, const SProcessJob& job, bool& ranSomething) {
    // The pass computes on clones, so parameters stay editable meanwhile.
    std::vector<SWorkItem> work;
    {
        CAutoLock guard(m_lock);
        m_changed = false;
        for (int i = 0; i < m_entries.GetSize(); ++i) {
            const SProcessEntry& entry = m_entries[i];
            if (!entry.enabled) continue;
            SWorkItem item;
            item.entryIndex = i;
            item.process = entry.process->Clone();
            item.name = item.process->GetName();
            item.stamp = entry.stamp;
            item.wasFirst = entry.wasFirst;
            item.wasLast = entry.wasLast;
            work.push_back(std::move(item));
        }
    }
    ranSomething = !work.empty();

    bool complete = true;
    bool anyRun = false; // once a process runs, every later one runs on its new output
    const int last = int(work.size()) - 1;
    for (int g = 0; g <= last; ++g) {
        SWorkItem& item = work[size_t(g)];
        SProcessJob processJob;
        processJob.stack = job.stack;
        processJob.inputStamp = job.inputStamp;
        for (const SProcessChannel& source : job.channels) {
            SProcessChannel channel;
            channel.kind = source.kind;
            channel.baseId = source.baseId;
            channel.inputId =
                g == 0 ? source.inputId : IntermediateId(source.baseId, work[size_t(g - 1)].name);
            channel.outputId = g == last ? source.outputId : IntermediateId(source.baseId, item.name);
            processJob.channels.Add(std::move(channel));
        }

        const bool cached =
            !anyRun && job.inputStamp < item.stamp && ReuseResults(item, g == 0, g == last, job, processJob);
        if (cached) continue;
        anyRun = true;
        if (!RunProcess(signals, *item.process, processJob)) {
            complete = false;
            break;
        }
    }

    CAutoLock guard(m_lock);
    if (m_changed) return; // the results no longer match the parameters
    for (const SWorkItem& item : work) {
        if (item.entryIndex < m_entries.GetSize()) {
            IProcess& process = *m_entries[item.entryIndex].process;
            if (process.GetName().EqualsNoCase(item.name)) process.CopyResultsFrom(*item.process);
        }
    }
    if (!complete) return;
    int firstEnabled = -1, lastEnabled = -1;
    for (int i = 0; i < m_entries.GetSize(); ++i) {
        SProcessEntry& entry = m_entries[i];
        entry.stamp = NextUpdateStamp();
        entry.wasFirst = entry.wasLast = false;
        if (entry.enabled) {
            if (firstEnabled < 0) firstEnabled = i;
            lastEnabled = i;
        }
    }
    if (firstEnabled >= 0) {
        m_entries[firstEnabled].wasFirst = true;
        m_entries[lastEnabled].wasLast = true;
    }
}

void CProcessChain::LoadData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    const uint32_t version = io.GetFileVersion();
    // An entry holds at least its stamp, its flags and the length of its name.
    const int32_t count = io.ReadCount(12);
    TArray<SProcessEntry> entries;
    for (int32_t i = 0; i < count; ++i) {
        SProcessEntry entry;
        entry.stamp = ReadSavedStamp(stream);
        const int32_t flags = ReadInt32(stream);
        entry.enabled = (flags & flagEnabled) != 0;
        entry.wasFirst = (flags & flagWasFirst) != 0;
        entry.wasLast = (flags & flagWasLast) != 0;
        entry.process = CreateProcessByName(ReadString(stream));
        if (!entry.process) ThrowMessage(kCorruptFileMessage);
        entry.process->LoadData(io);
        if (version < 46) {
            const int32_t extra = io.ReadCount(8);
            for (int32_t j = 0; j < extra; ++j) {
                ReadInt32(stream);
                ReadString(stream);
            }
        }
        entries.Add(std::move(entry));
    }
    CAutoLock guard(m_lock);
    m_entries = std::move(entries);
    m_changed = true;
}

void CProcessChain::SaveData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    CAutoLock guard(m_lock);
    WriteInt32(stream, m_entries.GetSize());
    for (const SProcessEntry& entry : m_entries) {
        WriteInt32(stream, entry.stamp);
        WriteInt32(stream, (entry.enabled ? flagEnabled : 0) | (entry.wasFirst ? flagWasFirst : 0) |
                               (entry.wasLast ? flagWasLast : 0));
        WriteString(stream, entry.process->GetName());
        entry.process->SaveData(io);
    }
}
