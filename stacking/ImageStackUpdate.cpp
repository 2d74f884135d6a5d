// CImageStack: NeedsUpdate and the update pass (analysis and alignment, canvas, stacking,
// processing, final images) on a snapshot of the stack's records.
#include <vector>

#include "base/BlockRecycler.h"
#include "base/ComputeThreads.h"
#include "base/Format.h"
#include "image/ImageStore.h"
#include "stacking/Calibration.h"
#include "stacking/ImageStack.h"
#include "stacking/StackCombination.h"
#include "stacking/StackResume.h"
#include "workspace/UpdateSignals.h"

struct CImageStack::SSnapshot {
    CString name;
    TArray<SStackFrame> frames;
    TArray<SStackChannel> channels;
    int32_t filter = channelLuminance;
    float resolution = 1.0f;
    float reservedFactor = 1.0f;
    bool useDrizzle = false;
    bool useSynthFlatField = false;
    SRejectionSettings rejection;
    int32_t whiteBalance = whiteBalanceNone;
    SQualitySettings quality;
    int referenceIndex = -1;
    SStackPassState before; // the stack's pass state when the snapshot was taken
    SStackPassState pass;   // advanced by the steps
};

namespace {

CString PlaneId(const CString& name, const char* format) {
    return FormatString(format, name);
}

// A stamp the stack took at the end of its step, unless the user reset it meanwhile (then the
// reset stays, so the step runs again).
UpdateStamp Merge(UpdateStamp current, UpdateStamp before, UpdateStamp computed) {
    return current == before ? computed : current;
}

} // namespace

bool IsCalibrationGroupNode(IImageNode* node) {
    return node->GetPropertyBool("isCalibrationGroup");
}

bool CImageStack::CalibrationChanged() {
    CString key, tag;
    {
        CAutoLock lock(m_lock);
        if (m_frames.IsEmpty()) return false;
        key = m_cacheKey;
        tag = m_calibrationTag;
    }
    const SCalibrationGroups groups = FindCalibrationGroups(this);
    if (!groups.Any()) return !tag.IsEmpty();
    return CalibrationMastersOutOfDate(groups) || CalibrationTag(key, groups).CompareNoCase(tag) != 0;
}

bool CImageStack::ApplyCalibration(const SUpdateSignals& signals) {
    std::vector<IImageNode*> frames;
    CString key;
    {
        CAutoLock lock(m_lock);
        key = m_cacheKey;
        for (const SStackFrame& frame : m_frames)
            if (!IsCalibrationGroupNode(frame.record.node)) frames.push_back(frame.record.node);
    }
    const SCalibrationGroups groups = FindCalibrationGroups(this);
    FrameCalibrationPtr calibration;
    if (!PrepareCalibration(key, groups, frames, signals, calibration)) return false;
    for (IImageNode* frame : frames)
        frame->SetFrameCalibration(calibration);
    const CString tag = calibration ? calibration->tag : CString();
    CAutoLock lock(m_lock);
    if (tag.CompareNoCase(m_calibrationTag) != 0) {
        m_calibrationTag = tag;
        ResetFrameAnalysis();
    }
    return true;
}

CString CImageStack::GetCalibrationTag() {
    CAutoLock lock(m_lock);
    return m_calibrationTag;
}

bool CImageStack::NeedsUpdate() {
    if (CalibrationChanged()) return true;
    CAutoLock lock(m_lock);
    if (m_frames.IsEmpty()) return false;
    if (m_busy) return true;
    for (const SStackFrame& frame : m_frames)
        if (!IsCalibrationGroupNode(frame.record.node) && frame.record.stamp != frame.record.node->GetStamp())
            return true;
    if (m_pass.alignmentStamp >= m_pass.canvasStamp) return true;
    // Without a placed frame there is nothing to stack: up to date, without images.
    if (m_pass.IsComputedEmpty()) return false;
    if (m_pass.stackingStamp <= m_pass.canvasStamp) return true;
    // A buffer missing from the store and its cache, or whose cache file is damaged or of
    // another size than the canvas, is made again by the step that makes it.
    CImageStore& store = GetImageStore();
    const int width = m_pass.canvasWidth, height = m_pass.canvasHeight;
    for (const SStackChannel& channel : m_channels)
        if (!channel.frames.IsEmpty() && (!store.HasBuffer(PlaneId(channel.name, "%s-Stacked"), 4, width, height) ||
                                          !store.HasBuffer(PlaneId(channel.name, "%s-Weight"), 4, width, height)))
            return true;
    bool anyEnabled = false;
    if (!m_chain.IsUpToDate(m_pass.stackingStamp, anyEnabled)) return true;
    for (const SStackChannel& channel : m_channels) {
        if (anyEnabled && !store.HasBuffer(PlaneId(channel.name, "%s-Processed"), 4, width, height)) return true;
        if (!channel.frames.IsEmpty() && !store.HasBuffer(channel.name, 2, width, height)) return true;
    }
    return false;
}

void CImageStack::CopyBackFrame(const SAlignFrameRecord& record) {
    CAutoLock lock(m_lock);
    const int index = FindFrame(record.node);
    if (index < 0) return;
    SAlignFrameRecord& target = m_frames[index].record;
    // The include flag stays the user's: the user may have changed it during the pass.
    const bool include = target.include;
    const bool failedBefore = IsAlignmentFailure(target.alignStatus);
    target = record;
    target.include = include;
    // The exposure sums count only frames that can be stacked.
    if (failedBefore != IsAlignmentFailure(target.alignStatus)) RebuildChannels();
}

void CImageStack::Update(const SUpdateSignals& signals) {
    // Each pass that finds a frame unreadable leaves it out, so this ends after at most one pass
    // per frame.
    while (RunUpdatePass(signals)) {
    }
}

bool CImageStack::LeaveOutUnreadableFrame(IImageNode* node, const CString& failure) {
    CAutoLock lock(m_lock);
    const int index = FindFrame(node);
    if (index < 0) return false;
    SAlignFrameRecord& record = m_frames[index].record;
    if (record.alignStatus == alignUnreadable) return false;
    record.failure = failure.IsEmpty() ? CString(kUnreadableFrameMessage) : failure;
    record.aligned = false;
    record.alignStatus = alignUnreadable;
    record.stars.RemoveAll();
    record.starFlux.clear();
    record.offsetX = record.offsetY = record.rotation = 0.0f;
    RebuildChannels();
    // The canvas and the stacking are computed again without the frame; the other frames keep
    // their analysis and their places.
    m_pass.alignmentStamp = NextUpdateStamp();
    m_alignedInOrder = false;
    return true;
}

bool CImageStack::RunUpdatePass(const SUpdateSignals& signals) {
    {
        CAutoLock lock(m_lock);
        if (m_frames.IsEmpty()) {
            if (!m_emptyStamped) m_stamp = NextUpdateStamp();
            m_emptyStamped = true;
            return false;
        }
    }
    if (!NeedsUpdate()) return false;
    // Frames are calibrated before anything reads them.
    if (!ApplyCalibration(signals)) return false;
    SSnapshot snapshot;
    {
        CAutoLock lock(m_lock);
        m_busy = true;
        m_progress = "Updating Image";
        snapshot.name = m_name;
        snapshot.frames = m_frames;
        snapshot.channels = m_channels;
        snapshot.filter = m_filter;
        snapshot.resolution = m_resolution;
        snapshot.reservedFactor = m_reservedFactor;
        snapshot.useDrizzle = m_useDrizzle;
        snapshot.useSynthFlatField = m_useSynthFlatField;
        snapshot.rejection = m_rejection;
        snapshot.whiteBalance = m_whiteBalance;
        snapshot.before = snapshot.pass = m_pass;
        snapshot.quality = m_quality;
        snapshot.referenceIndex = ReferenceIndex();
    }
    CClearFlagOnExit busy(m_lock, m_busy);
    if (snapshot.frames.IsEmpty()) return false;
    const CEvent* restart = signals.restart;

    std::vector<SAlignFrameRecord*> records;
    records.reserve(size_t(snapshot.frames.GetSize()));
    for (SStackFrame& frame : snapshot.frames)
        if (!IsCalibrationGroupNode(frame.record.node)) records.push_back(&frame.record);
    const std::span<SAlignFrameRecord* const> recordSpan(records);

    SAlignPassHooks hooks;
    hooks.progress = [this](const CString& text) { SetProgress(text); };
    hooks.copyBack = [this](const SAlignFrameRecord& record) { CopyBackFrame(record); };
    hooks.referenceIndex = snapshot.referenceIndex;
    // Frames are analysed side by side with the threads this update may use: the updates that
    // ran beside it (the frames', the calibration masters') may be done now.
    RefreshComputeShare();
    hooks.analysisThreads = GetCallingThreadShare();
    // While frames arrive one by one (live stacking), only the new ones are analysed and matched.
    bool alignedInOrder = false;
    {
        CAutoLock lock(m_lock);
        hooks.previousInOrder = KeepsStackSums() && m_alignedInOrder;
        m_alignedInOrder = false;
    }
    hooks.inOrder = &alignedInOrder;
    const UpdateStamp alignmentBefore = snapshot.pass.alignmentStamp;
    const bool alignedAll = RunAlignmentPass(recordSpan, restart, hooks, snapshot.pass.alignmentStamp);
    if (alignedAll) {
        CAutoLock lock(m_lock);
        m_alignedInOrder = alignedInOrder;
    }
    if (!alignedAll) return false;
    if (snapshot.pass.alignmentStamp != alignmentBefore) {
        // The aligned records are in the stack already; its alignment stamp must move with them,
        // or a cancelled update would leave the old canvas and stacked images looking current.
        CAutoLock lock(m_lock);
        m_pass.alignmentStamp = snapshot.pass.alignmentStamp;
        snapshot.before.alignmentStamp = m_pass.alignmentStamp;
    }
    if (!ComputeCanvas(recordSpan, snapshot.resolution, snapshot.pass, restart)) return false;
    if (snapshot.pass.IsComputedEmpty()) {
        FinishUpdate(snapshot);
        return false;
    }

    // Frames the quality selection leaves out are stacked as if excluded (in the snapshot only:
    // the stack's own include flags stay the user's).
    const std::vector<std::string> leftOut = SelectByQuality(recordSpan, snapshot.quality);
    for (size_t i = 0; i < leftOut.size(); ++i)
        if (!leftOut[i].empty()) records[i]->include = false;
    TArray<SStackingFrame> frames;
    for (const SStackFrame& frame : snapshot.frames)
        frames.Add(SStackingFrame{&frame.record, frame.levels});
    TArray<SStackingChannel> channels;
    for (const SStackChannel& channel : snapshot.channels)
        channels.Add(SStackingChannel{channel.name, channel.kind, channel.frames});
    SStackOptions options;
    options.resolution = snapshot.resolution;
    options.filter = snapshot.filter;
    options.useDrizzle = snapshot.useDrizzle;
    options.useSynthFlatField = snapshot.useSynthFlatField;
    options.rejection = snapshot.rejection;
    options.progress = [this](const CString& text) { SetProgress(text); };
    TArray<SChannelStackCounts> counts;
    const UpdateStamp stackingBefore = snapshot.pass.stackingStamp;
    bool stacked = false;
    RefreshComputeShare();
    try {
        stacked = StackChannels(
            restart, std::span<const SStackingFrame>(frames.GetData(), size_t(frames.GetSize())),
            std::span<const SStackingChannel>(channels.GetData(), size_t(channels.GetSize())), options,
            snapshot.pass, &counts);
    } catch (const CFrameReadFailure& failure) {
        // A frame that was read for its analysis but can no longer be read is left out, and the
        // stack runs again with the others.
        if (LeaveOutUnreadableFrame(failure.GetFrame(), failure.GetErrorMessage())) return true;
        throw CException(failure.GetCode(), failure.GetText());
    }
    if (!counts.IsEmpty()) KeepRejectedFractions(channels, counts);
    if (!stacked) return false;
    // Every frame is added: the freed frame buffers kept for the next frame are not needed
    // until the next stack (a live stack's next frame comes soon, so it keeps them).
    if (!KeepsStackSums()) ReleaseRecycledBlocks();
    if (snapshot.pass.stackingStamp != stackingBefore) ApplyWhiteBalance(snapshot);

    bool processed = false;
    if (!RunProcessing(signals, snapshot, processed)) return false;
    if (!MakeFinalImages(signals, snapshot, processed)) return false;
    FinishUpdate(snapshot);
    return false;
}

void CImageStack::KeepRejectedFractions(const TArray<SStackingChannel>& channels,
                                        const TArray<SChannelStackCounts>& counts) {
    CAutoLock lock(m_lock);
    for (int i = 0; i < counts.GetSize() && i < channels.GetSize(); ++i) {
        const int32_t kind = channels[i].kind;
        int at = 0;
        while (at < m_rejected.GetSize() && m_rejected[at].kind != kind)
            ++at;
        if (at == m_rejected.GetSize()) m_rejected.Add(SChannelRejected{kind, 0.0f});
        m_rejected[at].fraction = counts[i].RejectedFraction();
    }
}

// Multiplies freshly stacked colour channels by the first frame's as-shot white balance, in
// place of the stacked planes (which processing and the final images read), holding values at
// full scale (1.0).
void CImageStack::ApplyWhiteBalance(const SSnapshot& snapshot) {
    if (snapshot.whiteBalance != whiteBalanceCamera || snapshot.frames.IsEmpty()) return;
    IImageNode* first = snapshot.frames[0].record.node;
    if (!first) return;
    CImageStore& store = GetImageStore();
    for (const SStackChannel& channel : snapshot.channels) {
        const char* property = channel.kind == channelRed     ? "whiteBalanceRed"
                               : channel.kind == channelGreen ? "whiteBalanceGreen"
                               : channel.kind == channelBlue  ? "whiteBalanceBlue"
                                                              : nullptr;
        if (!property) continue;
        const float multiplier = first->GetPropertyFloat(property);
        // A frame without a white balance (0), or a neutral one, leaves the channel alone.
        if (!(multiplier > 0.0f && multiplier < 1000.0f) || multiplier == 1.0f) continue;
        const CString id = PlaneId(channel.name, "%s-Stacked");
        CImagePlaneFloat stacked;
        if (!store.LockPlane(id, stacked)) continue;
        CImagePlaneFloat balanced;
        try {
            balanced.Allocate(id, stacked.width, stacked.height);
        } catch (...) {
            store.UnlockPlane(stacked);
            throw;
        }
        balanced.scaleX = stacked.scaleX;
        balanced.scaleY = stacked.scaleY;
        const int64_t count = stacked.GetPixelCount();
        // White stays white: a channel lifted beyond full scale is held there.
        for (int64_t i = 0; i < count; ++i)
            balanced.pixels[i] = std::min(stacked.pixels[i] * multiplier, 1.0f);
        store.UnlockPlane(stacked);
        store.SaveToCache(balanced);
        store.UnlockPlane(balanced);
    }
}

bool CImageStack::RunProcessing(const SUpdateSignals& signals, SSnapshot& snapshot, bool& processed) {
    bool anyEnabled = false;
    const bool upToDate = m_chain.IsUpToDate(snapshot.pass.stackingStamp, anyEnabled);
    processed = anyEnabled;
    if (upToDate) {
        if (!anyEnabled) return true;
        bool allPresent = true;
        for (const SStackChannel& channel : snapshot.channels)
            if (!GetImageStore().HasBuffer(PlaneId(channel.name, "%s-Processed"), 4, snapshot.pass.canvasWidth,
                                           snapshot.pass.canvasHeight))
                allPresent = false;
        if (allPresent) return true;
    }
    SetProgress(FormatString("Processing %s", snapshot.name));
    SProcessJob job;
    job.stack = this;
    job.inputStamp = snapshot.pass.stackingStamp;
    for (const SStackChannel& channel : snapshot.channels) {
        SProcessChannel entry;
        entry.kind = channel.kind;
        entry.baseId = channel.name;
        entry.inputId = PlaneId(channel.name, "%s-Stacked");
        entry.outputId = PlaneId(channel.name, "%s-Processed");
        job.channels.Add(std::move(entry));
    }
    bool ran = false;
    m_chain.RunPass(signals, job, ran);
    processed = ran;
    snapshot.pass.processingStamp = NextUpdateStamp();
    return !signals.RestartRequested();
}

bool CImageStack::MakeFinalImages(const SUpdateSignals& signals, const SSnapshot& snapshot, bool processed) {
    CImageStore& store = GetImageStore();
    for (const SStackChannel& channel : snapshot.channels) {
        CImagePlaneFloat source;
        if (!store.LockPlane(PlaneId(channel.name, processed ? "%s-Processed" : "%s-Stacked"), source))
            return false;
        CImagePlaneFloat weights;
        if (!store.LockPlane(PlaneId(channel.name, "%s-Weight"), weights)) {
            store.UnlockPlane(source);
            return false;
        }
        try {
            // The source has the canvas size it was stacked on.
            CImagePlane16 final;
            final.Allocate(channel.name, source.width, source.height);
            FloatToWord(source, final);
            SaveStackResult(final);
            store.UnlockPlane(final);
        } catch (...) {
            store.UnlockPlane(weights);
            store.UnlockPlane(source);
            throw;
        }
        store.UnlockPlane(weights);
        store.UnlockPlane(source);
        if (signals.RestartRequested()) return false;
    }
    return true;
}

void CImageStack::FinishUpdate(const SSnapshot& snapshot) {
    CAutoLock lock(m_lock);
    const SStackPassState& before = snapshot.before;
    const SStackPassState& after = snapshot.pass;
    SStackPassState merged = after;
    merged.alignmentStamp = Merge(m_pass.alignmentStamp, before.alignmentStamp, after.alignmentStamp);
    merged.canvasStamp = Merge(m_pass.canvasStamp, before.canvasStamp, after.canvasStamp);
    merged.stackingStamp = Merge(m_pass.stackingStamp, before.stackingStamp, after.stackingStamp);
    merged.processingStamp = Merge(m_pass.processingStamp, before.processingStamp, after.processingStamp);
    m_pass = merged;
    // The canvas step's normalisation factors belong to the frame records it was computed for.
    for (const SStackFrame& frame : snapshot.frames) {
        const int index = FindFrame(frame.record.node);
        if (index >= 0 && m_frames[index].record.stamp == frame.record.stamp)
            m_frames[index].record.normalization = frame.record.normalization;
    }
    m_stamp = NextUpdateStamp();
}
