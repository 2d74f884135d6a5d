#pragma once
// Star detection: the positions of the stars of one frame, found on its 16-bit plane with fixed
// thresholds taken from the plane's histogram (mean M and maximum X).
//
// FindStars scans the plane for local maxima above a brightness threshold and refines each
// with CentroidStar; it lowers the threshold in five steps until enough stars are found, and
// finally makes sure the brightest star of the frame is in the list (FindBrightestStar).
// Positions are plane pixel indices: x is the column, y the row, and a star centred on a pixel
// has that pixel's integer position. DetectFrameStars gives the frame-level list: positions
// multiplied by the plane's scale factors and relative to the frame centre.
//
// Threading: no state and no locks; the functions read the plane and write only their outputs,
// so different threads may detect stars in different frames (or the same plane) at once.
#include <cstdint>

#include "image/ImageHistogram.h"
#include "image/ImagePlane.h"
#include "stacking/StarList.h"

class CFrameImage;

// Clears the list and fills it with the stars of the plane, in the order the last pass found
// them; when the fallback finds the brightest star, that star comes last.
void FindStars(const CImagePlane16& plane, const CImageHistogram& histogram, CStarList& stars);

// Refines the star position (x, y) over the (2r + 1) x (2r + 1) window around the pixel it
// truncates to: the pixel must be the window's maximum, not a hot pixel, and at least
// `minContrast` above the window's darkest sample; the new position is the centroid of the
// window's samples above the background of the window's border ring. Returns false and leaves
// the position unchanged when the window does not fit in the plane, r < 1, or a test fails.
bool CentroidStar(const CImagePlane16& plane, uint16_t minContrast, int halfWindow, float& x, float& y);

// True when pixel (x, y) is an isolated spike: it stands at least 3 mean absolute deviations
// away from the mean of its eight neighbours. Pixels on the border of the plane (without eight
// neighbours) and pixels whose neighbours are all equal are never hot.
bool IsHotPixel(const CImagePlane16& plane, int x, int y);

// The brightest pixel that is neither hot nor in a flat neighbourhood, refined with a 25 x 25
// window; true with the refined position and a radius of 12.0 on success.
bool FindBrightestStar(const CImagePlane16& plane, const CImageHistogram& histogram, float& x, float& y,
                       float& radius);

// The frame's stars for alignment: FindStars on the frame's plane and histogram, positions
// multiplied by the plane's scale factors, then made relative to GetCenter.
void DetectFrameStars(CFrameImage& frame, CStarList& stars);
