#pragma once
// Display composition: the pixel work that turns 16-bit channel planes into a display bitmap.
// Which of a node's channels are shown (grey, RGB or LRGB) is decided by the caller
// (workspace/ChannelComposition.h); these functions only size, compose and sample.
//
// View rendering: grey and RGB at scale (1, 1) take the high byte of each sample; at any other
// scale the bitmap is (trunc(zx * W + 0.5), trunc(zy * H + 0.5)) and every pixel is sampled
// bilinearly through ViewSamplingTransform. LRGB is always shown at full size.
// Sampling: a bitmap pixel (x, y) maps to the plane position (u, v); when u, v >= 0 and the
// 2 x 2 neighbourhood at (trunc(u), trunc(v)) lies inside the plane, the bilinear value gives
// the grey byte trunc(value * kGreyByteFactor) or the colour byte trunc(value / kColourByteDivisor).
// Other pixels are left as they were (black in a new bitmap), so the last column and row of a
// plane are never reached.
//
// Threading: every function works only on its arguments; the planes are only read, so planes
// lent by the image store may be used while other threads read them too. Sampled and LRGB rows
// are composed in parallel (OpenMP, static schedule); each pixel is computed exactly as in a
// serial loop.
#include <cstdint>
#include <memory>

#include "image/DisplayBitmap.h"
#include "image/ImagePlane.h"
#include "image/Transform2D.h"

// The request of an aligned rendering: a frame drawn as its aligning stack sees it.
struct SRenderParams {
    int32_t planeVariant = 0; // always 0: the node's ordinary plane
    Transform2D forward;      // node pixel coordinates to bitmap coordinates
    Transform2D inverse;      // bitmap coordinates to node pixel coordinates
    bool applyLevelCurve = false;
    float gain = 1.0f;
    float knee = 0.0f;
    float blackPoint = 0.0f;
};

// 1 / kColourByteDivisor rounded to single precision.
constexpr float kGreyByteFactor = 0.003906097263097763f;
constexpr float kColourByteDivisor = 256.010009765625f;

// trunc(scale * size + 0.5) in single precision. A scale that is not a positive finite number
// throws CException "The display scale must be a positive number."; a result beyond the
// display bitmap limit throws code 2.
int ScaledDisplaySize(int size, float scale);

// The bitmap-to-plane transform of a scaled view: translate by (-bitmapW / 2, -bitmapH / 2),
// scale by (1 / zx, 1 / zy), translate by (planeW / 2, planeH / 2).
Transform2D ViewSamplingTransform(int planeWidth, int planeHeight, int bitmapWidth, int bitmapHeight,
                                  float zx, float zy);

// The view of one grey plane at scale (zx, zy); null when the plane is empty or the scaled size
// is 0 in either direction.
std::unique_ptr<CDisplayBitmap> RenderGreyView(const CImagePlane16& grey, float zx, float zy);
// The view of red, green and blue planes; null when any is empty or their sizes differ.
std::unique_ptr<CDisplayBitmap> RenderRgbView(const CImagePlane16& red, const CImagePlane16& green,
                                              const CImagePlane16& blue, float zx, float zy);
// The full-size view of luminance blended with red, green and blue (ComposeLrgbSample >> 8);
// null when any plane is empty or their sizes differ.
std::unique_ptr<CDisplayBitmap> RenderLrgbView(const CImagePlane16& luminance, const CImagePlane16& red,
                                               const CImagePlane16& green, const CImagePlane16& blue);

// Draws red, green and blue planes into the caller's bitmap through the request's inverse
// transform, each plane sampled within its own bounds into its own byte; pixels a plane does
// not reach keep that byte. With applyLevelCurve each plane is first passed through
// ApplyLevelCurve (gain, knee, black point) into a temporary plane, freed once sampled.
void RenderAlignedRgb(const CImagePlane16& red, const CImagePlane16& green, const CImagePlane16& blue,
                      const SRenderParams& request, CDisplayBitmap& bitmap);

// LRGB composition, shared by the display and the TIFF export: the factor l / m with
// m = (r + g + b) / 3 in single precision (0 when m is 0), and a composed sample
// trunc(c * factor + 0.5), held at 65535.
inline float LrgbFactor(uint16_t l, uint16_t r, uint16_t g, uint16_t b) {
    const float mean = float(uint32_t(r) + g + b) / 3.0f;
    return mean == 0.0f ? 0.0f : float(l) / mean;
}
inline uint16_t ComposeLrgbSample(uint16_t c, float factor) {
    const float value = float(c) * factor + 0.5f;
    return value >= 65535.0f ? uint16_t(65535) : uint16_t(value);
}
