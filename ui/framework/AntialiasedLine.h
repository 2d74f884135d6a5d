#pragma once
// An anti-aliased line of a given width on a 32-bit pixel bitmap, walked one pixel per step
// along its major axis: a solid run across the minor axis with one partly covered flank pixel
// on each side. The colour is a raw pixel value (blue in the low byte). Pixels outside the
// bitmap are skipped. User-interface thread only.
#include <cstdint>

#include "ui/framework/Bitmap.h"

// Writes `value` at the integer parts of the point when it lies inside the bitmap.
void SetBitmapPixel(CBitmap& bitmap, SPointF point, uint32_t value);

// Lines whose end points lie beyond +-kMaxLineCoordinate (or are not numbers) are not drawn.
constexpr float kMaxLineCoordinate = 16777216.0f;
void DrawAntialiasedLine(CBitmap& bitmap, SPointF from, SPointF to, float width, uint32_t color);
