#pragma once
// One-shot colour conversion: turns the raw 2 x 2 colour-filter mosaic of a colour camera
// frame into full-resolution red, green or blue planes.
//
// The filter layout is a BayerPattern of the mosaic plane; the camera table's colour cameras
// have bayerGBRG (row 0 and column 0 the first row and column of the file):
//   even row: green, blue, green, blue ...
//   odd row:  red, green, red, green ...
//
// Both operations re-allocate their output plane (its id kept, the input's size and scale,
// owns = true; pixels of an owned output are freed first, a borrowed output's pixels are left
// to their owner). Input and output may be the same plane.
//
// Threading: the operations read only their input and write only their output. Rows are
// shared out over OpenMP threads with a static schedule; every pixel is computed exactly as
// the serial code does, so the result does not depend on the thread count.
#include "fits/BayerPattern.h"
#include "image/ImagePlane.h"

// Replaces isolated hot pixels by the mean of their four nearest neighbours of the same colour.
// Only the positions of the greens matter, so GBRG and GRBG filter alike, as do RGGB and BGGR.
void SuppressHotPixels(const CImagePlane16& raw, CImagePlane16& cleaned, BayerPattern pattern = bayerGBRG);

// Interpolates the channel `kind` (channelRed, channelGreen or channelBlue; any other kind
// throws code 0) from a cleaned mosaic with gradient-corrected linear interpolation.
void Demosaic(const CImagePlane16& cleaned, int kind, CImagePlane16& channel,
              BayerPattern pattern = bayerGBRG);
