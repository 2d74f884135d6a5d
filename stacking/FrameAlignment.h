#pragma once
// Frame alignment: the analysis of a stack's frames (star detection and the histogram levels of
// each frame) and the alignment pass that places every frame relative to a common reference.
//
// The reference is the frame with the most stars; the other frames are matched, one at a time
// and starting after the reference, against a star map into which every aligned frame's stars
// are merged, so frames that share few stars with the reference are placed through the frames
// between them. A frame whose match is refused is retried after the others; once every frame
// still left has been refused in a row, the next one is accepted with the match found.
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

#include "base/Array.h"
#include "base/CString.h"
#include "stacking/StarList.h"
#include "stacking/StarMap.h"
#include "workspace/ImageNode.h"

class CEvent;

// A frame's placement: a frame point p maps to the reference point R(rotation) p + offset.
struct SAlignment {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float rotation = 0.0f; // radians, 0 for the first frame
};

struct SAlignFrameRecord {
    IImageNode* node = nullptr;
    UpdateStamp stamp = 0; // the node's stamp at the last analysis; 0 = never analysed
    bool include = true;   // cleared by the analysis of a frame without stars
    int32_t width = 0;     // size of the node's channel 0 plane at the last analysis
    int32_t height = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool aligned = false;
    CStarList stars;      // centre-relative, scale-corrected
    float centerX = 0.0f; // width x scale x / 2: also the frame's half extents
    float centerY = 0.0f;
    float offsetX = 0.0f; // the SAlignment
    float offsetY = 0.0f;
    float rotation = 0.0f;
    float histogramPeak = 0.0f; // peak of the 512-bin histogram of channel 0
    float level25 = 0.0f;       // GetPercentileLevel (0.25) of that histogram
    float normalization = 1.0f; // set by the canvas step; 1.0 after analysis
};

// Aligns one frame with its stars and half extents onto the map. The first frame (map without
// stars) is taken as it is. Otherwise the frame's stars are matched against the map; unless
// `forced`, a match that fails the acceptance test is refused (false, map unchanged). An
// accepted frame's stars are merged into the map, its footprint added, and its alignment set.
bool AlignFrame(CStarMap& map, const CEvent* restart, float halfWidth, float halfHeight,
                const CStarList& stars, SAlignment& result, bool forced);

// Star analysis of one frame: the node's stamp, the size and scale of its channel 0 plane, its
// stars (DetectFrameStars), centre, histogram peak and 25 % level; normalisation 1.0. A node
// without channels is skipped: no stars, size 0. A frame without stars loses its include flag.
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
};

// The alignment pass over the stack's frame records. When every record's stamp equals its
// node's stamp, nothing changed and the pass returns true at once. Otherwise it analyses every
// frame, aligns them all and sets `alignmentStamp` to a new update stamp. Returns false when
// the restart event was set (the alignment stamp is then left as it was). Exceptions of the
// frame nodes pass on (after every thread has stopped).
bool RunAlignmentPass(std::span<SAlignFrameRecord* const> frames, const CEvent* restart,
                      const SAlignPassHooks& hooks, UpdateStamp& alignmentStamp);
bool RunAlignmentPass(TArray<SAlignFrameRecord>& frames, const CEvent* restart, const SAlignPassHooks& hooks,
                      UpdateStamp& alignmentStamp);
