#include "cli/StackInfo.h"

#include <memory>

#include "base/ByteStream.h"
#include "base/WORM.h"
#include "processing/Process.h"
#include "stacking/ImageStack.h"
#include "workspace/WorkspaceIO.h"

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

constexpr int64_t kChainBytes = int64_t(1) << 20;

// The chain's entries in order. The chain tells its entries' names only in its saved payload, so
// the payload is written to memory and read back: each entry's stamp, flags and name, then its
// process's own data, read by a process of that name.
OrderedJson ProcessesToJson(CProcessChain& chain) {
    CWORM memory(kChainBytes);
    {
        CWorkspaceIO writer(&memory, kWorkspaceVersion, CString());
        chain.SaveData(writer);
    }
    memory.Seek(0);
    CWorkspaceIO reader(&memory, kWorkspaceVersion, CString());
    OrderedJson processes = OrderedJson::array();
    const int32_t count = ReadInt32(memory);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t stamp = ReadInt32(memory);
        const int32_t flags = ReadInt32(memory);
        const CString name = ReadString(memory);
        std::unique_ptr<IProcess> process = CreateProcessByName(name);
        if (!process) break;
        process->LoadData(reader);
        OrderedJson entry;
        entry["name"] = name.Std();
        entry["enabled"] = (flags & 1) != 0;
        entry["stamp"] = stamp;
        for (const char* parameter : kProcessParameters) {
            float value = 0.0f;
            if (process->GetPropertyFloat(parameter, value)) entry[parameter] = value;
        }
        processes.push_back(entry);
    }
    return processes;
}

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

OrderedJson FrameToJson(const SStackFrame& frame) {
    const SAlignFrameRecord& r = frame.record;
    OrderedJson json;
    json["id"] = r.node ? r.node->GetId() : 0;
    json["stamp"] = r.stamp;
    json["include"] = r.include;
    json["aligned"] = r.aligned;
    json["offsetX"] = r.offsetX;
    json["offsetY"] = r.offsetY;
    json["rotation"] = r.rotation;
    json["stars"] = r.stars.GetSize();
    json["histogramPeak"] = r.histogramPeak;
    json["level25"] = r.level25;
    json["normalisation"] = r.normalization;
    json["width"] = r.width;
    json["height"] = r.height;
    OrderedJson levels = OrderedJson::array();
    for (const SLevelAdjustment& level : frame.levels.entries)
        levels.push_back(level.isSet ? OrderedJson(level.value) : OrderedJson(nullptr));
    json["levels"] = levels;
    return json;
}

} // namespace

void AddStackDetails(IImageNode& node, OrderedJson& json) {
    CImageStack* stack = dynamic_cast<CImageStack*>(&node);
    if (!stack) return;
    json["cacheKey"] = stack->GetCacheKey().Std();
    json["filter"] = stack->GetPropertyInt("filter");
    OrderedJson flags;
    for (const char* flag : kStackFlags)
        flags[flag] = stack->GetPropertyBool(flag);
    json["flags"] = flags;

    const TArray<SStackChannel> channels = stack->GetChannels();
    OrderedJson& entries = json["channels"];
    for (int i = 0; i < channels.GetSize() && i < int(entries.size()); ++i) {
        entries[size_t(i)]["name"] = channels[i].name.Std();
        OrderedJson frames = OrderedJson::array();
        for (int32_t index : channels[i].frames)
            frames.push_back(index);
        entries[size_t(i)]["frames"] = frames;
    }
    json["processes"] = ProcessesToJson(stack->GetProcessChain());
    json["pass"] = PassToJson(stack->GetPassState());
    OrderedJson frames = OrderedJson::array();
    for (const SStackFrame& frame : stack->GetFrames())
        frames.push_back(FrameToJson(frame));
    json["frames"] = frames;
}
