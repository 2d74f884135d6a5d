/*
 * Reports a workspace as JSON and as text for people. NodeToJson writes the fields common to all
 * nodes, lets a helper add those of the node's kind, then calls itself for the children;
 * WorkspaceToJson wraps the root's object in the document's settings. AddText walks the same tree
 * on its own and reads the nodes directly, while DescribeStack condenses the JSON of one stack
 * into a line. OrderedJson keeps keys in the order they are first assigned, so the order of the
 * statements is the order of the output.
 */
#include "cli/NodeInfo.h"

#include <cstdio>

#include "cli/StackInfo.h"
#include "fits/CalibrationGroup.h"
#include "fits/FITSImage.h"
#include "workspace/DateTime.h"
#include "workspace/WorkspaceDoc.h"

namespace {

// The group test comes first because the node type alone cannot tell bias, darks and flats apart:
// only the group's role does. A group with any role but the first two counts as flats.
const char* TypeName(IImageNode& node) {
    const ImageNodeType type = node.GetNodeType();
    if (auto* group = dynamic_cast<CCalibrationGroup*>(&node)) {
        switch (group->GetRole()) {
        case calibrationBias:
            return "bias";
        case calibrationDarks:
            return "darks";
        default:
            return "flats";
        }
    }
    switch (type) {
    case typeFITSImage:
        return "fits";
    case typeFolder:
        return "folder";
    case typeStack:
        return "stack";
    case typeFlatsStack:
        return "flats";
    }
    return "unknown";
}

// A missing camera, filter or temperature is written as null, so these keys are present for every
// FITS image. Only "iso" and "bayerPattern" depend on the file being raw.
void AddFitsDetails(CFITSImage& fits, OrderedJson& json) {
    json["path"] = fits.GetPath().Std();
    const SCameraInfo* camera = fits.GetCamera();
    json["camera"] = camera ? OrderedJson(camera->shortName.Std()) : OrderedJson(nullptr);
    json["width"] = fits.GetWidth();
    json["height"] = fits.GetHeight();
    json["scaleX"] = fits.GetScaleX();
    json["scaleY"] = fits.GetScaleY();
    json["missing"] = fits.IsMissing();
    json["oneShotColor"] = fits.IsOneShotColor();
    json["filter"] =
        fits.GetFilterName().IsEmpty() ? OrderedJson(nullptr) : OrderedJson(fits.GetFilterName().Std());
    json["cameraName"] = fits.GetPropertyString("cameraName").Std();
    json["raw"] = fits.IsRawFile();
    // Degrees Celsius, null when the file gives none.
    json["temperature"] =
        fits.GetTemperature() == kNoTemperature ? OrderedJson(nullptr) : OrderedJson(fits.GetTemperature());
    if (fits.IsRawFile()) {
        json["iso"] = fits.GetIso();
        json["bayerPattern"] = fits.IsOneShotColor()
                                   ? OrderedJson(GetBayerPatternName(fits.GetBayerPattern()))
                                   : OrderedJson(nullptr);
    }
}

// The master's figures go into an object of their own: written straight into the node's object,
// "id" would overwrite the node's id.
void AddGroupDetails(CCalibrationGroup& group, OrderedJson& json) {
    const SCalibrationMaster master = group.GetMaster();
    OrderedJson entry;
    entry["status"] = group.GetPropertyString("masterStatus").Std();
    entry["id"] = group.GetMasterId().Std();
    entry["frames"] = master.frameCount;
    entry["width"] = master.width;
    entry["height"] = master.height;
    entry["exposure"] = master.exposure;
    entry["sequence"] = master.sequence;
    entry["stamp"] = master.stamp;
    entry["biasStamp"] = master.biasStamp;
    json["master"] = entry;
}

// Appends the node's line, then those of its children one level deeper, so a parent stands
// directly above its subtree. Depth 1 is indented by two spaces; a frame in a stack directly below
// the root has depth 2 and gets four.
void AddText(IImageNode& node, int depth, std::string& text) {
    text += std::string(size_t(depth) * 2, ' ') + std::to_string(node.GetId()) + " " +
            TypeName(node) + " \"" + node.GetName().Std() + "\"";
    const int channels = node.GetChannelCount();
    if (channels > 0) {
        text += ", " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s");
        text += ", " + FormatExposure(node).Std();
    }
    if (auto* group = dynamic_cast<CCalibrationGroup*>(&node))
        text += ", " + std::to_string(group->GetChildCount()) + " frame" + (group->GetChildCount() == 1 ? "" : "s") +
                ", master " + group->GetPropertyString("masterStatus").Std();
    if (node.GetNodeType() == typeFITSImage) {
        CFITSImage& fits = static_cast<CFITSImage&>(node);
        text += ", " + std::to_string(fits.GetWidth()) + " x " + std::to_string(fits.GetHeight());
        if (fits.IsMissing()) text += ", missing";
    }
    // A node without a parent is not marked, whatever its state.
    if (node.GetParent() && node.NeedsUpdate()) text += ", needs an update";
    const CString message = node.GetMessageText();
    if (!message.IsEmpty()) text += " (" + message.Std() + ")";
    text += '\n';
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i)
        AddText(*node.GetChild(i), depth + 1, text);
}

} // namespace

std::string JsonText(const OrderedJson& json) {
    return json.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

const char* ChannelKindName(int kind) {
    switch (kind) {
    case channelLuminance:
        return "luminance";
    case channelRed:
        return "red";
    case channelGreen:
        return "green";
    case channelBlue:
        return "blue";
    }
    return "none";
}

// Recurses through the whole subtree, so the object of a stack also holds the full objects of its
// frames under "children". "channels" and "children" are arrays even when they are empty.
OrderedJson NodeToJson(IImageNode& node) {
    OrderedJson json;
    json["id"] = node.GetId();
    json["type"] = TypeName(node);
    json["name"] = node.GetName().Std();
    json["stamp"] = node.GetStamp();
    json["needsUpdate"] = node.NeedsUpdate();
    OrderedJson channels = OrderedJson::array();
    const int channelCount = node.GetChannelCount();
    for (int i = 0; i < channelCount; ++i) {
        SChannelInfo info;
        node.GetChannelInfo(i, info);
        channels.push_back(
            {{"kind", ChannelKindName(info.kind)}, {"exposure", info.exposure}, {"extra", info.extra}});
    }
    json["channels"] = channels;
    switch (node.GetNodeType()) {
    case typeFITSImage:
        AddFitsDetails(static_cast<CFITSImage&>(node), json);
        break;
    case typeStack:
        AddStackDetails(node, json);
        break;
    case typeFlatsStack:
        // The node hands the sequence out as a float; the cast makes it a whole number in the
        // JSON.
        json["sequence"] = int(node.GetPropertyFloat("sequence"));
        if (auto* group = dynamic_cast<CCalibrationGroup*>(&node)) AddGroupDetails(*group, json);
        break;
    case typeFolder:
        break;
    }
    OrderedJson children = OrderedJson::array();
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i)
        children.push_back(NodeToJson(*node.GetChild(i)));
    json["children"] = children;
    return json;
}

// The version comes from the caller, not from the document. With nothing selected, "selection" is
// null rather than missing.
OrderedJson WorkspaceToJson(CWorkspaceDoc& doc, uint32_t fileVersion) {
    OrderedJson json;
    json["version"] = fileVersion;
    json["title"] = doc.GetTitle().Std();
    json["zoom"] = doc.GetZoom();
    json["unit"] = doc.GetTemperatureUnit();
    IImageNode* selection = doc.GetSelection();
    json["selection"] = selection ? OrderedJson(selection->GetId()) : OrderedJson(nullptr);
    json["root"] = NodeToJson(doc.GetRoot());
    return json;
}

// Starts at the root's children with depth 1: the root itself gets no line, and the title line
// stands in its place.
std::string WorkspaceToText(CWorkspaceDoc& doc, uint32_t fileVersion) {
    std::string text = "Workspace \"" + doc.GetTitle().Std() + "\" (" + doc.GetPath().Std() + ", version " +
                       std::to_string(fileVersion) + ")\n";
    const int count = doc.GetRoot().GetChildCount();
    if (count == 0) text += "  (empty)\n";
    for (int i = 0; i < count; ++i)
        AddText(*doc.GetRoot().GetChild(i), 1, text);
    return text;
}

// Works from the stack's JSON, so the line agrees with what the JSON output reports. The object is
// const, and operator[] on a const object requires the key to exist; hence a contains() test, or
// value() with a default, before each optional part.
std::string DescribeStack(IImageNode& stack) {
    const OrderedJson json = NodeToJson(stack);
    int aligned = 0, included = 0, frameCount = 0;
    if (json.contains("frames"))
        for (const OrderedJson& frame : json["frames"]) {
            // Calibration groups are listed among the frames but are not pictures of the stack: 10
            // frames and 2 groups give "10 frames".
            if (frame.value("calibrationGroup", false)) continue;
            ++frameCount;
            if (frame.value("aligned", false)) ++aligned;
            if (frame.value("include", false)) ++included;
        }
    std::string text = stack.GetName().Std() + ": " + std::to_string(frameCount) + " frames (" +
                       std::to_string(aligned) + " aligned, " + std::to_string(included) + " included)";
    if (json.contains("pass"))
        text += ", canvas " + std::to_string(json["pass"].value("canvasWidth", 0)) + " x " +
                std::to_string(json["pass"].value("canvasHeight", 0));
    text += ", " + FormatExposure(stack).Std();
    const std::string rejection = json.value("rejection", std::string("none"));
    if (rejection != "none" && json.contains("channels")) {
        char kappas[64];
        std::snprintf(kappas, sizeof kappas, "%g / %g", json.value("kappaLow", 0.0),
                      json.value("kappaHigh", 0.0));
        text += ", " + rejection + " rejection";
        // The kappas are shown for every rejection but the median.
        if (rejection != "median") text += " (kappa " + std::string(kappas) + ")";
        std::string parts;
        for (const OrderedJson& channel : json["channels"]) {
            char share[64];
            // "rejected" is a fraction: 0.0123 prints as "1.23 %". A channel without the key shows
            // 0.00 %.
            std::snprintf(share, sizeof share, "%s %.2f %%",
                          channel.value("kind", std::string("none")).c_str(),
                          100.0 * channel.value("rejected", 0.0));
            parts += (parts.empty() ? "" : ", ") + std::string(share);
        }
        if (!parts.empty()) text += "; rejected " + parts;
    }
    // A missing "applied" reads as empty here and drops the phrase, so the lookup below runs only
    // when the key exists.
    if (json.contains("calibration") && !json["calibration"].value("applied", std::string()).empty())
        text += ", calibrated with the " + json["calibration"]["applied"].get<std::string>() + " masters";
    return text;
}
