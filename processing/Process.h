#pragma once
// IProcess: one image operation of a stack's process chain (HDR brighten, RL sharpen), and the
// job a processing pass hands to it.
//
// Threading: a chain keeps one process object per entry and changes its parameters on the
// user-interface thread under the chain's lock. A pass runs Run on a clone, on an update worker,
// so parameters may be edited while it computes. Run may use OpenMP threads internally.
#include <memory>

#include "base/Array.h"
#include "base/CString.h"
#include "image/ImagePlane.h"
#include "workspace/ImageNode.h"

class CWorkspaceIO;
struct SUpdateSignals;

// One stack channel as a process sees it.
struct SProcessChannel {
    int32_t kind = channelNone; // ChannelKind
    CString baseId;             // the stack channel's buffer name N
    CString inputId;            // buffer the process reads
    CString outputId;           // buffer the process writes
    CImagePlaneFloat input;     // locked by the pass before Run (empty when the buffer is missing)
    CImagePlaneFloat output;    // allocated by the pass before Run (input size, id = outputId)
};

struct SProcessJob {
    IImageNode* stack = nullptr;
    UpdateStamp inputStamp = 0; // stamp of the stacked images the pass starts from
    TArray<SProcessChannel> channels;
};

// Process kinds, the argument of CProcessChain::AddProcess.
enum ProcessKind {
    processHDRCurves = 0,
    processRLDeconvolution = 3,
};

class IProcess {
public:
    virtual ~IProcess() = default;

    virtual std::unique_ptr<IProcess> Clone() const = 0;
    // Each returns whether the process knows the name.
    virtual bool GetPropertyBool(const CString& name, bool& value) const = 0;
    virtual bool SetPropertyBool(const CString& name, bool value) = 0;
    virtual bool GetPropertyFloat(const CString& name, float& value) const = 0;
    virtual bool SetPropertyFloat(const CString& name, float value) = 0;
    // "hdrCurvesProcess" or "rlDeconvolutionProcess": property prefix, buffer id part and the
    // name saved in the workspace file.
    virtual CString GetName() const = 0;
    // Takes over what a clone of the same kind computed during a pass (cached statistics and
    // their stamps); a process of another kind is ignored.
    virtual void CopyResultsFrom(const IProcess& other) = 0;
    virtual void LoadData(CWorkspaceIO& io) = 0;
    // Fills every channel's output plane from its input plane. Returns true when every output is
    // complete; false when the restart event stopped it part-way, in which case the outputs hold
    // no usable result and the pass discards them.
    virtual bool Run(const SUpdateSignals& signals, SProcessJob& job) = 0;
    virtual void SaveData(CWorkspaceIO& io) = 0;
};

// A new process of the kind (ProcessKind), or null for any other number.
std::unique_ptr<IProcess> CreateProcess(int kind);
// A new process whose GetName equals `name` (case-insensitively), or null.
std::unique_ptr<IProcess> CreateProcessByName(const CString& name);
