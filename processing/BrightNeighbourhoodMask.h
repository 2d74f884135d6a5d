#pragma once
// BrightNeighbourhoodMask: marks the pixels whose whole neighbourhood is bright.
//
// Threading: the caller owns both planes for the call. Bands of rows are shared out among OpenMP
// threads (static schedule); the counts are integers, so the result does not depend on the
// thread count.
#include "image/ImagePlane.h"

// destination = 1.0 where no source pixel of the n x n square centred on the pixel (clipped at
// the borders) is below the threshold, else 0.0; n = 2 * trunc(halfSize + 0.5) + 1 (a negative
// half size counts as 0). The destination may be the source. A destination that is empty or of
// another size is freed (when it owns its pixels) and re-allocated under its own id with the
// source's size and scale. An empty source leaves the destination untouched.
void BrightNeighbourhoodMask(const CImagePlaneFloat& source, CImagePlaneFloat& destination, float halfSize,
                             float threshold);
