// CImageStack: the named properties of the stack and those it keeps for its children.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>

#include "stacking/ImageStack.h"

namespace {

// Property names are compared without regard to case throughout, so callers may spell them either
// way.
bool IsOneOf(const CString& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (name.EqualsNoCase(candidate)) return true;
    return false;
}

// Entry 1..4 of the level adjustments for a level property name, 0 for any other name.
int LevelEntry(const CString& name) {
    // Numbering from 1 lets callers use the result as a condition; SetPropertyFloat subtracts 1 to
    // index the entries.
    if (name.EqualsNoCase("stackLevelAdj")) return 1;
    if (name.EqualsNoCase("stackRedLevelAdj")) return 2;
    if (name.EqualsNoCase("stackGreenLevelAdj")) return 3;
    if (name.EqualsNoCase("stackBlueLevelAdj")) return 4;
    return 0;
}

// A frame's value of one of the child float properties, 0.0 for other names.
float FrameFloat(const SStackFrame& frame, const CString& name) {
    const SAlignFrameRecord& r = frame.record;
    // Levels and the histogram peak are answered before the aligned test because they do not
    // depend on the frame having been placed.
    if (const int entry = LevelEntry(name)) return frame.levels.Get(entry);
    if (name.EqualsNoCase("histogramPeak")) return r.histogramPeak;
    // The names below describe a placement, so a frame that is not aligned gives 0 instead of
    // numbers that mean nothing.
    if (!r.aligned) return 0.0f;
    if (name.EqualsNoCase("alignOffsetX")) return r.offsetX;
    if (name.EqualsNoCase("alignOffsetY")) return r.offsetY;
    if (name.EqualsNoCase("alignRotation")) {
        constexpr float kPi = std::numbers::pi_v<float>;
        float theta = r.rotation;
        // Angles above half a turn are shown as negative ones: 1.5 pi becomes -0.5 pi and is
        // returned as -90 degrees. Just one turn is subtracted, and values up to pi pass
        // unchanged.
        if (theta > kPi) theta -= 2.0f * kPi;
        return theta * 180.0f / kPi;
    }
    return 0.0f;
}

} // namespace

bool CImageStack::GetChildPropertyBool(IImageNode* child, const CString& name) {
    // Both names read the same include flag; they differ only in SetChildPropertyBool, where the
    // second can reach several frames.
    if (!IsOneOf(name, {"stackShow", "stackShowChannel"})) return false;
    CAutoLock lock(m_lock);
    const int index = FindFrame(child);
    return index >= 0 && m_frames[index].record.include;
}

CString CImageStack::FrameStatus(int index) const {
    const SAlignFrameRecord& r = m_frames[index].record;
    // The null test has to come first, since the calibration test calls into the node.
    if (!r.node || IsCalibrationGroupNode(r.node)) return CString();
    switch (r.alignStatus) {
    case alignAligned: {
        // The selection is worked out for the whole stack and this frame's entry picked, because
        // keepBest judges a frame against the others.
        const std::string reason = QualityReasons()[size_t(index)];
        return reason.empty() ? CString("aligned") : CString(("left out: " + reason).c_str());
    }
    case alignNoStars:
        // A colour stack made before its frames has no picture yet, rather than no stars.
        if (r.node->GetNodeType() == typeStack && r.node->GetChannelCount() == 0)
            return CString("not aligned: no frames");
        return CString("not aligned: ") + AlignStatusName(r.alignStatus);
    case alignNoMatch:
    case alignUnreadable:
        return CString("not aligned: ") + AlignStatusName(r.alignStatus);
    default:
        // Any status not listed above reads as pending.
        return CString(AlignStatusName(alignPending));
    }
}

CString CImageStack::GetChildPropertyString(IImageNode* child, const CString& name) {
    const bool failure = name.EqualsNoCase("frameFailure");
    if (!failure && !name.EqualsNoCase("alignmentStatus")) return CString();
    CAutoLock lock(m_lock);
    const int index = FindFrame(child);
    if (index < 0) return CString();
    // The index is valid only while the lock is held, and FrameStatus expects the caller to hold
    // it.
    return failure ? m_frames[index].record.failure : FrameStatus(index);
}

float CImageStack::GetChildPropertyFloat(IImageNode* child, const CString& name) {
    CString base, qualifier;
    // Only the base name chooses the value; the qualifier is split off and dropped.
    SplitPropertyName(name, base, qualifier);
    CAutoLock lock(m_lock);
    const int index = FindFrame(child);
    return index >= 0 ? FrameFloat(m_frames[index], base) : 0.0f;
}

bool CImageStack::GetPropertyBool(const CString& name) {
    {
        // The lock covers this block alone. The code after it asks the parent, which must not
        // happen while the stack holds its own lock.
        CAutoLock lock(m_lock);
        const int highlighted = FindHighlighted();
        // These two groups describe a single frame, so they appear only while one is highlighted;
        // newStackGroup below is the opposite case.
        if (IsOneOf(name, {"alignmentGroup", "stackLevelsGroup"})) return highlighted >= 0;
        if (IsOneOf(name, {"isAligningNode", "stackGroup"})) return true;
        if (name.EqualsNoCase("collapsed")) return m_collapsed;
        if (name.EqualsNoCase("hasAddImagesButton")) return m_hasAddImagesButton;
        if (name.EqualsNoCase("hasNewLuminanceButton")) return m_hasNewLuminanceButton;
        if (IsOneOf(name, {"hasNewOneShotColorButton", "hasNewRGBButton"})) return m_hasNewOneShotColorButton;
        if (name.EqualsNoCase("hasNewRedButton")) return m_hasNewRedButton;
        if (name.EqualsNoCase("hasNewGreenButton")) return m_hasNewGreenButton;
        if (name.EqualsNoCase("hasNewBlueButton")) return m_hasNewBlueButton;
        if (name.EqualsNoCase("isMosaic")) return m_isMosaic;
        if (name.EqualsNoCase("useDrizzle")) return m_useDrizzle;
        if (name.EqualsNoCase("useSynthFlatField")) return m_useSynthFlatField;
        // Colour adjustment needs at least two channel kinds; a luminance-only stack answers
        // false.
        if (name.EqualsNoCase("hdrCurvesColorAdj")) return m_channels.GetSize() > 1;
        if (name.EqualsNoCase("newStackGroup"))
            return highlighted < 0 &&
                   (m_hasAddImagesButton || m_hasNewLuminanceButton || m_hasNewOneShotColorButton ||
                    m_hasNewRedButton || m_hasNewGreenButton || m_hasNewBlueButton);
        // The highlighted frame's own channel count decides here, not the stack's. Calling the
        // child under the lock is allowed, as the parent's lock comes first.
        if (name.EqualsNoCase("stackHasRGBLevels"))
            return highlighted >= 0 && m_frames[highlighted].record.node->GetChannelCount() > 1;
    }
    bool value = false;
    if (IsOneOf(name, {"hdrCurvesProcess", "rlDeconvolutionProcess"})) {
        // A stack inside an aligning stack shows no processing groups of its own.
        if (m_parent && m_parent->GetPropertyBool("isAligningNode")) return false;
        // The chain returns whether it knows the name and hands the setting back separately, so
        // both must be true.
        return m_chain.GetPropertyBool(name, value) && value;
    }
    // A name the chain knows is settled here even when its value is false; only unknown names go
    // on to the base class.
    if (m_chain.GetPropertyBool(name, value)) return value;
    return IImageNode::GetPropertyBool(name);
}

int CImageStack::GetPropertyInt(const CString& name) {
    if (name.EqualsNoCase("filter")) {
        CAutoLock lock(m_lock);
        return m_filter;
    }
    if (name.EqualsNoCase("rejection")) {
        CAutoLock lock(m_lock);
        return m_rejection.method;
    }
    if (name.EqualsNoCase("whiteBalance")) {
        CAutoLock lock(m_lock);
        return m_whiteBalance;
    }
    return IImageNode::GetPropertyInt(name);
}

SPropertyRange CImageStack::GetPropertyRange(const CString& name) {
    if (!name.EqualsNoCase("temperature")) return IImageNode::GetPropertyRange(name);
    // The range starts inside out so that the first child replaces both ends. Children with -10 to
    // -8 and -12 to -9 give -12 to -8.
    SPropertyRange range{999.9f, -999.9f};
    bool found = false;
    CAutoLock lock(m_lock);
    for (SStackFrame& frame : m_frames) {
        if (!frame.record.include) continue;
        const SPropertyRange child = frame.record.node->GetPropertyRange("temperature");
        // -666 in either bound marks a child without a range, the same answer this method gives
        // when it finds none. Taken as a number it would drag the low end down to -666.
        if (child.low == -666.0f || child.high == -666.0f) continue;
        range.low = std::min(range.low, child.low);
        range.high = std::max(range.high, child.high);
        found = true;
    }
    // Without this test a stack with no usable child would return the inside-out starting values.
    return found ? range : SPropertyRange{-666.0f, -666.0f};
}

float CImageStack::GetPropertyFloat(const CString& name) {
    // These belong to the highlighted frame; without one the answer is 0 and the process chain is
    // not asked.
    if (LevelEntry(name) || IsOneOf(name, {"alignOffsetX", "alignOffsetY", "alignRotation"})) {
        CAutoLock lock(m_lock);
        const int highlighted = FindHighlighted();
        return highlighted >= 0 ? FrameFloat(m_frames[highlighted], name) : 0.0f;
    }
    if (IsOneOf(name, {"kappaLow", "kappaHigh", "kappa"})) {
        CAutoLock lock(m_lock);
        // "kappa" is the high kappa, the one that clips trails and cosmic rays.
        return name.EqualsNoCase("kappaLow") ? m_rejection.kappaLow : m_rejection.kappaHigh;
    }
    if (IsOneOf(name, {"maxFwhm", "keepBest"})) {
        CAutoLock lock(m_lock);
        return name.EqualsNoCase("maxFwhm") ? m_quality.maxFwhm : m_quality.keepBest;
    }
    float value = 0.0f;
    if (m_chain.GetPropertyFloat(name, value)) return value;
    return IImageNode::GetPropertyFloat(name);
}

CString CImageStack::GetPropertyString(const CString& name) {
    if (name.EqualsNoCase("nodeType")) return CString("Image Stack");
    // DescribeRejected takes the lock itself, so it is called before any lock is taken here.
    if (name.EqualsNoCase("rejectedDesc")) return DescribeRejected();
    if (name.EqualsNoCase("alignmentStatus")) {
        // With a frame highlighted, the Alignment group shows that frame's.
        CAutoLock lock(m_lock);
        const int highlighted = FindHighlighted();
        // Without a highlight the lock is released at the end of this block and the name ends up
        // with the base class.
        if (highlighted >= 0) return FrameStatus(highlighted);
    }
    if (name.EqualsNoCase("referenceFrame")) {
        CAutoLock lock(m_lock);
        return m_referenceFrame;
    }
    if (name.EqualsNoCase("cameraName")) {
        CString camera;
        CAutoLock lock(m_lock);
        for (SStackFrame& frame : m_frames) {
            if (!frame.record.include) continue;
            const CString child = frame.record.node->GetPropertyString("cameraName");
            // The first name found is the one to compare with; a later, different one ends the
            // search with "Various". Excluded frames have no say.
            if (camera.IsEmpty())
                camera = child;
            else if (!(child == camera))
                return CString("Various");
        }
        return camera.IsEmpty() ? CString("None") : camera;
    }
    return IImageNode::GetPropertyString(name);
}

CString CImageStack::DescribeRejected() {
    CAutoLock lock(m_lock);
    if (m_rejection.method == rejectionNone) return CString("None (mean)");
    // Indexed by channel kind. Entry 0 only fills the place below the first letter, and the range
    // test on the kind keeps other values from reading outside the table.
    static const char* const kKindLetters[] = {"", "L", "R", "G", "B"};
    CString text;
    for (const SStackChannel& channel : m_channels) {
        // A kind with no entry in m_rejected, such as one not stacked yet, is shown as 0.00 %.
        float fraction = 0.0f;
        for (const SChannelRejected& entry : m_rejected)
            if (entry.kind == channel.kind) fraction = entry.fraction;
        char part[48];
        const char* letter = channel.kind >= 1 && channel.kind <= 4 ? kKindLetters[channel.kind] : "?";
        // A fraction of 0.0041 for kind 1 gives "L 0.41 %"; each later channel is put after a
        // comma.
        std::snprintf(part, sizeof part, "%s%s %.2f %%", text.IsEmpty() ? "" : ", ", letter, 100.0 * fraction);
        text += part;
    }
    // With no channels to list, the name of the rejection method is shown instead.
    return text.IsEmpty() ? CString(RejectionMethodName(m_rejection.method)) : text;
}

void CImageStack::SetChildPropertyBool(IImageNode* child, const CString& name, bool value) {
    const bool show = name.EqualsNoCase("stackShow");
    if (!show && !name.EqualsNoCase("stackShowChannel")) return;
    CAutoLock lock(m_lock);
    const int index = FindFrame(child);
    if (index < 0) return;
    auto setInclude = [&](int i) {
        m_frames[i].record.include = value;
        // The highlight is dropped from a frame whenever its flag is set, whether it is being
        // included or left out.
        if (m_highlighted != 0 && m_frames[i].record.node->GetId() == m_highlighted) m_highlighted = 0;
    };
    // A child with several channels, or none, has no single colour to match, so the channel-wide
    // name then acts on that child alone.
    if (show || child->GetChannelCount() != 1) {
        setInclude(index);
    } else {
        // Every single-channel child of the same colour (before the filter applies).
        SChannelInfo info;
        child->GetChannelInfo(0, info);
        // The loop meets the child itself too, so it needs no call of its own. Frames with several
        // channels are passed over even if they contain this colour.
        for (int i = 0; i < m_frames.GetSize(); ++i) {
            IImageNode* node = m_frames[i].record.node;
            if (node->GetChannelCount() != 1) continue;
            SChannelInfo other;
            node->GetChannelInfo(0, other);
            if (other.kind == info.kind) setInclude(i);
        }
    }
    // A zero stamp is never newer than the canvas stamp, so NeedsUpdate asks for a new stacking
    // while alignment and canvas stay. If a pass is running, FinishUpdate sees that the stamp
    // changed and keeps the zero.
    m_pass.stackingStamp = 0;
}

void CImageStack::SetPropertyBool(const CString& name, bool value) {
    {
        CAutoLock lock(m_lock);
        bool* flag = nullptr;
        if (name.EqualsNoCase("collapsed"))
            flag = &m_collapsed;
        else if (name.EqualsNoCase("hasAddImagesButton"))
            flag = &m_hasAddImagesButton;
        else if (name.EqualsNoCase("hasNewLuminanceButton"))
            flag = &m_hasNewLuminanceButton;
        else if (name.EqualsNoCase("hasNewRedButton"))
            flag = &m_hasNewRedButton;
        else if (name.EqualsNoCase("hasNewGreenButton"))
            flag = &m_hasNewGreenButton;
        else if (name.EqualsNoCase("hasNewBlueButton"))
            flag = &m_hasNewBlueButton;
        else if (name.EqualsNoCase("hasNewOneShotColorButton"))
            flag = &m_hasNewOneShotColorButton;
        else if (name.EqualsNoCase("isMosaic"))
            flag = &m_isMosaic;
        // The flags picked above are only stored: no stamp is reset and no change is announced.
        if (flag) {
            *flag = value;
            return;
        }
    }
    if (name.EqualsNoCase("useDrizzle") || name.EqualsNoCase("useSynthFlatField")) {
        {
            CAutoLock lock(m_lock);
            if (name.EqualsNoCase("useDrizzle")) {
                m_useDrizzle = value;
                // Drizzle fixes the resolution at 2, and switching it off puts it back to 1,
                // whatever it was before.
                m_resolution = value ? 2.0f : 1.0f;
            } else {
                m_useSynthFlatField = value;
            }
            // Both settings go back to the canvas step: with a zero stamp the alignment counts as
            // newer, so canvas and stacking are made again while the frames keep their stars and
            // places.
            m_pass.canvasStamp = 0;
        }
        // The inner block has ended by now, so the lock is free before the change is passed on.
        NotifyChanged(nullptr);
        return;
    }
    // The chain returns true only for names it takes, and only then is a change announced.
    if (m_chain.SetPropertyBool(name, value)) {
        NotifyChanged(nullptr);
        return;
    }
    IImageNode::SetPropertyBool(name, value);
}

void CImageStack::SetPropertyInt(const CString& name, int value) {
    if (name.EqualsNoCase("rejection")) {
        // An unknown method is ignored; a changed one restacks from the current alignment.
        if (value < 0 || value >= kRejectionMethodCount) return;
        {
            CAutoLock lock(m_lock);
            // Setting the current method again must not reset the stamp, or it would cost a full
            // restacking for the same image.
            if (m_rejection.method == value) return;
            m_rejection.method = value;
            m_pass.stackingStamp = 0;
        }
        NotifyChanged(nullptr);
        return;
    }
    if (name.EqualsNoCase("whiteBalance")) {
        // The balance is applied to the stacked channels, so a change stacks them again.
        if (value != whiteBalanceNone && value != whiteBalanceCamera) return;
        {
            CAutoLock lock(m_lock);
            if (m_whiteBalance == value) return;
            m_whiteBalance = value;
            m_pass.stackingStamp = 0;
        }
        NotifyChanged(nullptr);
        return;
    }
    // Other integer names are ignored here and are not handed to the base class, unlike in
    // GetPropertyInt.
    if (!name.EqualsNoCase("filter")) return;
    {
        CAutoLock lock(m_lock);
        m_filter = value;
        // The filter goes back to the very first step by resetting the frame records, where
        // rejection and white balance reset only the stacking stamp.
        ResetFrameAnalysis();
    }
    NotifyChanged(nullptr);
}

void CImageStack::SetPropertyFloat(const CString& name, float value) {
    if (IsOneOf(name, {"maxFwhm", "keepBest"})) {
        // maxFwhm 0 and keepBest 100 select nothing; values outside their ranges are ignored. A
        // change restacks from the current alignment.
        const bool fwhm = name.EqualsNoCase("maxFwhm");
        // The finite test is needed because every comparison with NaN is false, so NaN would pass
        // the range tests. 0 is accepted for maxFwhm but refused for keepBest.
        if (!std::isfinite(value) || (fwhm ? value < 0.0f : (value <= 0.0f || value > 100.0f))) return;
        {
            CAutoLock lock(m_lock);
            float& setting = fwhm ? m_quality.maxFwhm : m_quality.keepBest;
            if (setting == value) return;
            setting = value;
            m_pass.stackingStamp = 0;
        }
        NotifyChanged(nullptr);
        return;
    }
    if (IsOneOf(name, {"kappaLow", "kappaHigh", "kappa"})) {
        if (!IsUsableKappa(value)) return;
        {
            CAutoLock lock(m_lock);
            // "kappa" sets both.
            const bool low = !name.EqualsNoCase("kappaHigh"), high = !name.EqualsNoCase("kappaLow");
            // Returns only if every kappa being set has the value already; one that is not being
            // set counts as equal. Setting "kappa" to 3 with low 3 and high 2.5 goes on, while
            // "kappaLow" to 3 stops here.
            if ((!low || m_rejection.kappaLow == value) && (!high || m_rejection.kappaHigh == value)) return;
            if (low) m_rejection.kappaLow = value;
            if (high) m_rejection.kappaHigh = value;
            m_pass.stackingStamp = 0;
        }
        NotifyChanged(nullptr);
        return;
    }
    if (const int entry = LevelEntry(name)) {
        // Remembers that a frame took the value, so that the notification can wait until the lock
        // is released. Without a highlight it stays false and the name goes on to the chain and
        // the base class.
        bool set = false;
        {
            CAutoLock lock(m_lock);
            const int highlighted = FindHighlighted();
            if (highlighted >= 0) {
                // Entries count from 0 while LevelEntry counts from 1: "stackRedLevelAdj" is 2 and
                // lands in entries[1].
                SLevelAdjustment& level = m_frames[highlighted].levels.entries[entry - 1];
                level.isSet = true;
                level.value = value;
                m_pass.stackingStamp = 0;
                set = true;
            }
        }
        if (set) {
            NotifyChanged(nullptr);
            return;
        }
    }
    if (m_chain.SetPropertyFloat(name, value)) {
        NotifyChanged(nullptr);
        return;
    }
    IImageNode::SetPropertyFloat(name, value);
}

void CImageStack::SetPropertyString(const CString& name, const CString& value) {
    if (name.EqualsNoCase("referenceFrame")) {
        // Another reference places every frame anew.
        {
            CAutoLock lock(m_lock);
            // Leaving early for an unchanged reference spares the analysis of all frames.
            if (m_referenceFrame == value) return;
            m_referenceFrame = value;
            ResetFrameAnalysis();
        }
        NotifyChanged(nullptr);
        return;
    }
    if (!name.EqualsNoCase("name")) return;
    CAutoLock lock(m_lock);
    // The image planes are named after the cache key and not after this name, so renaming resets
    // no stamp.
    m_name = value;
}
