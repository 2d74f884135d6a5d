/*
 * Turns the frame records of stacks into the report of a finished run. GetLeftOutFrames is the
 * base: it gives a frame that took no part a single reason and notes whether that was the user's
 * choice, and the functions after it count, filter or print its list. StackSummaryToJson joins
 * that list with values picked from NodeToJson, and RunSummaryToJson gathers the summaries of the
 * given stacks with the timings. The records are read anew on each call, so the report shows the
 * stacks as they are at that moment.
 */
#include "cli/RunSummary.h"

#include "base/Path.h"
#include "fits/FITSImage.h"
#include "stacking/ImageStack.h"

namespace {

// Only a FITS image has a path to take the file name from; another kind of node is reported under
// its node name.
std::string FrameFile(IImageNode& node) {
    if (CFITSImage* fits = dynamic_cast<CFITSImage*>(&node)) return GetFilenamePart(fits->GetPath()).Std();
    return node.GetName().Std();
}

bool IsMissingFile(IImageNode& node) {
    CFITSImage* fits = dynamic_cast<CFITSImage*>(&node);
    return fits && fits->IsMissing();
}

OrderedJson NullOr(const std::string& text) {
    return text.empty() ? OrderedJson(nullptr) : OrderedJson(text);
}

} // namespace

std::vector<SLeftOutFrame> GetLeftOutFrames(IImageNode& node) {
    std::vector<SLeftOutFrame> left;
    CImageStack* stack = dynamic_cast<CImageStack*>(&node);
    if (!stack) return left;
    const TArray<SStackFrame> frames = stack->GetFrames();
    const std::vector<std::string> quality = stack->GetLeftOutReasons();
    for (int i = 0; i < frames.GetSize(); ++i) {
        const SAlignFrameRecord& r = frames[i].record;
        // Read by frame index, so GetLeftOutReasons must give an entry for each frame, in the same
        // order.
        const std::string& selection = quality[size_t(i)];
        // A record without a node has nothing to report and is passed over. Otherwise a frame
        // counts as stacked only when it is included, aligned and free of a quality reason.
        if (!r.node || (r.include && r.aligned && selection.empty())) continue;
        // A frame that is itself a stack (a colour stack of an RGB picture) is not a file, and a
        // calibration group is no frame of the stack.
        if (r.node->GetNodeType() == typeStack || IsCalibrationGroupNode(r.node)) continue;
        SLeftOutFrame out;
        out.id = r.node->GetId();
        out.file = FrameFile(*r.node);
        // A stamp of 0 keeps a frame with an empty star list from being reported as "no stars"; it
        // falls through to the later reasons.
        const bool analysedWithoutStars = r.stamp != 0 && r.stars.GetSize() == 0;
        // The first match wins, so the order decides both the text and byUser. A frame with its
        // include flag cleared and its file gone reports "missing file" with byUser false, and
        // HasUnplannedLeftOuts then counts it.
        if (IsMissingFile(*r.node))
            out.reason = "missing file";
        else if (r.alignStatus == alignUnreadable)
            out.reason = "unreadable: " + r.failure.Std();
        else if (!selection.empty()) {
            // Left out as the stack's quality settings asked.
            out.reason = "left out: " + selection;
            out.byUser = true;
        }
        else if (analysedWithoutStars)
            out.reason = "no stars";
        else if (!r.include) {
            out.reason = "not included";
            out.byUser = true;
        } else if (r.alignStatus == alignNoMatch)
            out.reason = AlignStatusName(r.alignStatus);
        else
            out.reason = "not aligned";
        left.push_back(out);
    }
    return left;
}

// Appends to the list without clearing it, so calls for several roots can share one. The node
// itself is added after the recursion, which puts nested stacks first.
void CollectStacks(IImageNode& node, std::vector<IImageNode*>& stacks) {
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i)
        CollectStacks(*node.GetChild(i), stacks);
    if (node.GetNodeType() == typeStack) stacks.push_back(&node);
}

std::string DescribeUnreadableStack(IImageNode& node) {
    CImageStack* stack = dynamic_cast<CImageStack*>(&node);
    if (!stack) return std::string();
    // Counts by the same exclusions as GetLeftOutFrames (no node, nested stack, calibration
    // group), since the two numbers are compared at the end. With 3 frames of which 2 are
    // unreadable the result is empty.
    int frames = 0;
    for (const SStackFrame& frame : stack->GetFrames())
        if (frame.record.node && frame.record.node->GetNodeType() != typeStack &&
            !IsCalibrationGroupNode(frame.record.node))
            ++frames;
    const std::string prefix = "unreadable: ";
    std::string text;
    int unreadable = 0;
    for (const SLeftOutFrame& frame : GetLeftOutFrames(node)) {
        // A test for "starts with". The prefix must stay the same text that GetLeftOutFrames
        // writes, or no frame would match; its 12 characters are cut off below.
        if (frame.reason.rfind(prefix, 0) != 0) continue;
        ++unreadable;
        text += (text.empty() ? "" : ", ") + frame.file + " (" + frame.reason.substr(prefix.size()) + ")";
    }
    return frames > 0 && unreadable == frames ? text : std::string();
}

bool HasUnplannedLeftOuts(const std::vector<IImageNode*>& stacks) {
    for (IImageNode* stack : stacks)
        for (const SLeftOutFrame& frame : GetLeftOutFrames(*stack))
            if (!frame.byUser) return true;
    return false;
}

OrderedJson StackSummaryToJson(IImageNode& stack) {
    OrderedJson json;
    json["id"] = stack.GetId();
    json["name"] = stack.GetName().Std();
    const std::vector<SLeftOutFrame> left = GetLeftOutFrames(stack);
    int frames = 0;
    if (CImageStack* s = dynamic_cast<CImageStack*>(&stack))
        for (const SStackFrame& frame : s->GetFrames())
            if (frame.record.node && !IsCalibrationGroupNode(frame.record.node)) ++frames;
    // Nested stacks count here, though GetLeftOutFrames does not list them, so they always fall
    // under "stacked": 10 frames with 2 left out give 8.
    json["frames"] = frames;
    json["stacked"] = frames - int(left.size());
    OrderedJson leftOut = OrderedJson::array();
    for (const SLeftOutFrame& frame : left)
        leftOut.push_back({{"id", frame.id}, {"file", frame.file}, {"reason", frame.reason}});
    json["leftOut"] = leftOut;
    const OrderedJson node = NodeToJson(stack);
    OrderedJson canvas;
    // The node is const, so a missing key cannot be added by reading it; contains comes first, and
    // a stack without a pass gets 0 by 0.
    canvas["width"] = node.contains("pass") ? node["pass"].value("canvasWidth", 0) : 0;
    canvas["height"] = node.contains("pass") ? node["pass"].value("canvasHeight", 0) : 0;
    json["canvas"] = canvas;
    OrderedJson channels = OrderedJson::array();
    for (const OrderedJson& channel : node["channels"])
        channels.push_back({{"kind", channel["kind"]}, {"exposure", channel["exposure"]}});
    json["channels"] = channels;
    // The masters the frames were calibrated with ("bias, darks and flats"); null for none.
    const std::string applied =
        node.contains("calibration") ? node["calibration"].value("applied", std::string()) : "";
    json["calibration"] = NullOr(applied);
    return json;
}

OrderedJson RunSummaryToJson(const std::string& command, const std::string& workspace,
                             const std::string& output, bool updated, const std::vector<IImageNode*>& stacks,
                             const CRunTimings& timings, double totalSeconds, int exitCode) {
    OrderedJson json;
    json["command"] = command;
    json["workspace"] = NullOr(workspace);
    json["output"] = NullOr(output);
    json["updated"] = updated;
    OrderedJson list = OrderedJson::array();
    for (IImageNode* stack : stacks)
        list.push_back(StackSummaryToJson(*stack));
    json["stacks"] = list;
    OrderedJson times;
    // Steps are keyed by name: a step that occurs twice keeps its last time. The total is set
    // afterwards and would replace a step of that name.
    for (const auto& [step, seconds] : timings)
        times[step] = seconds;
    times["total"] = totalSeconds;
    json["timings"] = times;
    json["exitCode"] = exitCode;
    return json;
}
