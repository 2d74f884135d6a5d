#pragma once
// Gradient removal: a synthetic flat field that lifts the sky background of a frame to one
// target level. The background is modelled on a coarse grid of square cells (side
// max(max(W, H) / 128, 32) pixels), cleaned of stars and outliers, and interpolated back to a
// plane of signed 16-bit corrections (two's complement in the samples) that AddSignedDelta adds
// to the frame.
//
// The Show Gradient flag is one process-wide boolean, false at start. While it is set the
// correction plane holds the background model itself instead of the corrections, so the user
// can inspect it.
//
// Threading: BuildSyntheticFlat reads the plane and the histogram and writes only the
// correction plane; its pixel passes share the cell rows out over OpenMP threads with a static
// schedule, and every cell is computed as the serial code would, so the result does not depend
// on the thread count. The flag may be read and set from any thread.
#include "image/ImageHistogram.h"
#include "image/ImagePlane.h"

bool GetShowGradient();
void SetShowGradient(bool show);

// Fills `correction` with the corrections that bring the background of `plane` to `level`
// (0..65535), using the background range, 90 % level and peak of `histogram` (the 512-bin
// histogram of the plane's channel). A correction plane of another size is re-allocated (its id
// kept, the plane's size and scale). A frame sample of 0 gets the correction 0. Nothing is done
// when the plane has no width, height or pixels. The first form reads the Show Gradient flag;
// the second takes its value from the caller.
void BuildSyntheticFlat(const CImagePlane16& plane, const CImageHistogram& histogram, int level,
                        CImagePlane16& correction);
void BuildSyntheticFlat(const CImagePlane16& plane, const CImageHistogram& histogram, int level,
                        CImagePlane16& correction, bool showModel);
