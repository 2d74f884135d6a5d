#pragma once
// The canvas step of a stack's update and the brightness factors of the stacking step.
//
// ComputeCanvas sizes the common canvas that holds every rotated and shifted frame (in canvas
// pixels: one reference unit is F canvas pixels, F = 1, or 2 for high-resolution stacking),
// places the reference frame's centre on it, and picks the common sky background: the darkest
// frame background, at least 10000.
//
// LevelMatchFactor and ChannelLevelFactor give the factor c with which a frame sample v becomes
// v' = 65535.99 - c x (65535.99 - v): the frame's background maps to the target level and full
// white stays full white.
//
// Threading: plain functions on the caller's records; the canvas step runs on the update worker
// that updates the stack, on its snapshot of the frame records.
#include <cstdint>
#include <span>

#include "base/Sync.h"
#include "stacking/FrameAlignment.h"
#include "stacking/StackPassState.h"

// A frame's level adjustments in thousandths, entries for the channel kinds 1 to 4
// ("stackLevelAdj", "stackRedLevelAdj", "stackGreenLevelAdj", "stackBlueLevelAdj"). An entry
// that is not set reads 0.
struct SLevelAdjustment {
    bool isSet = true;
    float value = 0.0f;
};

struct SLevelAdjustments {
    SLevelAdjustment entries[4];

    // The value of the entry of channel kind 1..4; 0 when unset or for another kind.
    float Get(int kind) const {
        if (kind < 1 || kind > 4 || !entries[kind - 1].isSet) return 0.0f;
        return entries[kind - 1].value;
    }
};

// The largest canvas a stack stacks on: 2^28 pixels, float planes of 1 GiB (a high-resolution
// stack of a mosaic of several of the largest frames fits). Larger canvases come only from
// damaged frame records or a damaged workspace file; stacking refuses them as out of memory
// rather than allocating planes beyond any memory.
constexpr int64_t kMaxCanvasPixels = int64_t(1) << 28;

// The canvas step. Does nothing (true) while the canvas stamp is newer than the alignment
// stamp. Otherwise, from every record with a size (include and aligned flags are not looked
// at), sets the canvas size and origin, the reference background max(10000, smallest peak) and
// the lowest frame level min(50000, every 25 % level), stores each record's normalisation
// factor LevelMatchFactor(smallest peak, its peak), and takes a new canvas stamp. Returns false
// when the restart event (may be null) is set at the end.
bool ComputeCanvas(std::span<SAlignFrameRecord* const> frames, float resolution, SStackPassState& state,
                   const CEvent* restart);

// (65535.99 - target) / (65535.99 - background) when background < 65535.99, else 1.
float LevelMatchFactor(float target, float background);

// The brightness factor of channel `kind` from a frame's level adjustments: kL = adjustment / 1000
// + 1 for luminance; for red, green and blue their factors rescaled to sum 3, times kL. Kinds
// outside 1..4 give 1.
float ChannelLevelFactor(const SLevelAdjustments& adjustments, int kind);
