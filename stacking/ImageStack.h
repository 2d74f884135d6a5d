#pragma once
// CImageStack: the node that turns its children (frames or other stacks) into one combined image
// per colour channel. It keeps a record per child (star list, alignment, levels, include flag)
// and a record per channel kind found among the children, and its Update runs, in order: star
// analysis and alignment of every child, the common canvas, the stacking of every channel, the
// process chain and the final 16-bit images, each step skipping itself while its output is newer
// than its input. The final images "<channel name>" are what the stack offers as its channels;
// "-Stacked", "-Weight" and "-Processed" planes of each channel live in the image store too.
//
// Threading contract:
// - One lock guards every field. Property getters and setters, the child-list operations, the
//   channel rebuild and the update's snapshot take it briefly; the long computations of Update
//   run without it on a snapshot, so the user interface keeps reading properties and drawing the
//   last images meanwhile. Update copies back each aligned frame record at once, and the pass
//   state and the stamp only after all five steps succeeded.
// - Lock order: a stack may call into its children while it holds its lock (parent before
//   child) and never calls its parent while holding it; NotifyChanged and FireChanged run after
//   the lock is released.
// - Update runs on one update-engine worker at a time for a given stack; everything else on the
//   user-interface thread (NeedsUpdate and GetUpdateStatusText on any thread).
#include <cstdint>
#include <string>
#include <vector>

#include "base/Array.h"
#include "base/CString.h"
#include "base/Sync.h"
#include "image/ImageHistogram.h"
#include "image/Transform2D.h"
#include "processing/ProcessChain.h"
#include "stacking/FrameAlignment.h"
#include "stacking/QualitySelection.h"
#include "stacking/StackCanvas.h"
#include "stacking/StackCombination.h"
#include "stacking/StackPassState.h"
#include "stacking/StackRejectionMethod.h"
#include "workspace/ImageNode.h"

// One child of a stack: the alignment record (the child node, owned by the stack, and what the
// analysis and alignment found) and the child's four level adjustments in thousandths.
struct SStackFrame {
    SAlignFrameRecord record;
    SLevelAdjustments levels;
};

// One channel kind of the stack, with the sums of the included frames' channels of that kind.
struct SStackChannel {
    CString name;               // "<cache key>-<kind>": prefix of the channel's planes
    int32_t kind = channelNone; // ChannelKind
    int32_t exposure = 0;       // seconds
    int32_t extra = 0;
    TArray<int32_t> frames;         // every frame having this kind, in frame order, each once
    int32_t histogramStamp = 0;     // processing stamp the histogram was built at; 0 = none
    CImageHistogram histogram{512}; // of the channel's final image
};

// "whiteBalance" of a colour stack: none leaves the stacked channels as the sensor saw them;
// camera multiplies the stacked red, green and blue channels by the as-shot white balance of
// the stack's first frame (its "whiteBalanceRed", "whiteBalanceGreen" and "whiteBalanceBlue";
// frames without one, such as FITS frames, give 1). The frames themselves are never changed.
enum WhiteBalance : int32_t {
    whiteBalanceNone = 0,
    whiteBalanceCamera = 1,
};

// The share of samples that the rejection method left out when a channel kind was last stacked.
struct SChannelRejected {
    int32_t kind = channelNone;
    float fraction = 0.0f;
};

// The outline and label of a stack's highlighted frame in bitmap coordinates, drawn over the
// stack's picture by the user interface (lines of width 1.0 in yellow 0xFFFF00; the label in a
// "Tahoma" face of weight 400, RGB (255, 255, 0) on a transparent background).
struct SFrameOverlay {
    float segments[4][4] = {}; // x0, y0, x1, y1 of each outline segment
    CString label;             // the frame node's name
    int32_t labelX = 0;        // top-left corner of the label
    int32_t labelY = 0;
    int32_t escapement = 0;  // label angle in tenths of a degree
    int32_t charHeight = 14; // pixels
};
using FFrameOverlayPainter = void (*)(CDisplayBitmap& bitmap, const SFrameOverlay& overlay);

// Installed once by the user interface at start-up; without it no overlay is drawn.
void SetFrameOverlayPainter(FFrameOverlayPainter painter);
// Whether the Shift key is held right now, asked of the user interface by Refresh. Installed
// once at start-up; without a query (the command line) Shift counts as not held.
void SetShiftKeyQuery(bool (*query)());
bool IsShiftKeyHeld();

class CImageStack : public IImageNode {
public:
    CImageStack(NodeId id, const CString& name = CString(), const CString& cacheKey = CString());
    ~CImageStack() override;

    IImageNode* FindImageByFilename(const CString& path) override;
    CString GetName() override;
    void RelocateFiles(const CString& oldFolder, const CString& newFolder) override;
    bool HitTestFrame(float x, float y, float scale, NodeId& id) override;
    bool SetHighlightedFrame(NodeId id) override;
    void RenderAligned(CDisplayBitmap& bitmap, const SRenderParams& request) override;
    void RenderViewPart(float zx, float zy, const SViewWindow& window,
                        std::unique_ptr<CDisplayBitmap>& bitmap, SViewPlacement& placement) override;
    bool GetChildStars(IImageNode* child, CStarList& stars) override;
    bool GetChildTransform(IImageNode* child, Transform2D* transform, Transform2D* inverse,
                           float* sizeXY) override;
    int GetChannelCount() override;
    void GetChannelHistogram(int index, CImageHistogram& histogram) override;
    void GetChannelInfo(int index, SChannelInfo& info) override;
    void GetChannelImage(int index, CImagePlane16& plane) override;
    void GetChannelWeights(int index, CImagePlaneFloat& plane) override;
    void ReleaseChannelImage(CImagePlane16& plane) override;
    void ReleaseChannelWeights(CImagePlaneFloat& plane) override;
    void RemoveChild(IImageNode* child, int& index) override;
    int GetChildCount() override;
    IImageNode* GetChild(int index) override;
    void AddChild(IImageNode* child, int index) override;
    bool CanHaveChildren() override { return true; }
    void NotifyChanged(IImageNode* child) override;
    ImageNodeType GetNodeType() override { return typeStack; }
    CString GetUpdateStatusText() override;
    bool NeedsUpdate() override;
    void Refresh() override;
    void Update(const SUpdateSignals& signals) override;
    bool GetChildPropertyBool(IImageNode* child, const CString& name) override;
    float GetChildPropertyFloat(IImageNode* child, const CString& name) override;
    // "alignmentStatus": where the stack stands with a frame, as the panes show it: "pending",
    // "aligned", "not aligned: no stars", "not aligned: no frames" (a stack inside it that has
    // no frames yet), "not aligned: no match", "not aligned: unreadable", or,
    // for an aligned frame the quality selection leaves out, "left out: " and its reason
    // ("left out: FWHM 4.8 > 4.0"). Empty for a calibration group and for nodes that are not
    // frames of the stack. "frameFailure": why an unreadable frame could not be read.
    CString GetChildPropertyString(IImageNode* child, const CString& name) override;
    bool GetPropertyBool(const CString& name) override;
    int GetPropertyInt(const CString& name) override;
    SPropertyRange GetPropertyRange(const CString& name) override;
    float GetPropertyFloat(const CString& name) override;
    CString GetPropertyString(const CString& name) override;
    void SetChildPropertyBool(IImageNode* child, const CString& name, bool value) override;
    void SetPropertyBool(const CString& name, bool value) override;
    void SetPropertyInt(const CString& name, int value) override;
    void SetPropertyFloat(const CString& name, float value) override;
    void SetPropertyString(const CString& name, const CString& value) override;
    void AddProcess(int kind) override;
    void GetCaptureDates(TArray<SCaptureDate>& dates) override;
    void BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) override;
    void LoadData(CWorkspaceIO& io) override;
    void SaveData(CWorkspaceIO& io) override;

    // Copies taken under the lock, for the command line, the panes and tests.
    CString GetCacheKey();
    SStackPassState GetPassState();
    TArray<SStackFrame> GetFrames();
    // Per frame, why the quality selection ("maxFwhm", "keepBest") leaves it out of the stacked
    // image; empty for a frame that is kept.
    std::vector<std::string> GetLeftOutReasons();
    TArray<SStackChannel> GetChannels();
    float GetResolution();
    NodeId GetHighlightedFrame();
    SRejectionSettings GetRejection();
    int32_t GetWhiteBalance();
    // Whether the last alignment pass placed every frame in frame order from the first.
    bool IsAlignedInOrder();
    // The "referenceFrame" set when it names none of the frames (empty otherwise): such a stack
    // aligns on the frame with the most stars instead.
    CString GetUnmatchedReference();
    // The rejected fraction of the channel kind's samples at the last stacking; 0 when the kind
    // has not been stacked (or nothing was rejected).
    float GetRejectedFraction(int32_t kind);
    bool IsBusy();
    // The calibration the frames were last analysed with (empty: none).
    CString GetCalibrationTag();
    CProcessChain& GetProcessChain() { return m_chain; }

private:
    struct SSnapshot;

    int FindFrame(IImageNode* child) const; // with the lock held
    int FindHighlighted() const;            // with the lock held; -1 without a highlight
    void RebuildChannels();                 // with the lock held
    std::vector<std::string> QualityReasons() const; // with the lock held
    CString FrameStatus(int index) const;            // with the lock held
    int ReferenceIndex() const;                      // with the lock held; -1 = automatic
    void RebuildChannelFrames();            // frame lists only (old files), with the lock held
    void ResetFrameAnalysis();              // with the lock held
    void SetProgress(const CString& text);
    void CopyBackFrame(const SAlignFrameRecord& record);
    // One update pass; true when it left out a frame it could not read and must run again.
    bool RunUpdatePass(const SUpdateSignals& signals);
    // Marks the frame unreadable with the reason and makes the canvas and the stacking run again
    // without it; false when the frame is not the stack's or is unreadable already.
    bool LeaveOutUnreadableFrame(IImageNode* node, const CString& failure);
    // "rejectedDesc": the rejected share of each channel ("L 0.41 %"), or "None (mean)".
    CString DescribeRejected();
    void KeepRejectedFractions(const TArray<SStackingChannel>& channels,
                               const TArray<SChannelStackCounts>& counts);
    bool RunProcessing(const SUpdateSignals& signals, SSnapshot& snapshot, bool& processed);
    void ApplyWhiteBalance(const SSnapshot& snapshot);
    bool MakeFinalImages(const SUpdateSignals& signals, const SSnapshot& snapshot, bool processed);
    void FinishUpdate(const SSnapshot& snapshot);
    bool MakeOverlay(const Transform2D& display, bool aligned, SFrameOverlay& overlay);
    // Calibration of the frames (see Calibration.h); called without the lock.
    bool CalibrationChanged();
    bool ApplyCalibration(const SUpdateSignals& signals);

    CString m_name;
    CString m_cacheKey;
    TArray<SStackFrame> m_frames;
    TArray<SStackChannel> m_channels;
    int32_t m_filter = channelLuminance;
    float m_resolution = 1.0f;
    float m_reservedFactor = 1.0f;
    SStackPassState m_pass;
    CProcessChain m_chain;
    bool m_collapsed = false;
    bool m_hasAddImagesButton = true;
    bool m_hasNewLuminanceButton = false;
    bool m_hasNewOneShotColorButton = false;
    bool m_hasNewRedButton = false;
    bool m_hasNewGreenButton = false;
    bool m_hasNewBlueButton = false;
    bool m_isMosaic = false;
    bool m_useDrizzle = false;
    bool m_useSynthFlatField = false;
    NodeId m_highlighted = 0; // 0: no child highlighted
    int32_t m_reserved1 = 0;
    TArray<IImageNode*> m_removed;
    mutable CCriticalSection m_lock;
    bool m_busy = false;
    CString m_progress;
    int32_t m_reserved2 = 0;
    SRejectionSettings m_rejection;
    int32_t m_whiteBalance = whiteBalanceNone;
    TArray<SChannelRejected> m_rejected;
    // Quality selection: frames whose FWHM exceeds maxFwhm (0 = no limit) and frames outside
    // the best keepBest percent stay out of the stack; referenceFrame names the frame to align
    // the others to (empty: the one with the most stars).
    SQualitySettings m_quality;
    CString m_referenceFrame;
    // An empty stack takes one stamp for being empty, not one per update cycle, so its parent
    // does not analyse it again after every change elsewhere.
    bool m_emptyStamped = false;
    // The records' last alignment pass placed every frame in frame order from the first, so a
    // frame added at the end can be placed alone (live stacking); saved with the records.
    bool m_alignedInOrder = false;
    // The calibration tag the frame records were analysed with; a new one analyses them again.
    CString m_calibrationTag;
};

// Calibration groups among a stack's children hold frames of their own; the stack neither
// analyses nor stacks them.
bool IsCalibrationGroupNode(IImageNode* node);
