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
    Transform2D forward;      // node pixel coordinates to view coordinates
    Transform2D inverse;      // view coordinates to node pixel coordinates
    bool applyLevelCurve = false;
    float gain = 1.0f;
    float knee = 0.0f;
    float blackPoint = 0.0f;
    // The bitmap holds the view from this pixel on: bitmap pixel (x, y) is view pixel
    // (originX + x, originY + y), sampled exactly as in a bitmap of the whole view.
    int32_t originX = 0;
    int32_t originY = 0;
};

// A part of a view, in the whole view's pixels: columns left .. left + width - 1, rows top ..
// top + height - 1. A negative width or height asks for the whole view.
struct SViewWindow {
    int left = 0;
    int top = 0;
    int width = -1;
    int height = -1;
};

// Where a rendered part lies: the whole view's size, the place of the bitmap's top-left pixel
// in it (the wanted window clipped to the view) and the picture's size at scale 1.
struct SViewPlacement {
    int viewWidth = 0;
    int viewHeight = 0;
    int left = 0;
    int top = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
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

// Each view renderer draws only `window` of the view (the whole view by default), clipped to
// the view; every pixel is the one a whole view would hold there. `placement`, when given,
// receives the view's size and the place of the part (also when nothing is drawn).

// The view of one grey plane at scale (zx, zy); null when the plane is empty or the scaled size
// (or the clipped window) is 0 in either direction.
std::unique_ptr<CDisplayBitmap> RenderGreyView(const CImagePlane16& grey, float zx, float zy,
                                               const SViewWindow& window = {},
                                               SViewPlacement* placement = nullptr);
// The view of red, green and blue planes; null when any is empty or their sizes differ.
std::unique_ptr<CDisplayBitmap> RenderRgbView(const CImagePlane16& red, const CImagePlane16& green,
                                              const CImagePlane16& blue, float zx, float zy,
                                              const SViewWindow& window = {},
                                              SViewPlacement* placement = nullptr);
// The full-size view of luminance blended with red, green and blue (ComposeLrgbSample >> 8);
// null when any plane is empty or their sizes differ.
std::unique_ptr<CDisplayBitmap> RenderLrgbView(const CImagePlane16& luminance, const CImagePlane16& red,
                                               const CImagePlane16& green, const CImagePlane16& blue,
                                               const SViewWindow& window = {},
                                               SViewPlacement* placement = nullptr);

// Draws red, green and blue planes into the caller's bitmap through the request's inverse
// transform (bitmap pixels offset by the request's origin), each plane sampled within its own bounds into its
// own byte; pixels a plane does not reach keep that byte. With applyLevelCurve each plane is first passed
// through ApplyLevelCurve (gain, knee, black point) into a temporary plane, freed once sampled.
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
