/*
 * Turns a stack's alignment records into plain figures and puts a frame's standing into words.
 * Both readers go through ReadFigures, which takes the frames, the left-out reasons and the
 * highlighted frame from the stack and lets FiguresOf fill one entry per frame. The word functions
 * work on such an entry alone and need no stack.
 */
#include "app/FrameFigures.h"

#include "stacking/ImageStack.h"

namespace {

SFrameFigures FiguresOf(CImageStack& stack, const SAlignFrameRecord& r, const std::string& leftOut,
                        NodeId highlighted) {
    SFrameFigures f;
    f.node = r.node;
    f.id = r.node->GetId();
    f.name = r.node->GetName();
    f.alignStatus = r.alignStatus;
    f.reason = CString(leftOut.c_str());
    // The first match wins, so the order matters: a frame the user excluded reads as excluded even
    // if it did not align either. Its alignStatus is kept beside the state so that
    // DescribeFrameState can still tell both.
    if (r.alignStatus == alignPending)
        f.state = frameStatePending;
    else if (!r.include)
        f.state = frameStateExcluded;
    else if (r.alignStatus == alignNoStars)
        f.state = frameStateNoStars;
    else if (r.alignStatus == alignNoMatch || !r.aligned)
        f.state = frameStateNoMatch;
    else if (!leftOut.empty())
        f.state = frameStateLeftOut;
    else
        f.state = frameStateIncluded;
    f.aligned = r.aligned && r.alignStatus == alignAligned;
    f.analysed = r.stamp != 0;
    // Figures that are all zero count as not measured, even when the record carries an analysis
    // stamp.
    f.measured = f.analysed && (r.background != 0.0f || r.noise != 0.0f || r.fwhm != 0.0f);
    f.stars = r.stars.GetSize();
    f.fwhm = r.fwhm;
    f.roundness = r.roundness;
    f.background = r.background;
    f.noise = r.noise;
    // The stack's own reading of the alignment (rotation in degrees, 0 while not aligned).
    f.offsetX = stack.GetChildPropertyFloat(r.node, "alignOffsetX");
    f.offsetY = stack.GetChildPropertyFloat(r.node, "alignOffsetY");
    f.rotation = stack.GetChildPropertyFloat(r.node, "alignRotation");
    // Id 0 stands for no highlighted frame, so it must not match.
    f.highlighted = highlighted != 0 && r.node->GetId() == highlighted;
    return f;
}

// Every frame of the stack, or only `only` when it is given.
std::vector<SFrameFigures> ReadFigures(CImageStack& stack, IImageNode* only) {
    const TArray<SStackFrame> frames = stack.GetFrames();
    const std::vector<std::string> leftOut = stack.GetLeftOutReasons();
    const NodeId highlighted = stack.GetHighlightedFrame();
    std::vector<SFrameFigures> figures;
    for (int i = 0; i < frames.GetSize(); ++i) {
        const SAlignFrameRecord& r = frames[i].record;
        // Skipped records still advance i, which keeps the reasons matched to their frames.
        if (!r.node || IsCalibrationGroupNode(r.node) || (only && r.node != only)) continue;
        // The reasons come from a separate call and may be fewer than the frames; a frame without
        // an entry gets an empty reason, which reads as not left out.
        const std::string reason = size_t(i) < leftOut.size() ? leftOut[size_t(i)] : std::string();
        figures.push_back(FiguresOf(stack, r, reason, highlighted));
    }
    return figures;
}

} // namespace

std::vector<SFrameFigures> ReadStackFrameFigures(IImageNode& node) {
    CImageStack* stack = dynamic_cast<CImageStack*>(&node);
    return stack ? ReadFigures(*stack, nullptr) : std::vector<SFrameFigures>();
}

// When it returns false, `figures` is left as it was. A frame without a parent ends at the first
// test, since a cast of null gives null.
bool ReadFrameFigures(IImageNode& frame, SFrameFigures& figures) {
    CImageStack* stack = dynamic_cast<CImageStack*>(frame.GetParent());
    if (!stack) return false;
    const std::vector<SFrameFigures> found = ReadFigures(*stack, &frame);
    if (found.empty()) return false;
    figures = found.front();
    return true;
}

CString FrameStateWord(const SFrameFigures& figures) {
    switch (figures.state) {
    case frameStateExcluded:
        return CString("excluded");
    case frameStateNoStars:
        return CString("no stars");
    case frameStateNoMatch:
        return CString("no match");
    case frameStateLeftOut:
        return CString("left out");
    case frameStateIncluded:
        return CString("included");
    // Covers the pending state and any value outside the enum.
    default:
        return CString("pending");
    }
}

// Joins two parts: how the alignment went, then what became of the frame. A frame with no match
// that the user also excluded gives "not aligned: no match, excluded".
CString DescribeFrameState(const SFrameFigures& figures) {
    if (figures.state == frameStatePending) return CString("pending");
    CString text;
    // Pending has returned above, so any remaining status other than alignAligned is worded as no
    // match.
    if (figures.alignStatus == alignNoStars)
        text = "not aligned: no stars";
    else if (figures.alignStatus == alignNoMatch || figures.alignStatus != alignAligned)
        text = "not aligned: no match";
    else
        text = "aligned";
    // The two states for failed alignment add nothing here, because the first part already names
    // the cause.
    if (figures.state == frameStateExcluded)
        text += ", excluded";
    else if (figures.state == frameStateLeftOut)
        text += CString(", left out: ") + figures.reason;
    else if (figures.state == frameStateIncluded)
        text += ", included";
    return text;
}
