#pragma once
// A workspace holding every node kind the program has, built through the program's own
// commands and computed on the calling thread (no engine, so the same calls give the same
// file): a luminance stack of star frames with one frame hidden and both processes on, a
// high-resolution stack, an RGB stack of three colour stacks, a one-shot colour stack and a flat
// frame group. The frames are "a.fts", "c.fts" (WorkspaceFrames.h) and the star frames of
// StarFrames.h in `frames`.
#include <array>
#include <string>
#include <vector>

#include "app/StarloomApp.h"
#include "base/Random.h"
#include "image/ImageStore.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/robustness/StarFrames.h"
#include "tests/robustness/WorkspaceFrames.h"
#include "workspace/UpdateSignals.h"

// Updates every node below `node`, children first, until none needs an update.
inline void ComputeWithoutEngine(IImageNode* node) {
    CEvent restart, stop, wake;
    const SUpdateSignals signals{&restart, &stop, &wake};
    for (int round = 0; round < 8; ++round) {
        bool pending = false;
        std::function<void(IImageNode*)> visit = [&](IImageNode* n) {
            for (int i = 0; i < n->GetChildCount(); ++i)
                visit(n->GetChild(i));
            if (n->NeedsUpdate()) {
                n->Update(signals);
                pending = true;
            }
        };
        visit(node);
        // As the update engine does: a node's update ends once its cache files are written.
        GetImageStore().FlushCacheWrites();
        if (!pending) return;
    }
}

inline void BuildRichWorkspace(CStarloomApp& app, const std::string& frames) {
    // Cache keys and colour ids are drawn at random.
    SeedRandom(14);
    auto add = [&](IImageNode* target, std::initializer_list<std::string> names) {
        TArray<CString> paths;
        for (const std::string& name : names)
            paths.Add(CString(frames + name));
        return app.AddImages(target, paths);
    };
    IImageNode* luminance = app.NewLuminanceStack(nullptr);
    TArray<IImageNode*> added = add(luminance, {"f0.fts", "f1.fts", "f2.fts"});
    luminance->SetChildPropertyBool(added[1], "stackShow", false);
    luminance->SetPropertyBool("hdrCurvesProcessEnabled", true);
    luminance->SetPropertyFloat("hdrCurvesIntensity", 70.0f);
    luminance->SetPropertyBool("rlDeconvolutionProcessEnabled", true);
    luminance->SetPropertyFloat("rlDeconvolutionIterations", 2.0f);
    IImageNode* drizzle = app.NewLuminanceStack(nullptr);
    add(drizzle, {"f3.fts", "f4.fts"});
    drizzle->SetPropertyBool("useDrizzle", true);
    IImageNode* rgb = app.NewRGBStack(nullptr);
    add(rgb->GetChild(0), {"f5.fts", "f6.fts"});
    add(app.NewOneShotColorStack(nullptr), {"c.fts"});
    add(app.NewFlatFrame(nullptr), {"a.fts"});
    ComputeWithoutEngine(&app.GetDocument().GetRoot());
}

// Writes the frames BuildRichWorkspace uses into `folder`.
inline void WriteRichWorkspaceFrames(const std::string& folder) {
    WriteWorkspaceFrames(CString(folder));
    WriteStarFrames(folder);
}

// A workspace holding a stack "s" of one frame ("a.fts", 6 x 4, analysed and aligned at the
// frame record's stamp) with the given canvas, pass stamps (alignment, canvas, stacking,
// processing) and process chain; the header's stamp counter is 20.
inline std::vector<uint8_t> OneFrameStackWorkspace(const std::string& title, int32_t canvasWidth,
                                                   int32_t canvasHeight, std::array<int32_t, 4> stamps,
                                                   int32_t frameStamp,
                                                   const std::vector<SProcessBytes>& processes) {
    CWorkspaceBytes bytes;
    bytes.Header({.nextNodeId = 4, .stampCounter = 20}, title).Folder(1, 1);
    SStackBytes stack;
    stack.name = "s";
    stack.cacheKey = "s-1";
    stack.canvasWidth = canvasWidth;
    stack.canvasHeight = canvasHeight;
    stack.stamps = stamps;
    bytes.Envelope(typeStack, 2, 0).StackBegin(stack, 1);
    SFitsImageBytes image;
    image.path = image.name = "a.fts";
    image.width = 6;
    image.height = 4;
    bytes.Envelope(typeFITSImage, 3, 3).FitsImage(image);
    SStackFrameBytes frame;
    frame.stamp = frameStamp;
    frame.width = 6;
    frame.height = 4;
    frame.values = {1, 1, 3, 2, 0, 0, 0, 2000, 1900, 1};
    SStackChannelBytes channel;
    channel.name = "s-1-1";
    channel.exposure = 60;
    channel.frames = {0};
    bytes.StackFrame(frame).StackChannels({channel});
    bytes.ProcessChain(processes).StackEnd(stack);
    return bytes.Bytes();
}

// A stack of one frame with a stored canvas of 40000 x 40000 whose stamp says it is current:
// stacking it would need two float planes of 6.4 GB each.
inline std::vector<uint8_t> OversizedCanvasWorkspace() {
    return OneFrameStackWorkspace("canvas", 40000, 40000, {5, 6, 0, 0}, 3, {});
}
