#pragma once
// Stack combination: the stacking step of a stack's update. Every included frame of a channel
// is resampled onto the common canvas (ComputeCanvas), its brightness matched to the reference
// background, and the frames are averaged weighted by exposure. Each channel yields two float
// planes in the image store, saved to its cache: "<name>-Stacked" (the average, 0..1) and
// "<name>-Weight" (the summed weights, in exposure seconds).
//
// Frame kernels: a frame is placed on the canvas by its centre's canvas position, its rotation
// and its scale (canvas pixels per frame pixel along the frame's axes): frame pixel (i, j) lies
// at R(rotation) ((i - W / 2) scaleX, (j - H / 2) scaleY) + position. A frame weight plane of
// 1 x 1 (a raw frame: its exposure) weights every sample alike; one of the frame's size (a child
// stack's "-Weight" plane) weights each sample, and a child stack's sample 0 means "no data".
//
// Threading: everything runs on the update worker that updates the stack, on its snapshot of
// the records. The kernels, the hot pixel removal and the normalisation share bands of rows (of
// the canvas or the plane) out over OpenMP threads; each canvas pixel receives its samples in
// the order of the frames (and of the drops), so the result is the same for any thread count.
// Frame planes are borrowed from the frame nodes and given back after use (also when an
// exception passes); the output planes belong to the step until they are handed to the image
// store. `progress` is called on the calling thread.
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/Array.h"
#include "base/CString.h"
#include "base/Exception.h"
#include "base/Sync.h"
#include "image/ImagePlane.h"
#include "stacking/FrameAlignment.h"
#include "stacking/StackCanvas.h"
#include "stacking/StackPassState.h"
#include "stacking/StackRejectionMethod.h"

// What the stacking throws when a frame's plane cannot be read (its file deleted, cut short or
// damaged since its analysis): the read's exception with the frame it came from, so that the
// stack can leave that frame out and stack the others.
class CFrameReadFailure : public CException {
public:
    CFrameReadFailure(const CException& cause, IImageNode* frame) : CException(cause), m_frame(frame) {}
    IImageNode* GetFrame() const { return m_frame; }

private:
    IImageNode* m_frame;
};

// A frame as the stacking step sees it: the stack's record and its level adjustments.
struct SStackingFrame {
    const SAlignFrameRecord* record = nullptr;
    SLevelAdjustments levels;
};

// A channel of the stack: its name (prefix of its planes), its kind (1 luminance, 2 red,
// 3 green, 4 blue) and the indices of every frame that has a channel of that kind, in frame
// order, included or not.
struct SStackingChannel {
    CString name;
    int32_t kind = 0;
    TArray<int32_t> frames;
};

struct SStackOptions {
    float resolution = 1.0f; // F: 2 while "useDrizzle" is set
    int32_t filter = 1;      // kind given to the frames' luminance channels
    bool useDrizzle = false; // later frames of a channel are added as drops
    bool useSynthFlatField = false;
    SRejectionSettings rejection; // rejectionNone: the plain weighted mean
    std::function<void(const CString& text)> progress; // "Stacking <frame name>"; may be empty
};

// What stacking one channel found: the samples its canvas pixels received and how many of them
// the rejection method left out (0 for the plain mean and the median).
struct SChannelStackCounts {
    int64_t samples = 0;
    int64_t rejected = 0;

    // The rejected fraction, 0 when there were no samples.
    float RejectedFraction() const { return samples > 0 ? float(double(rejected) / double(samples)) : 0.0f; }
};

// The stacking step. Nothing is done (true) while the stacking stamp is newer than the canvas
// stamp and every channel's "-Stacked" plane exists. Otherwise every channel is stacked in
// order; a set restart event (may be null) after a channel ends the step with false, leaving
// the stamp. At the end a new stamp becomes the stacking stamp. `counts` (may be null) receives
// one entry per channel stacked, in channel order; it stays empty when nothing was done.
bool StackChannels(const CEvent* restart, std::span<const SStackingFrame> frames,
                   std::span<const SStackingChannel> channels, const SStackOptions& options,
                   SStackPassState& state, TArray<SChannelStackCounts>* counts = nullptr);

// Builds the two planes of one channel and hands them to the image store (saved to its cache).
// An empty canvas produces nothing. Frames whose plane is missing or empty, or whose weight
// plane is missing, empty or of another size than the plane (other than 1 x 1), are skipped.
// With a rejection method set, the samples of every frame are gathered band by band and
// combined per canvas pixel (StackRejection.h).
void StackChannel(std::span<const SStackingFrame> frames, const SStackingChannel& channel,
                  const SStackOptions& options, const SStackPassState& state,
                  SChannelStackCounts* counts = nullptr);

struct SFramePlacement {
    float positionX = 0.0f; // canvas position of the frame centre
    float positionY = 0.0f;
    float rotation = 0.0f; // radians
    float scaleX = 1.0f;   // canvas pixels per frame pixel
    float scaleY = 1.0f;
    float valueFactor = 1.0f; // c of LevelMatchFactor
};

// A band of canvas rows that the planes handed to a kernel hold: plane row r is canvas row
// firstRow + r of a canvas canvasHeight rows high (-1: the planes hold the whole canvas).
struct SCanvasRows {
    int firstRow = 0;
    int canvasHeight = -1;
};

// The rows of a frame that the frame planes handed to a kernel hold: plane row r is frame row
// firstRow + r of a frame frameHeight rows high (-1: the planes hold the whole frame). A child
// stack's weight plane then holds the same rows. Samples that would need rows the planes do not
// hold are left out.
struct SFrameRows {
    int firstRow = 0;
    int frameHeight = -1;
};

// Inverse mapping: every canvas pixel whose frame position (X, Y) has its 2 x 2 neighbourhood
// inside the frame gets the bilinear frame sample v, brightness-matched to
// v' = c v + (65535.99 - c 65535.99); the accumulator gains v' w and the weight plane w. A
// child stack's pixel is skipped where a neighbour sample or the interpolated value is 0.
// Accumulator and weight plane must have the same size (else CException); an empty frame, a
// weight plane that fits neither rule, or a scale of 0 adds nothing.
void StackFrameBilinear(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, const CImagePlane16& frame,
                        const CImagePlaneFloat& frameWeights, const SFramePlacement& placement,
                        const SCanvasRows& rows = SCanvasRows(), const SFrameRows& frameRows = SFrameRows());

// Forward mapping: each frame pixel is dropped 16 times, at offsets a ex / 4 + b ey / 4
// (a, b = 0..3) where ex and ey are the canvas steps of `dropSize` frame pixels along the frame's
// axes, when every drop lands on the canvas. Each drop adds v' w and w. Same rules as above,
// without the zero test.
void StackFrameDrizzle(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, const CImagePlane16& frame,
                       const CImagePlaneFloat& frameWeights, const SFramePlacement& placement,
                       float dropSize, const SCanvasRows& rows = SCanvasRows(),
                       const SFrameRows& frameRows = SFrameRows());

// A cleaned copy (same size and scale): every interior pixel that IsHotPixel finds is replaced
// by the mean of its eight neighbours (truncated); border rows and columns are copied.
CImagePlane16 RemoveHotPixels(const CImagePlane16& plane);
// The same into `cleaned`, which keeps its buffer when it already has the plane's size (its id
// is then kept too; a new buffer gets an empty id). `cleaned` must not be `plane`.
void RemoveHotPixels(const CImagePlane16& plane, CImagePlane16& cleaned);

// A view of pixels owned elsewhere (a buffer holding rows of a plane) as a plane, for the
// kernels; the pixels stay their owner's.
template <class T> class TPlaneView {
public:
    TPlaneView(T* pixels, int width, int height) { m_plane.Adopt(CString(), width, height, pixels); }
    ~TPlaneView() { m_plane.Reset(); }
    TPlaneView(const TPlaneView&) = delete;
    TPlaneView& operator=(const TPlaneView&) = delete;
    TImagePlane<T>& Plane() { return m_plane; }

private:
    TImagePlane<T> m_plane;
};

// One channel of one frame as the stacking step places it on the canvas: the frame's planes,
// borrowed from its node for the life of this object (given back also when an exception
// passes), the plane prepared for stacking (hot pixels removed from a camera frame, the sky
// gradient corrected with "useSynthFlatField") and its placement and brightness factor.
class CFrameChannelSource {
public:
    // `prepared` is scratch room for the prepared plane, kept from frame to frame so that frames
    // of one size reuse one buffer; it must outlive the source. Without `prepareNow` the source
    // only borrows the frame's planes (reading them is the slow part, and needs no scratch room)
    // and Prepare must follow before it is used.
    CFrameChannelSource(const SStackingFrame& frame, const SStackingChannel& channel, int index,
                        const SStackOptions& options, const SStackPassState& state, CImagePlane16& prepared,
                        bool prepareNow = true);
    ~CFrameChannelSource();
    CFrameChannelSource(const CFrameChannelSource&) = delete;
    CFrameChannelSource& operator=(const CFrameChannelSource&) = delete;

    // Removes hot pixels, corrects the gradient and places the frame, into the scratch room; with
    // the same arguments as the source was made with.
    void Prepare(const SStackingFrame& frame, const SStackingChannel& channel, int index,
                 const SStackOptions& options, const SStackPassState& state);
    // The plane has pixels and a weight plane that fits it.
    bool IsUsable() const { return m_usable; }
    // A child stack's weights: one per frame pixel, rather than the frame's one exposure.
    bool HasPixelWeights() const;
    // Adds the frame to canvas planes (of the whole canvas or of a band of its rows) with the
    // bilinear kernel or, `asDrops`, the drop kernel. Nothing when the source is not usable.
    void AddTo(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, bool asDrops,
               const SCanvasRows& rows = SCanvasRows()) const;
    // Copies into `strip` the rows of the prepared plane (and of a child stack's weights) that
    // the kernel reads for canvas rows firstRow .. firstRow + count - 1 of a canvas canvasWidth
    // wide, so that the frame can be given back before the band is
    // stacked. The strip keeps its buffers when they are large enough.
    // `inPlace`: the strip reads the rows where they are, and is only usable while this source
    // lives.
    void CopyRows(int firstRow, int count, int canvasWidth, bool asDrops, class CFrameStrip& strip,
                  bool inPlace = false) const;

private:
    IImageNode* m_node;
    CImagePlane16 m_image;
    CImagePlaneFloat m_weights;
    CImagePlane16& m_prepared;
    const CImagePlane16* m_plane = nullptr;
    SFramePlacement m_placement;
    bool m_usable = false;
};

// The rows of one prepared frame that a band of canvas rows needs (CFrameChannelSource::CopyRows),
// with its placement: adds to planes holding canvas rows of that band exactly what the whole
// frame adds there.
class CFrameStrip {
public:
    CFrameStrip() = default;
    CFrameStrip(const CFrameStrip&) = delete;
    CFrameStrip& operator=(const CFrameStrip&) = delete;
    CFrameStrip(CFrameStrip&&) = default;
    CFrameStrip& operator=(CFrameStrip&&) = default;

    // Adds the strip to canvas planes holding canvas rows `rows` (within the band it was copied for).
    void AddTo(CImagePlaneFloat& accumulator, CImagePlaneFloat& weights, const SCanvasRows& rows) const;

private:
    friend class CFrameChannelSource;
    // The rows, and a child stack's weights of the same rows (else the frame's one weight): in
    // the strip's own buffers, grown as needed and not cleared (every pixel is copied in before
    // use), or in the source's planes.
    const uint16_t* m_pixels = nullptr;
    const float* m_weights = nullptr;
    std::unique_ptr<uint16_t[]> m_pixelBuffer;
    std::unique_ptr<float[]> m_weightBuffer;
    size_t m_pixelRoom = 0, m_weightRoom = 0;
    int m_width = 0;
    int m_rows = 0;
    SFrameRows m_frameRows;
    SFramePlacement m_placement;
    bool m_asDrops = false;
    bool m_usable = false;
    bool m_pixelWeights = false;
};

// Calls `visit` for every channel of every included frame of the channel's frame list that
// adds to the channel, in the order of the list and of the frames' channels, with the frame,
// the frame's channel index and whether it is added as drops (with "useDrizzle", every entry
// of the list but the first). Shows "Stacking <frame name>" before each frame.
void ForEachFrameChannel(std::span<const SStackingFrame> frames, const SStackingChannel& channel,
                         const SStackOptions& options,
                         const std::function<void(const SStackingFrame& frame, int index, bool asDrops)>& visit);

// One pixel of a stacked plane from its sums: s / (W x 65535.99) clamped to 0..1, 0 where
// W x 65535.99 is not above 0 (and for NaN).
inline float NormalizedSample(float sum, float weight) {
    const float divisor = weight * kWordScale;
    const float value = divisor > 0.0f ? sum / divisor : 0.0f;
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// Turns the accumulated sums into the average: s / (W x 65535.99) clamped to 0..1, 0 where
// W x 65535.99 is not above 0. The weight plane keeps the sums.
void NormalizeStack(CImagePlaneFloat& accumulator, const CImagePlaneFloat& weights);
