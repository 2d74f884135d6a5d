/*
 * Describes a stack in two forms: as details added to a JSON object the caller has begun, and as
 * one line of text about the alignment. AddStackDetails copies settings, channels, processes, pass
 * state, frames and calibration out of the stack, with the helpers above it building the nested
 * objects. DescribeAlignment walks the same frame records and quality reasons, but counts and
 * names frames instead of listing their values. Both leave out nodes that are no stack, and both
 * pair records with reasons by index.
 */
#include "cli/StackInfo.h"

#include "fits/CalibrationGroup.h"
#include "processing/ProcessChain.h"
#include "stacking/Calibration.h"
#include "stacking/ImageStack.h"

namespace {

// The ten flags of a stack, by property name.
const char* const kStackFlags[] = {
    "collapsed",       "hasAddImagesButton", "hasNewLuminanceButton", "hasNewOneShotColorButton",
    "hasNewRedButton", "hasNewGreenButton",  "hasNewBlueButton",      "isMosaic",
    "useDrizzle",      "useSynthFlatField"};

// The parameters of every process kind, by property name; each process answers its own.
const char* const kProcessParameters[] = {"hdrCurvesIntensity",
                                          "hdrCurvesDarkAdj",
                                          "hdrCurvesLightAdj",
                                          "hdrCurvesColorAdjRed",
                                          "hdrCurvesColorAdjGreen",
                                          "hdrCurvesColorAdjBlue",
                                          "hdrCurvesBlackPoint",
                                          "hdrCurvesDefaultBlackPoint",
                                          "hdrCurvesK1",
                                          "hdrCurvesK2",
                                          "rlDeconvolutionIterations",
                                          "rlDeconvolutionRadius",
                                          "rlDeconvolutionRelaxAdj"};

// The chain's entries in order, each with its name, enabled flag, stamp and own parameters.
OrderedJson ProcessesToJson(CProcessChain& chain) {
    // Each entry is asked for every parameter name in the table, and a name it does not answer is
    // left out, not written as 0. A parameter missing from the table therefore never shows up in
    // the output.
    OrderedJson processes = OrderedJson::array();
    for (int i = 0; i < chain.GetProcessCount(); ++i) {
        OrderedJson entry;
        entry["name"] = chain.GetEntryName(i).Std();
        entry["enabled"] = chain.IsEntryEnabled(i);
        entry["stamp"] = chain.GetEntryStamp(i);
        for (const char* parameter : kProcessParameters) {
            float value = 0.0f;
            if (chain.GetEntryPropertyFloat(i, parameter, value)) entry[parameter] = value;
        }
        processes.push_back(entry);
    }
    return processes;
}

// StackSummaryToJson looks up "canvasWidth" and "canvasHeight" under "pass" and takes 0 when they
// are absent, so renaming a key here would give an empty canvas there without any error.
OrderedJson PassToJson(const SStackPassState& pass) {
    OrderedJson json;
    json["canvasWidth"] = pass.canvasWidth;
    json["canvasHeight"] = pass.canvasHeight;
    json["originX"] = pass.canvasOriginX;
    json["originY"] = pass.canvasOriginY;
    json["referenceBackground"] = pass.referenceBackground;
    json["lowestFrameLevel"] = pass.lowestFrameLevel;
    json["alignmentStamp"] = pass.alignmentStamp;
    json["canvasStamp"] = pass.canvasStamp;
    json["stackingStamp"] = pass.stackingStamp;
    json["processingStamp"] = pass.processingStamp;
    return json;
}

// Takes the bare quality reason for leftOut, empty for none. The record may lack a node; its id is
// then 0 and the remaining values are still written.
OrderedJson FrameToJson(const SStackFrame& frame, const std::string& leftOut) {
    const SAlignFrameRecord& r = frame.record;
    OrderedJson json;
    json["id"] = r.node ? r.node->GetId() : 0;
    json["stamp"] = r.stamp;
    json["include"] = r.include;
    json["aligned"] = r.aligned;
    json["alignmentStatus"] = AlignStatusName(r.alignStatus);
    // Why an "unreadable" frame's image could not be read; null for the others.
    json["error"] = r.failure.IsEmpty() ? OrderedJson(nullptr) : OrderedJson(r.failure.Std());
    json["offsetX"] = r.offsetX;
    json["offsetY"] = r.offsetY;
    json["rotation"] = r.rotation;
    json["stars"] = r.stars.GetSize();
    json["fwhm"] = r.fwhm;
    json["roundness"] = r.roundness;
    json["background"] = r.background;
    json["noise"] = r.noise;
    // Null here does not mean the frame was stacked: a frame that is not included or not aligned
    // has null too unless a quality reason applies. Read it together with "include" and "aligned".
    json["leftOut"] = leftOut.empty() ? OrderedJson(nullptr) : OrderedJson("left out: " + leftOut);
    json["histogramPeak"] = r.histogramPeak;
    json["level25"] = r.level25;
    json["normalisation"] = r.normalization;
    json["width"] = r.width;
    json["height"] = r.height;
    OrderedJson levels = OrderedJson::array();
    // An unset level is written as null and not skipped, so that the position in the array still
    // tells which level it is.
    for (const SLevelAdjustment& level : frame.levels.entries)
        levels.push_back(level.isSet ? OrderedJson(level.value) : OrderedJson(nullptr));
    json["levels"] = levels;
    // The key is present only for calibration groups; readers must take its absence as false.
    if (r.node && IsCalibrationGroupNode(r.node)) json["calibrationGroup"] = true;
    return json;
}

} // namespace

// Expects json to hold the node's "channels" array already, since the channel details are merged
// into those entries. For a node that is no stack json stays untouched.
void AddStackDetails(IImageNode& node, OrderedJson& json) {
    CImageStack* stack = dynamic_cast<CImageStack*>(&node);
    if (!stack) return;
    json["cacheKey"] = stack->GetCacheKey().Std();
    json["filter"] = stack->GetPropertyInt("filter");
    OrderedJson flags;
    for (const char* flag : kStackFlags)
        flags[flag] = stack->GetPropertyBool(flag);
    json["flags"] = flags;

    const SRejectionSettings rejection = stack->GetRejection();
    json["rejection"] = RejectionMethodName(rejection.method);
    json["kappaLow"] = rejection.kappaLow;
    json["kappaHigh"] = rejection.kappaHigh;
    json["whiteBalance"] = stack->GetWhiteBalance() == whiteBalanceCamera ? "camera" : "none";

    const TArray<SStackChannel> channels = stack->GetChannels();
    // This refers into json itself and is done with before the next key is added below, as adding
    // a member to an ordered object can move the others.
    OrderedJson& entries = json["channels"];
    // Channels and entries are paired by position and the loop ends with the shorter list: 2
    // channels against 3 entries leave the third entry without these details.
    for (int i = 0; i < channels.GetSize() && i < int(entries.size()); ++i) {
        entries[size_t(i)]["name"] = channels[i].name.Std();
        entries[size_t(i)]["rejected"] = stack->GetRejectedFraction(channels[i].kind);
        OrderedJson frames = OrderedJson::array();
        for (int32_t index : channels[i].frames)
            frames.push_back(index);
        entries[size_t(i)]["frames"] = frames;
    }
    json["processes"] = ProcessesToJson(stack->GetProcessChain());
    json["pass"] = PassToJson(stack->GetPassState());
    OrderedJson frames = OrderedJson::array();
    const TArray<SStackFrame> records = stack->GetFrames();
    const std::vector<std::string> leftOut = stack->GetLeftOutReasons();
    // A reason list shorter than the frame list counts as no reason for the rest, which
    // FrameToJson writes as null.
    for (int i = 0; i < records.GetSize(); ++i)
        frames.push_back(FrameToJson(records[i], size_t(i) < leftOut.size() ? leftOut[size_t(i)] : std::string()));
    json["frames"] = frames;

    const SCalibrationGroups groups = FindCalibrationGroups(stack);
    OrderedJson calibration;
    // Tells a missing group (null) from a present one by its id.
    auto groupId = [](CCalibrationGroup* group) {
        return group ? OrderedJson(group->GetId()) : OrderedJson(nullptr);
    };
    calibration["bias"] = groupId(groups.bias);
    calibration["darks"] = groupId(groups.darks);
    calibration["flats"] = groupId(groups.flats);
    const CString tag = stack->GetCalibrationTag();
    calibration["tag"] = tag.Std();
    // What the present frame analysis was calibrated with.
    calibration["applied"] = tag.IsEmpty() ? std::string() : DescribeCalibrationGroups(groups).Std();
    json["calibration"] = calibration;
}

// Returns the text and sets stacked to the number of frames that went in, which RunStackCommand
// uses to refuse a stack of none. With 5 frames, 3 of them fine, one aligned but rejected for
// quality and one not aligned, stacked is 3 and the text starts "4 of 5 frames aligned", followed
// by the two names with their reasons.
std::string DescribeAlignment(IImageNode& node, int& stacked) {
    // Set before the early return, so the caller never reads a stale count for a node that is no
    // stack.
    stacked = 0;
    CImageStack* stack = dynamic_cast<CImageStack*>(&node);
    if (!stack) return std::string();
    const TArray<SStackFrame> frames = stack->GetFrames();
    const std::vector<std::string> reasons = stack->GetLeftOutReasons();
    int aligned = 0, count = 0;
    std::string missing, leftOut;
    for (int i = 0; i < frames.GetSize(); ++i) {
        const SAlignFrameRecord& r = frames[i].record;
        // Calibration groups hold frames of their own and are not aligned.
        if (r.node && IsCalibrationGroupNode(r.node)) continue;
        // A record without a node still counts and is named "?", unlike in GetLeftOutFrames, which
        // passes over it.
        ++count;
        if (r.aligned) {
            ++aligned;
            const std::string& reason = reasons[size_t(i)];
            if (!reason.empty()) {
                if (!leftOut.empty()) leftOut += ", ";
                leftOut += (r.node ? r.node->GetName().Std() : std::string("?")) + " (" + reason + ")";
            } else if (r.include) {
                // An aligned frame with its include flag cleared and no quality reason raises only
                // the aligned count: it is neither stacked nor named in the text.
                ++stacked;
            }
            continue;
        }
        if (!missing.empty()) missing += ", ";
        // The failure text follows the status name only when there is one, as for an image that
        // could not be read.
        missing += (r.node ? r.node->GetName().Std() : std::string("?")) + " (" +
                   AlignStatusName(r.alignStatus) + (r.failure.IsEmpty() ? "" : ": " + r.failure.Std()) + ")";
    }
    std::string text =
        std::to_string(aligned) + " of " + std::to_string(count) + " frames aligned";
    if (!missing.empty()) text += "; not aligned: " + missing;
    if (!leftOut.empty()) text += "; left out: " + leftOut;
    return text;
}
