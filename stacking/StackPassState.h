#pragma once
// SStackPassState: what a stack's update steps leave for the next update. Ten 32-bit words in
// the order they are saved: the canvas (size, origin, reference levels) and the stamps of the
// alignment, canvas, stacking and processing steps (0 = never done). A step runs again when
// its stamp is not newer than the stamp of the step before it.
//
// Threading: a plain value; the stack copies it into its update snapshot under its lock.
#include <cstdint>

#include "workspace/ImageNode.h"

struct SStackPassState {
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    float canvasOriginX = 0.0f;
    float canvasOriginY = 0.0f;
    float referenceBackground = 0.0f;
    float lowestFrameLevel = 0.0f;
    UpdateStamp alignmentStamp = 0;
    UpdateStamp canvasStamp = 0;
    UpdateStamp stackingStamp = 0;
    UpdateStamp processingStamp = 0;

    // The canvas step ran after the last alignment and found no placed frame to span.
    bool IsComputedEmpty() const {
        return canvasStamp > alignmentStamp && (canvasWidth <= 0 || canvasHeight <= 0);
    }
};
static_assert(sizeof(SStackPassState) == 40, "the pass state is ten 32-bit words");
