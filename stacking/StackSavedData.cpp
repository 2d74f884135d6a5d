// CImageStack: the stack's saved data in the workspace file, and the rules that read every
// older file version back to the oldest layout, filling what an old file lacks with values that
// make the next update recompute.
#include <cmath>
#include <memory>
#include <mutex>

#include "base/ByteStream.h"
#include "stacking/ImageStack.h"
#include "workspace/WorkspaceIO.h"

namespace {

// File versions that changed the stack's data.
constexpr uint32_t kReservedWordsAfter = 34; // reserved words 1 and 2 from 35 on
constexpr uint32_t kFrameRecordVersion = 40; // full frame records, pass state, no legacy block
constexpr uint32_t kProcessChainVersion = 41;
constexpr uint32_t kProcessingStampVersion = 43;
constexpr uint32_t kLevelsVersion = 44; // level adjustments stored (44 itself resets them)
constexpr uint32_t kColourButtonsVersion = 48;
constexpr uint32_t kAnalysisVersion = 50; // 25 % level; earlier analyses are redone
constexpr uint32_t kSharpenVersion = 52;
constexpr uint32_t kRejectionVersion = 55; // rejection method, kappas, rejected fractions
constexpr uint32_t kQualityVersion = 55;   // alignment status, quality figures and selection
constexpr uint32_t kCalibrationVersion = 55; // the calibration tag of the frame analysis
constexpr uint32_t kWhiteBalanceVersion = 55; // "whiteBalance" of colour stacks
constexpr uint32_t kFrameFailureVersion = 55; // why frames that could not be read were left out
constexpr uint32_t kLiveAlignmentVersion = 55; // star fluxes, and whether frames went in order

// Stack flags word: bit n for each flag.
enum StackFlagBits {
    flagCollapsed = 1 << 1,
    flagAddImages = 1 << 2,
    flagNewLuminance = 1 << 3,
    flagNewOneShotColor = 1 << 4,
    flagMosaic = 1 << 5,
    flagNewRed = 1 << 6,
    flagNewGreen = 1 << 7,
    flagNewBlue = 1 << 8,
    flagDrizzle = 1 << 9,
    flagSynthFlatField = 1 << 10,
};

enum FrameFlagBits {
    frameAligned = 1 << 0,
    frameExcluded = 1 << 1,
};

void Skip(IByteStream& stream, int64_t bytes) {
    uint8_t buffer[64];
    while (bytes > 0) {
        const int64_t part = bytes < int64_t(sizeof(buffer)) ? bytes : int64_t(sizeof(buffer));
        ReadExact(stream, buffer, part);
        bytes -= part;
    }
}

void SetAllLevels(SLevelAdjustments& levels) {
    for (SLevelAdjustment& entry : levels.entries) {
        entry.isSet = true;
        entry.value = 0.0f;
    }
}

void ReadLevels(CWorkspaceIO& io, SLevelAdjustments& levels) {
    for (SLevelAdjustment& entry : levels.entries) {
        entry.isSet = false;
        entry.value = 0.0f;
    }
    const int32_t count = io.ReadCount(8);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = ReadInt32(io.Stream());
        const float value = ReadFloat(io.Stream());
        if (number < 1 || number > 4) continue;
        levels.entries[number - 1].isSet = true;
        levels.entries[number - 1].value = value;
    }
}

void WriteLevels(IByteStream& stream, const SLevelAdjustments& levels) {
    int32_t count = 0;
    for (const SLevelAdjustment& entry : levels.entries)
        if (entry.isSet) ++count;
    WriteInt32(stream, count);
    for (int i = 0; i < 4; ++i)
        if (levels.entries[i].isSet) {
            WriteInt32(stream, i + 1);
            WriteFloat(stream, levels.entries[i].value);
        }
}

// The block of files before version 40 that later versions dropped: read and discarded except
// for its flags word, which is returned.
int32_t ReadLegacyBlock(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    const uint32_t version = io.GetFileVersion();
    const int32_t entries = io.ReadCount(4 * 4 + 4 + 8 + 8 + 5 * 4 + 4);
    for (int32_t i = 0; i < entries; ++i) {
        Skip(stream, 4 * 4);
        ReadString(stream);
        Skip(stream, 8);
        if (version < 38) Skip(stream, 8);
        Skip(stream, 8 + 5 * 4);
        const int32_t records = io.ReadCount(12);
        Skip(stream, int64_t(records) * 12);
    }
    const int32_t lists = io.ReadCount(4 * 4);
    for (int32_t i = 0; i < lists; ++i) {
        ReadInt32(stream);
        ReadString(stream);
        ReadInt32(stream);
        const int32_t values = io.ReadCount(4);
        Skip(stream, int64_t(values) * 4);
    }
    const int32_t flags = ReadInt32(stream);
    Skip(stream, 4 * 2 + 8 + 4);
    return flags & (flagCollapsed | flagAddImages | flagNewLuminance | flagNewOneShotColor | flagMosaic);
}

} // namespace

void CImageStack::SaveData(CWorkspaceIO& io) {
    CAutoLock lock(m_lock);
    IByteStream& stream = io.Stream();
    WriteString(stream, m_name);
    WriteString(stream, m_cacheKey);
    WriteInt32(stream, m_filter);
    WriteFloat(stream, m_resolution);
    WriteFloat(stream, m_reservedFactor);
    WriteInt32(stream, m_reserved1);
    WriteInt32(stream, m_reserved2);

    WriteInt32(stream, m_frames.GetSize());
    for (SStackFrame& frame : m_frames) {
        const SAlignFrameRecord& r = frame.record;
        r.node->SaveNode(io);
        WriteInt32(stream, r.stamp);
        WriteInt32(stream, r.width);
        WriteInt32(stream, r.height);
        for (float value : {r.scaleX, r.scaleY, r.centerX, r.centerY, r.offsetX, r.offsetY, r.rotation,
                            r.histogramPeak, r.level25, r.normalization})
            WriteFloat(stream, value);
        WriteInt32(stream, (r.aligned ? frameAligned : 0) | (r.include ? 0 : frameExcluded));
        WriteInt32(stream, r.stars.GetSize());
        for (const SStar& star : r.stars) {
            WriteFloat(stream, star.x);
            WriteFloat(stream, star.y);
            WriteFloat(stream, star.weight);
        }
        WriteLevels(stream, frame.levels);
        WriteInt32(stream, r.alignStatus);
        for (float value : {r.fwhm, r.roundness, r.background, r.noise})
            WriteFloat(stream, value);
        WriteInt32(stream, int32_t(r.starFlux.size()));
        for (float flux : r.starFlux)
            WriteFloat(stream, flux);
    }

    WriteInt32(stream, m_channels.GetSize());
    for (const SStackChannel& channel : m_channels) {
        WriteString(stream, channel.name);
        WriteInt32(stream, channel.kind);
        WriteInt32(stream, channel.exposure);
        WriteInt32(stream, channel.extra);
        WriteInt32(stream, 0);
        WriteInt32(stream, channel.frames.GetSize());
        for (int32_t index : channel.frames)
            WriteInt32(stream, index);
    }

    m_chain.SaveData(io);

    int32_t flags = 0;
    if (m_collapsed) flags |= flagCollapsed;
    if (m_hasAddImagesButton) flags |= flagAddImages;
    if (m_hasNewLuminanceButton) flags |= flagNewLuminance;
    if (m_hasNewOneShotColorButton) flags |= flagNewOneShotColor;
    if (m_isMosaic) flags |= flagMosaic;
    if (m_hasNewRedButton) flags |= flagNewRed;
    if (m_hasNewGreenButton) flags |= flagNewGreen;
    if (m_hasNewBlueButton) flags |= flagNewBlue;
    if (m_useDrizzle) flags |= flagDrizzle;
    if (m_useSynthFlatField) flags |= flagSynthFlatField;
    WriteInt32(stream, flags);
    WriteInt32(stream, m_pass.canvasWidth);
    WriteInt32(stream, m_pass.canvasHeight);
    WriteFloat(stream, m_pass.canvasOriginX);
    WriteFloat(stream, m_pass.canvasOriginY);
    WriteFloat(stream, m_pass.referenceBackground);
    WriteInt32(stream, m_pass.alignmentStamp);
    WriteInt32(stream, m_pass.canvasStamp);
    WriteInt32(stream, m_pass.stackingStamp);
    WriteInt32(stream, m_pass.processingStamp);
    WriteFloat(stream, m_pass.lowestFrameLevel);

    WriteInt32(stream, m_rejection.method);
    WriteFloat(stream, m_rejection.kappaLow);
    WriteFloat(stream, m_rejection.kappaHigh);
    WriteInt32(stream, m_rejected.GetSize());
    for (const SChannelRejected& entry : m_rejected) {
        WriteInt32(stream, entry.kind);
        WriteFloat(stream, entry.fraction);
    }
    WriteFloat(stream, m_quality.maxFwhm);
    WriteFloat(stream, m_quality.keepBest);
    WriteString(stream, m_referenceFrame);
    WriteString(stream, m_calibrationTag);
    WriteInt32(stream, m_whiteBalance);
    // The reasons of the frames that could not be read: a count, then frame index and text.
    int32_t failures = 0;
    for (const SStackFrame& frame : m_frames)
        if (!frame.record.failure.IsEmpty()) ++failures;
    WriteInt32(stream, failures);
    for (int i = 0; i < m_frames.GetSize(); ++i)
        if (!m_frames[i].record.failure.IsEmpty()) {
            WriteInt32(stream, i);
            WriteString(stream, m_frames[i].record.failure);
        }
    WriteInt32(stream, m_alignedInOrder ? 1 : 0);
}

void CImageStack::LoadData(CWorkspaceIO& io) {
    std::unique_lock<CCriticalSection> lock(m_lock);
    IByteStream& stream = io.Stream();
    const uint32_t v = io.GetFileVersion();

    m_name = ReadString(stream);
    m_cacheKey = ReadString(stream);
    m_filter = ReadInt32(stream);
    m_resolution = ReadFloat(stream);
    m_reservedFactor = ReadFloat(stream);
    if (v < kFrameRecordVersion) Skip(stream, 4 * 4);
    if (v > kReservedWordsAfter) {
        m_reserved1 = ReadInt32(stream);
        m_reserved2 = ReadInt32(stream);
    }

    // Each child is owned by its record as soon as it is read, so a failure further on frees it
    // with the half-read stack.
    const int32_t frameCount = io.ReadCount(io.GetMinEnvelopeBytes() + 4);
    for (int32_t f = 0; f < frameCount; ++f) {
        // A child is read without this stack's lock, so nested stacks do not hold one lock per
        // level; no other thread uses a stack that is being read.
        lock.unlock();
        std::unique_ptr<IImageNode> child(CreateNodeFromStream(io));
        lock.lock();
        SStackFrame frame;
        frame.record.node = child.get();
        m_frames.Add(frame);
        child.release()->SetParent(this);
        SAlignFrameRecord& r = m_frames[m_frames.GetSize() - 1].record;
        SLevelAdjustments& levels = m_frames[m_frames.GetSize() - 1].levels;
        if (v < kFrameRecordVersion) {
            ReadInt32(stream);
            r.stamp = 0;
            r.aligned = false;
            r.include = true;
        } else {
            r.stamp = ReadSavedStamp(stream);
            r.width = ReadInt32(stream);
            r.height = ReadInt32(stream);
            r.scaleX = ReadFloat(stream);
            r.scaleY = ReadFloat(stream);
            r.centerX = ReadFloat(stream);
            r.centerY = ReadFloat(stream);
            r.offsetX = ReadFloat(stream);
            r.offsetY = ReadFloat(stream);
            r.rotation = ReadFloat(stream);
            r.histogramPeak = ReadFloat(stream);
            r.level25 = v >= kAnalysisVersion ? ReadFloat(stream) : 0.0f;
            r.normalization = ReadFloat(stream);
            const int32_t flags = ReadInt32(stream);
            r.aligned = (flags & frameAligned) != 0;
            r.include = (flags & frameExcluded) == 0;
            const int32_t starCount = io.ReadCount(12);
            r.stars.Reserve(starCount);
            for (int32_t s = 0; s < starCount; ++s) {
                const float x = ReadFloat(stream);
                const float y = ReadFloat(stream);
                const float weight = ReadFloat(stream);
                r.stars.Add(x, y, weight);
            }
        }
        if (v < kLevelsVersion) {
            SetAllLevels(levels);
        } else {
            ReadLevels(io, levels);
            if (v == kLevelsVersion) SetAllLevels(levels);
        }
        if (v >= kQualityVersion) {
            const int32_t status = ReadInt32(stream);
            r.alignStatus = status >= alignPending && status <= alignUnreadable ? status : alignPending;
            r.fwhm = ReadFloat(stream);
            r.roundness = ReadFloat(stream);
            r.background = ReadFloat(stream);
            r.noise = ReadFloat(stream);
        } else {
            r.alignStatus = r.aligned ? alignAligned : alignPending;
            // Older analyses cleared the include flag of a frame without stars; such a frame is
            // now left out by its status instead, and rejoins once it has stars.
            if (!r.include && r.stars.IsEmpty() && r.stamp != 0) r.include = true;
        }
        if (v >= kLiveAlignmentVersion) {
            const int32_t fluxCount = io.ReadCount(4);
            r.starFlux.resize(size_t(fluxCount));
            for (float& flux : r.starFlux)
                flux = ReadFloat(stream);
            // Fluxes belong to the stars one by one; any other count is of no use.
            if (r.starFlux.size() != size_t(r.stars.GetSize())) r.starFlux.clear();
        }
        if (r.aligned != (r.alignStatus == alignAligned))
            r.alignStatus = r.aligned ? alignAligned : alignPending;
        if (v < kAnalysisVersion) {
            r.stamp = 0;
            r.aligned = false;
            r.alignStatus = alignPending;
        }
        // Sizes from a damaged file must not reach the stacking kernels.
        if (r.width < 0 || r.height < 0) {
            r.width = r.height = 0;
            r.stamp = 0;
            r.aligned = false;
            r.alignStatus = alignPending;
        }
    }

    const int32_t channelCount = io.ReadCount(v < kFrameRecordVersion ? 16 : 24);
    for (int32_t c = 0; c < channelCount; ++c) {
        SStackChannel channel;
        channel.name = ReadString(stream);
        channel.kind = ReadInt32(stream);
        channel.exposure = ReadInt32(stream);
        channel.extra = ReadInt32(stream);
        if (v >= kFrameRecordVersion) {
            ReadInt32(stream);
            const int32_t count = io.ReadCount(4);
            for (int32_t k = 0; k < count; ++k) {
                const int32_t index = ReadInt32(stream);
                // Indices of frames the file does not hold are dropped.
                if (index >= 0 && index < frameCount && channel.frames.Find(index) < 0)
                    channel.frames.Add(index);
            }
        }
        m_channels.Add(std::move(channel));
    }
    if (v < kFrameRecordVersion) RebuildChannelFrames();

    if (v < kProcessChainVersion)
        m_chain.AddProcess(processHDRCurves);
    else
        m_chain.LoadData(io);
    if (v < kSharpenVersion) m_chain.AddProcess(processRLDeconvolution);

    int32_t flags = 0;
    m_pass = SStackPassState();
    if (v >= kFrameRecordVersion) {
        flags = ReadInt32(stream);
        m_pass.canvasWidth = ReadInt32(stream);
        m_pass.canvasHeight = ReadInt32(stream);
        m_pass.canvasOriginX = ReadFloat(stream);
        m_pass.canvasOriginY = ReadFloat(stream);
        m_pass.referenceBackground = ReadFloat(stream);
        m_pass.alignmentStamp = ReadSavedStamp(stream);
        m_pass.canvasStamp = ReadSavedStamp(stream);
        m_pass.stackingStamp = ReadSavedStamp(stream);
        m_pass.processingStamp = v >= kProcessingStampVersion ? ReadSavedStamp(stream) : 0;
        if (v > 49) m_pass.lowestFrameLevel = ReadFloat(stream);
        if (m_pass.canvasWidth < 0 || m_pass.canvasHeight < 0) {
            m_pass.canvasWidth = m_pass.canvasHeight = 0;
            m_pass.canvasStamp = 0;
        }
    } else {
        flags = ReadLegacyBlock(io);
    }
    m_collapsed = (flags & flagCollapsed) != 0;
    m_hasAddImagesButton = (flags & flagAddImages) != 0;
    m_hasNewLuminanceButton = (flags & flagNewLuminance) != 0;
    m_hasNewOneShotColorButton = (flags & flagNewOneShotColor) != 0;
    m_isMosaic = (flags & flagMosaic) != 0;
    m_hasNewRedButton = (flags & flagNewRed) != 0;
    m_hasNewGreenButton = (flags & flagNewGreen) != 0;
    m_hasNewBlueButton = (flags & flagNewBlue) != 0;
    m_useDrizzle = (flags & flagDrizzle) != 0;
    m_useSynthFlatField = (flags & flagSynthFlatField) != 0;

    if (v < kColourButtonsVersion) {
        if (m_hasNewLuminanceButton && m_filter >= channelRed && m_filter <= channelBlue) {
            m_hasNewLuminanceButton = false;
            if (m_filter == channelRed) m_hasNewRedButton = true;
            if (m_filter == channelGreen) m_hasNewGreenButton = true;
            if (m_filter == channelBlue) m_hasNewBlueButton = true;
        }
        if (!m_hasAddImagesButton && !m_hasNewLuminanceButton)
            m_hasNewRedButton = m_hasNewGreenButton = m_hasNewBlueButton = true;
    }

    // Older files stack with the plain mean; damaged settings fall back to the defaults.
    m_rejection = SRejectionSettings();
    m_rejected.RemoveAll();
    if (v >= kRejectionVersion) {
        const int32_t method = ReadInt32(stream);
        const float kappaLow = ReadFloat(stream);
        const float kappaHigh = ReadFloat(stream);
        if (method >= 0 && method < kRejectionMethodCount) m_rejection.method = method;
        if (IsUsableKappa(kappaLow)) m_rejection.kappaLow = kappaLow;
        if (IsUsableKappa(kappaHigh)) m_rejection.kappaHigh = kappaHigh;
        const int32_t count = io.ReadCount(8);
        for (int32_t i = 0; i < count; ++i) {
            SChannelRejected entry;
            entry.kind = ReadInt32(stream);
            entry.fraction = ReadFloat(stream);
            if (!(entry.fraction >= 0.0f && entry.fraction <= 1.0f)) entry.fraction = 0.0f;
            m_rejected.Add(entry);
        }
    }
    if (v >= kQualityVersion) {
        m_quality.maxFwhm = ReadFloat(stream);
        m_quality.keepBest = ReadFloat(stream);
        m_referenceFrame = ReadString(stream);
        // Values no stack writes (damage) mean no selection.
        if (!(m_quality.maxFwhm > 0.0f && m_quality.maxFwhm < 1e6f)) m_quality.maxFwhm = 0.0f;
        if (!(m_quality.keepBest > 0.0f && m_quality.keepBest <= 100.0f)) m_quality.keepBest = 100.0f;
    }
    // Older files were analysed without calibration.
    m_calibrationTag = v >= kCalibrationVersion ? ReadString(stream) : CString();
    // Older files leave the stacked colours as the sensor saw them; an unknown value too.
    m_whiteBalance = whiteBalanceNone;
    if (v >= kWhiteBalanceVersion) {
        const int32_t balance = ReadInt32(stream);
        if (balance == whiteBalanceCamera) m_whiteBalance = balance;
    }
    if (v >= kFrameFailureVersion) {
        const int32_t failures = io.ReadCount(8);
        for (int32_t i = 0; i < failures; ++i) {
            const int32_t index = ReadInt32(stream);
            const CString failure = ReadString(stream);
            // A reason belongs only to an unreadable frame the file holds.
            if (index >= 0 && index < m_frames.GetSize() &&
                m_frames[index].record.alignStatus == alignUnreadable)
                m_frames[index].record.failure = failure;
        }
    }
    // An unreadable frame without its reason (damage) is analysed again.
    for (SStackFrame& frame : m_frames)
        if (frame.record.alignStatus == alignUnreadable && frame.record.failure.IsEmpty()) {
            frame.record.stamp = 0;
            frame.record.alignStatus = alignPending;
        }
    // Older files were placed by a pass in any order: the next pass is a full one.
    m_alignedInOrder = v >= kLiveAlignmentVersion && ReadInt32(stream) == 1;

    m_emptyStamped = m_frames.IsEmpty() && m_stamp != 0;

    // A resolution factor that no stack writes (damage) would size an absurd canvas; the flag
    // it belongs to decides instead.
    if (!std::isfinite(m_resolution) || m_resolution < 1.0f || m_resolution > 2.0f)
        m_resolution = m_useDrizzle ? 2.0f : 1.0f;
}
