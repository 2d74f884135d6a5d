// libFuzzer target: opens arbitrary bytes as a workspace file through CWorkspaceDoc::Load, with
// every node kind of the program registered, so each kind's LoadData reads hostile payloads.
// A refused file must leave the document closed and empty. An accepted one is used the way the
// program uses a freshly opened workspace (rows, names, messages, channels, pictures, missing
// files relocated, the update of every node of small work until it completes or fails with a
// message), then saved and reopened until it settles: a save
// and the save after reopening it must agree byte for byte (apart from the update stamp
// counter, which moves on with every save). Anything else, a crash, a leak or a huge
// allocation is a finding.
#include <omp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/StarloomCore.h"
#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/MemoryStream.h"
#include "base/Path.h"
#include "image/DisplayBitmap.h"
#include "image/ImageHistogram.h"
#include "image/Transform2D.h"
#include "stacking/ImageStack.h"
#include "stacking/StarList.h"
#include "tests/robustness/WorkspaceFrames.h"
#include "workspace/DateTime.h"
#include "workspace/UpdateSignals.h"
#include "workspace/WorkspaceDoc.h"
#include "workspace/WorkspaceIO.h"

namespace {

// The fuzz folder holds the workspace file, its cache folder and the two small frames that node
// payloads may name by relative path. It is named after the process; the folders of processes
// that ended without removing theirs (a crash, a timeout, a fork-mode job) are removed when the
// next one starts.
struct SFuzzFolder {
    SFuzzFolder() {
        const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        const std::string prefix = "starloom-fuzz-workspace-";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(base, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            const long pid = std::atol(name.c_str() + prefix.size());
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ignored);
        }
        const std::string path = base + "/" + prefix + std::to_string(::getpid());
        std::filesystem::create_directories(path);
        folder = CString(path + "/");
        InitStarloomCore();
        WriteWorkspaceFrames(folder);
        // Fuzzing runs several processes at once; pixel loops keep to the fuzzing thread.
        omp_set_num_threads(1);
    }
    ~SFuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder.Std(), ignored);
    }
    CString folder;
};

std::vector<uint8_t> ReadFileBytes(const CString& path) {
    CFileBlock block(path);
    const uint8_t* data = block.GetPointer();
    return std::vector<uint8_t>(data, data + block.GetLength());
}

// What the panes and commands read from every node of an opened workspace.
void UseNode(IImageNode* node) {
    node->GetName();
    node->GetMessageText();
    node->GetUpdateStatusText();
    node->NeedsUpdate();
    node->GetPropertyString("nodeType");
    node->GetPropertyString("cameraName");
    node->GetPropertyString("captureDateDesc");
    node->GetPropertyRange("temperature");
    node->GetPropertyBool("collapsed");
    TArray<SCaptureDate> dates;
    node->GetCaptureDates(dates);
    const int channels = node->GetChannelCount();
    for (int i = 0; i < channels; ++i) {
        SChannelInfo info;
        node->GetChannelInfo(i, info);
        CImageHistogram histogram;
        node->GetChannelHistogram(i, histogram);
    }
    node->GetPropertyFloat("hdrCurvesIntensity");
    node->GetPropertyFloat("rlDeconvolutionRadius");
    node->GetPropertyBool("newStackGroup");
    NodeId hit = 0;
    node->HitTestFrame(3.0f, 2.0f, 1.0f, hit);
    std::unique_ptr<CDisplayBitmap> bitmap;
    node->RenderView(1.0f, 1.0f, bitmap);
    node->RenderView(0.5f, 0.5f, bitmap);
    const int children = node->GetChildCount();
    for (int i = 0; i < children; ++i) {
        IImageNode* child = node->GetChild(i);
        node->GetChildPropertyBool(child, "stackShow");
        node->GetChildPropertyFloat(child, "alignRotation");
        CStarList stars;
        node->GetChildStars(child, stars);
        Transform2D transform, inverse;
        float size[2];
        node->GetChildTransform(child, &transform, &inverse, size);
        UseNode(child);
    }
}

// Whether a stack's update stays small: its frames in the fuzz folder are 6 x 4 pixels, but the
// canvas comes from the payload (the stored one, or one computed from the stored frame records),
// and canvases of up to kMaxCanvasPixels or a thousand RL iterations are legitimate work, far
// too slow for the fuzzer.
bool IsSmallWork(IImageNode* node) {
    auto* stack = dynamic_cast<CImageStack*>(node);
    if (!stack) return true;
    const SStackPassState pass = stack->GetPassState();
    if (pass.canvasWidth > 256 || pass.canvasHeight > 256 || !(stack->GetResolution() <= 4.0f)) return false;
    if (!(node->GetPropertyFloat("rlDeconvolutionIterations") <= 16.0f)) return false;
    for (const SStackFrame& frame : stack->GetFrames()) {
        const SAlignFrameRecord& r = frame.record;
        for (float value : {r.centerX, r.centerY, r.offsetX, r.offsetY})
            if (!(std::fabs(value) <= 64.0f)) return false;
    }
    return true;
}

// What one pass of updates found: nodes whose update neither completed nor failed.
struct SUpdatePass {
    int unfinished = 0;
};

// One update of every node, children first, as the engine would run them on the loaded state
// (the payload's stamps, canvas and star lists) before the user changes anything. An update
// either completes (the node no longer needs one) or fails with a CException that says why;
// a node over a subtree of too much work (skipped) is not judged. Returns whether the subtree
// was updated in full.
bool UpdateNodes(IImageNode* node, const SUpdateSignals& signals, SUpdatePass& pass) {
    bool whole = true;
    const int children = node->GetChildCount();
    for (int i = 0; i < children; ++i)
        whole = UpdateNodes(node->GetChild(i), signals, pass) && whole;
    if (!IsSmallWork(node)) return false;
    try {
        node->Update(signals);
    } catch (const CException& e) {
        // The engine keeps the message on the node; a failure without one could not be shown.
        if (e.GetErrorMessage().IsEmpty() && e.GetCode() != errorOutOfMemory) __builtin_trap();
        return whole;
    }
    if (whole && node->NeedsUpdate()) ++pass.unfinished;
    return whole;
}

// Updates the tree as the engine would until it settles: a few passes, since a node's update may
// make its parent's stale. Work that never settles is a finding.
void UpdateUntilSettled(IImageNode& root, const SUpdateSignals& signals) {
    constexpr int kPasses = 3;
    for (int i = 0; i < kPasses; ++i) {
        SUpdatePass pass;
        UpdateNodes(&root, signals, pass);
        if (pass.unfinished == 0) return;
    }
    __builtin_trap();
}

bool IsClosedAndEmpty(CWorkspaceDoc& doc) {
    return !doc.IsOpen() && doc.GetRoot().GetChildCount() == 0 && doc.IsEmpty() && !doc.GetSelection() &&
           doc.GetNextNodeId() == 2;
}

// Saves the open document and returns the file's bytes with the stamp counter field cleared.
std::vector<uint8_t> SaveAndRead(CWorkspaceDoc& doc) {
    doc.Save();
    std::vector<uint8_t> bytes = ReadFileBytes(doc.GetPath());
    if (bytes.size() < size_t(kWorkspaceHeaderSize)) __builtin_trap();
    for (int i = 16; i < 20; ++i)
        bytes[size_t(i)] = 0;
    return bytes;
}

void Reopen(CWorkspaceDoc& doc, const CString& folder, const CString& path) {
    CFileBlock file(path);
    CWorkspaceIO io(&file, kWorkspaceVersion, folder);
    doc.Load(io, path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SFuzzFolder fuzz;
    const CString path = AppendPath(fuzz.folder, "fuzz.starloom");
    // Each input starts without the cache files of the inputs before it, so that it does the same
    // work when it runs alone.
    std::error_code ignored;
    std::filesystem::remove_all(AppendPath(fuzz.folder, kCacheFolderName).Std(), ignored);

    CWorkspaceDoc doc;
    CMemoryStream stream(data, int64_t(size));
    CWorkspaceIO io(&stream, kWorkspaceVersion, fuzz.folder);
    try {
        doc.Load(io, path);
    } catch (const CException& e) {
        if (e.GetErrorMessage().IsEmpty() && e.GetCode() != errorOutOfMemory) __builtin_trap();
        if (!IsClosedAndEmpty(doc)) __builtin_trap();
        return 0;
    }

    // The missing folders are "located" in the fuzz folder, as the relocation step would.
    io.GetMissingFolders().ForEach([&](const CString& missing, CString& located) {
        located = fuzz.folder;
        doc.GetRoot().RelocateFiles(missing, located);
    });
    for (int i = 0; i < doc.GetRowCount(); ++i) {
        doc.NextVisibleRow(i);
        doc.PrevVisibleRow(i);
    }
    UseNode(&doc.GetRoot());
    CEvent restart, stop, wake;
    UpdateUntilSettled(doc.GetRoot(), SUpdateSignals{&restart, &stop, &wake});
    UseNode(&doc.GetRoot());

    // Opening may settle damaged values once (a relocated frame reads its header at the next
    // open); from then on a save and the save after reopening it must be the same file.
    SaveAndRead(doc);
    Reopen(doc, fuzz.folder, path);
    const std::vector<uint8_t> settled = SaveAndRead(doc);
    Reopen(doc, fuzz.folder, path);
    const std::vector<uint8_t> again = SaveAndRead(doc);
    if (settled != again) __builtin_trap();
    doc.Reset();
    return 0;
}
