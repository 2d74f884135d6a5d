#pragma once
// What the desktop's Info views tell about the frames of a stack: for every frame its name,
// where it stands (aligned and included, excluded by the user, left out by the quality
// selection, not aligned and why, or not analysed yet), its quality figures (stars, FWHM,
// roundness, background, noise) and its alignment (x, y and rotation in degrees, as the
// "alignOffsetX", "alignOffsetY" and "alignRotation" properties give them). Read from the
// stack's records at the moment of the call, so each call follows the engine.
//
// Threading: any thread; the stack's getters take its lock briefly.
#include <cstdint>
#include <vector>

#include "base/CString.h"
#include "workspace/ImageNode.h"

// Where a frame stands, in the order the Info views check them.
enum EFrameState : int32_t {
    frameStatePending = 0,  // not analysed and aligned since it was added or changed
    frameStateExcluded = 1, // the user took it out of the stack
    frameStateNoStars = 2,  // not aligned: the analysis found no star
    frameStateNoMatch = 3,  // not aligned: no real match of its stars
    frameStateLeftOut = 4,  // aligned, left out by "maxFwhm" or "keepBest"
    frameStateIncluded = 5, // aligned and taking part in the stack
};

struct SFrameFigures {
    IImageNode* node = nullptr; // valid while the stack holds it; `id` finds it again later
    NodeId id = 0;
    CString name;
    int32_t state = frameStatePending; // EFrameState
    int32_t alignStatus = 0;           // the record's EAlignStatus
    CString reason;                    // why the quality selection left it out ("FWHM 4.8 > 4.0")
    bool aligned = false;              // placed on the stack's reference
    bool analysed = false;             // the analysis found its stars
    // The analysis gave its quality figures (a workspace of an older version keeps the stars of
    // its analysis but has no figures until the frame is analysed again).
    bool measured = false;
    int32_t stars = 0;
    float fwhm = 0.0f;       // plane pixels
    float roundness = 0.0f;  // minor / major axis
    float background = 0.0f; // 16-bit units
    float noise = 0.0f;      // 16-bit units
    float offsetX = 0.0f;    // 0 while not aligned
    float offsetY = 0.0f;
    float rotation = 0.0f;    // degrees, -180..180
    bool highlighted = false; // the frame highlighted in the stack's picture
};

// The frames of a stack in frame order, calibration groups left out; empty for other nodes.
std::vector<SFrameFigures> ReadStackFrameFigures(IImageNode& stack);
// The figures of a frame as its parent stack holds them; false when the parent is no stack or
// does not align the node (a calibration group).
bool ReadFrameFigures(IImageNode& frame, SFrameFigures& figures);

// One word for a table column: "included", "excluded", "left out", "no match", "no stars",
// "pending".
CString FrameStateWord(const SFrameFigures& figures);
// The whole status: "aligned, included", "aligned, excluded", "aligned, left out: FWHM 4.8 >
// 4.0", "not aligned: no match" (", excluded" added when the user also took it out), "pending".
CString DescribeFrameState(const SFrameFigures& figures);
