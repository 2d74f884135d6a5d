#pragma once
// Quality figures of a frame, measured in the stack's analysis pass beside star detection: the
// sky background and its noise, and the width and shape of the frame's stars. They tell the
// astronomer which frames were taken in poor seeing, through cloud or with trailing, and let
// the stack leave such frames out.
//
// Background: the median of every sample of the plane. Noise: 1.4826 x the median absolute
// difference of horizontally neighbouring pixels over sqrt(2) (a robust standard deviation
// that neither the stars nor a gradient of the sky move much).
//
// Stars: each star is measured by the intensity-weighted second moments of its pixels above the
// local sky (the median of a square ring around it) within a window that grows with the star
// (3.5 sigma, at least 4 and at most 20 pixels). The covariance gives the star's axes; its FWHM
// is 2.3548 x the root of their mean square (exact for a Gaussian), its roundness minor / major.
// A star counts as well measured when its window and ring lie on the plane, it is not
// saturated, its peak stands at least 10 noise sigmas above the sky and its moments are
// positive. The frame's FWHM and roundness are the medians over its well measured stars (over
// every measured star when none is well measured; 0 without any).
//
// Units: plane pixels and 16-bit levels.
//
// Threading: plain functions; the plane is only read.
#include <vector>

#include "image/ImagePlane.h"
#include "stacking/StarList.h"

struct SFrameQuality {
    float fwhm = 0.0f;
    float roundness = 0.0f;
    float background = 0.0f;
    float noise = 0.0f;
};

struct SStarShape {
    float flux = 0.0f;      // summed light above the local sky; 0 when not measured
    float fwhm = 0.0f;      // pixels
    float roundness = 0.0f; // minor / major axis, 0..1
    bool wellMeasured = false;
};

// Median and robust sigma of every sample of the plane; both 0 for an empty plane.
void MeasureBackground(const CImagePlane16& plane, float& background, float& noise);

// The shape of a star centred near plane pixel position (x, y).
SStarShape MeasureStar(const CImagePlane16& plane, float x, float y, float noise);

// Background, noise, FWHM and roundness of a plane whose stars are at the plane pixel positions
// `pixelStars`; `flux`, when given, receives each star's flux in list order.
SFrameQuality MeasureFrameQuality(const CImagePlane16& plane, const CStarList& pixelStars,
                                  std::vector<float>* flux = nullptr);
