#pragma once
// GaussianBlur: the recursive Gaussian filter of Young and van Vliet (1995), applied along every
// row and then along every column with zero boundary conditions. Its cost per pixel is the same
// whatever the radius (three feedback terms per direction); its effective width is an
// approximation of a Gaussian of standard deviation radius / 3.5.
//
// Threading: the caller owns both planes for the call. Rows, and then columns, are shared out
// among OpenMP threads with a static schedule; every line is filtered by the same serial
// recursion, so the result is bit-identical whatever the thread count.
#include "image/ImagePlane.h"

// destination = source blurred with standard deviation radius / 3.5. Does nothing when the source
// is empty or its width or height is 3 or less. The destination may be the source (filtered in
// place). A destination that is empty or of another size is freed (when it owns its pixels) and
// re-allocated under its own id with the source's size and scale; a destination of the source's
// size is written directly. The destination must not be a plane borrowed from the image store.
void GaussianBlur(const CImagePlaneFloat& source, CImagePlaneFloat& destination, float radius);
