#pragma once
// Pixel-exact drawing primitives on 32-bit bitmaps (blue in the low byte, then green, red and
// alpha). Rectangles are right and bottom exclusive and clipped to the target; a context
// without a 32-bit bitmap draws nothing. User-interface thread only.
#include <cstdint>

#include "ui/framework/Color.h"
#include "ui/framework/MemoryDC.h"

// Each of red, green, blue: b x (255 - t) / 255 + a x t / 255, each product divided
// separately with the remainder dropped; t is held within 0..255.
SColor BlendColors(SColor a, SColor b, int t);

// Fills r with the colour (opaque).
void FillRectColor(CDrawContext& dc, const SRect& r, SColor color);
// Four filled bands of `width`: top and bottom between left + width and right - width, left
// and right over the full height.
void FrameRectColor(CDrawContext& dc, const SRect& r, SColor color, int width);
// Row 0 is `start`; row i >= 1 is BlendColors(end, start, t), t = trunc(i x step + 0.5) held
// within 0..255, step = 256 / (h - 1) (0 for one row); the last row is `end`.
void FillVerticalGradient(CDrawContext& dc, const SRect& r, SColor start, SColor end);

// Source-over composition of a 32-bit source whose colours are premultiplied by its alpha.
// With the per-pixel flag and constant alpha 255: d = s + d x (255 - sa) / 255 per byte,
// held at 255. With a constant alpha e below 255: d = s x e / 255 + d x (255 - e x sa / 255)
// / 255. Without the per-pixel flag the source counts as opaque (sa = 255). The rectangles
// have the same size; the pieces outside either bitmap are skipped.
void AlphaBlendBitmap(CDrawContext& dst, const SRect& dstRect, const CDrawContext& src, const SRect& srcRect,
                      int constantAlpha, bool perPixelAlpha);

// Plain copy of a w x h block (every byte), and the copy with each colour byte replaced by
// 255 minus itself.
void CopyBitmapRect(CDrawContext& dst, int x, int y, int w, int h, const CDrawContext& src, int sx, int sy);
void CopyBitmapRectInverted(CDrawContext& dst, int x, int y, int w, int h, const CDrawContext& src, int sx,
                            int sy);
