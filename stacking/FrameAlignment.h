#pragma once
// Frame alignment: the analysis of a stack's frames (star detection and the histogram levels of
// each frame) and the alignment pass that places every frame relative to a common reference.
//
// The reference is the frame with the most stars; the other frames are matched, one at a time
// and starting after the reference, against a star map into which every aligned frame's stars
// are merged, so frames that share few stars with the reference are placed through the frames
// between them. A frame whose match is refused is retried after the others; once every frame
// still left has been refused in a row, those frames stay "not aligned" ("no match"). A frame
// without stars is never tried ("no stars"). Frames that are not aligned take no part in the
// canvas or the stacking and keep the include flag the user gave them.
//
// Records: SAlignFrameRecord holds the fields of a stack's per-frame record that analysis and
// alignment read and write (named as the stack's own record fields); the stack runs the pass
// on a snapshot of its records and receives each aligned record through a callback.
//
// Threading: the pass runs on the calling thread (an update worker). With analysisThreads > 1
// the analysis of the frames (which only reads the frame nodes and writes each record) runs on
// that many threads; its results equal those of the serial order. The alignment itself is
// sequential. The callbacks are never called concurrently: `progress` from the thread that
// analyses or aligns a frame, `copyBack` from the calling thread. The restart event may be
// null.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/Array.h"
#include "base/CString.h"
#include "stacking/StarList.h"
#include "stacking/StarMap.h"
#include "workspace/ImageNode.h"

class CEvent;

// Where a frame stands in the alignment; saved with the frame record.
enum EAlignStatus : int32_t {
    alignPending = 0, // not analysed and aligned since it was added or changed
    alignAligned = 1,
    alignNoStars = 2,    // the analysis found no star (or the node has no image yet)
    alignNoMatch = 3,    // no match of its stars onto the others passed the acceptance test
    alignUnreadable = 4, // its image could not be read (the record's `failure` says why)
};
// "pending", "aligned", "no stars", "no match", "unreadable"; "pending" for unknown values.
const char* AlignStatusName(int32_t status);

// The failure of a frame file that lends no plane although it has channels.
extern const char* const kUnreadableFrameMessage;
// A frame read from a file (FITS or camera raw): when it lends no plane although it has
// channels, its file could not be read.
bool IsFrameFileNode(IImageNode* node);

// Whether the last alignment pass analysed the frame and could not place it.
inline bool IsAlignmentFailure(int32_t status) {
    return status == alignNoStars || status == alignNoMatch || status == alignUnreadable;
}

// A frame's placement: a frame point p maps to the reference point R(rotation) p + offset.
struct SAlignment {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float rotation = 0.0f; // radians, 0 for the first frame
};

struct SAlignFrameRecord {
    IImageNode* node = nullptr;
    UpdateStamp stamp = 0; // the node's stamp at the last analysis; 0 = never analysed
    bool include = true;   // the user's choice; alignment never changes it
    int32_t width = 0;     // size of the node's channel 0 plane at the last analysis
    int32_t height = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool aligned = false;
    int32_t alignStatus = alignPending; // EAlignStatus
    CStarList stars;      // centre-relative, scale-corrected
    float centerX = 0.0f; // width x scale x / 2: also the frame's half extents
    float centerY = 0.0f;
    float offsetX = 0.0f; // the SAlignment
    float offsetY = 0.0f;
    float rotation = 0.0f;
    float histogramPeak = 0.0f; // peak of the 512-bin histogram of channel 0
    float level25 = 0.0f;       // GetPercentileLevel (0.25) of that histogram
    float normalization = 1.0f; // set by the canvas step; 1.0 after analysis
    // Quality figures of the analysis (FrameQuality.h); 0 until a frame is analysed with them.
    float fwhm = 0.0f;       // median full width at half maximum of its stars, plane pixels
    float roundness = 0.0f;  // median minor / major axis of its stars, 0..1
    float background = 0.0f; // sky level, 16-bit units
    float noise = 0.0f;      // robust sigma of the sky, 16-bit units
    // Why the frame's image could not be read (a file deleted, cut short or damaged since it was
    // added); empty when it was read. Such a frame has no stars and is "unreadable".
    CString failure;
    // The light of each star of `stars` (same order), for trying the brightest stars first when
    // matching; filled by the analysis. Saved, so that frames added to the stack of a reopened
    // workspace are matched against the map of the frames before them without analysing those.
    std::vector<float> starFlux;
};

struct SMatchFit;

// Aligns one frame with its stars and half extents onto the map. The first frame (map without
// stars) is taken as it is when it has stars. Otherwise the frame's stars are matched against
// the map, the match is refined by least squares over every matched star (RefineMatch), and it
// is accepted only when it is real (IsHonestMatch) and the stars that land in sky the map
// already covers mostly match (IsMatchAccepted). A refused frame leaves the map unchanged
// (false). An accepted frame's stars are merged into the map, its footprint added, and its
// alignment set. `fit`, when given, receives the refined match of a frame that was tried.
// Callable on its own: a frame can be aligned against a map built by earlier calls.
// With `flux` (one value per star) the search starts from the brightest stars (SearchBrightStars)
// and the map learns the brightness of the stars merged into it; the polar search of
// MatchStars serves frames without brightness and, when the bright stars find no real match,
// frames of up to kPolarSearchStars stars.
bool AlignFrame(CStarMap& map, const CEvent* restart, float halfWidth, float halfHeight,
                const CStarList& stars, SAlignment& result, SMatchFit* fit = nullptr,
                std::span<const float> flux = {});

// Frames (and maps) with more stars than this are matched by their bright stars only: the polar
// search grows with the product of the two star counts.
constexpr int kPolarSearchStars = 200;

// Star analysis of one frame: the node's stamp, the size and scale of its channel 0 plane, its
// stars (DetectFrameStars) with their flux, centre, histogram peak and 25 % level, and its
// quality figures (MeasureFrameQuality); normalisation 1.0. A node
// without channels is skipped: no stars, size 0. The include flag is left as it is.
// A node that has channels but whose plane cannot be had (it throws, or lends none) keeps no
// stars and gets the reason in `failure`; only running out of memory is passed on.
// The node's plane is given back before returning, also when the node throws.
void AnalyzeFrame(SAlignFrameRecord& record);

struct SAlignPassHooks {
    // Receives "Analyzing <name>" and "Aligning <name>" as the pass reaches each frame.
    std::function<void(const CString& text)> progress;
    // Receives every record once it is aligned, to be copied into the stack's record of the
    // same node at once. When the pass is cancelled during the alignment, it also receives
    // every record not aligned yet, with aligned false and stamp 0, so that the stack never
    // keeps alignments of two different passes and analyses again next time.
    std::function<void(const SAlignFrameRecord& record)> copyBack;
    int analysisThreads = 1;
    // The frame to take as the reference; -1 (or a frame without stars) picks the frame with
    // the most stars, the first one on ties.
    int referenceIndex = -1;
    // Live stacking: frames are added at the end, one by one. When the records' last pass
    // aligned every frame in frame order from the first (`previousInOrder`), and the only
    // changed records are new, never analysed frames at the end that leave the first frame
    // the reference, only those are analysed and matched: the star map is rebuilt from the
    // placements of the frames before them, which is the map a full pass has when it reaches
    // the new frames, so the placements are the full pass's. `inOrder` (may be null) receives
    // whether this pass aligned in frame order from the first frame without a refusal.
    bool previousInOrder = false;
    bool* inOrder = nullptr;
};

// The alignment pass over the stack's frame records. When every record's stamp equals its
// node's stamp, nothing changed and the pass returns true at once. Otherwise it analyses every
// frame, aligns them all and sets `alignmentStamp` to a new update stamp; every record ends with
// its status, and the ones not aligned are given to `copyBack` too at the end. Returns false when
// the restart event was set (the alignment stamp is then left as it was). Exceptions of the
// frame nodes pass on (after every thread has stopped).
bool RunAlignmentPass(std::span<SAlignFrameRecord* const> frames, const CEvent* restart,
                      const SAlignPassHooks& hooks, UpdateStamp& alignmentStamp);
bool RunAlignmentPass(TArray<SAlignFrameRecord>& frames, const CEvent* restart, const SAlignPassHooks& hooks,
                      UpdateStamp& alignmentStamp);
