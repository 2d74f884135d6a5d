#pragma once
// The linear picture of a node as a 32-bit float FITS file (export/FitsFloatWriter.h), for other
// astronomy programs.
//
// A stack writes its stacked channels in the frames' own units, ADU: the "-Stacked" planes (the
// weighted mean of the calibrated, level-matched frames, 0..1) times 65535.99, before HDR
// brightening and RL sharpening; `processed` writes the "-Processed" planes instead, when the
// stack's process chain made them. One channel colour gives a 2-D image; colour gives a cube of
// red, green and blue (an LRGB stack's colours carry the luminance, as its TIFF does). Another
// node writes its 16-bit channels as they are. The header names the frames stacked (NCOMBINE),
// their summed exposure (EXPTIME, seconds), the earliest capture (DATE-OBS), the camera
// (INSTRUME) and the filter (FILTER) when the frames share one, BUNIT, CREATOR and HISTORY lines
// with the calibration masters applied and the rejection, high-resolution and gradient settings.
//
// Threading: the caller's thread; the planes are borrowed from the image store and the node.
#include "base/CString.h"

class IImageNode;

// Writes through a temporary file renamed into place; a node without channels writes nothing.
// Throws "There is no image to save." when a channel's plane is missing.
void SaveImageAsFits(IImageNode& node, const CString& path, bool processed);
