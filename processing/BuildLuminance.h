#pragma once
// BuildLuminance: reduces a processing job's channels to one brightness plane, from which the
// HDR and RL masks are made.
//
// Threading: the caller owns the destination; the job's input planes are only read. Rows are
// shared out among OpenMP threads (static schedule); each pixel is computed independently.
#include "image/ImagePlane.h"

struct SProcessJob;

// The first luminance channel's input plane copied, or, without a luminance channel, the
// per-pixel maximum over every channel's input plane. With no channel or an empty first input
// the destination is freed and left empty. A destination that is empty or of another size is
// (re)allocated with the first input's size, keeping its id. Further channels whose planes
// differ in size from the first are left out.
void BuildLuminance(const SProcessJob& job, CImagePlaneFloat& destination);
