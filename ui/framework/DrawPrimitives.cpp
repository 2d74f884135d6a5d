/*
 * Draws straight into the 32-bit pixel rows of bitmaps. Frames and gradients are built from
 * FillRectColor, which clips to the target, with BlendColors supplying the gradient's rows. The
 * blending and copying routines first pass their block through ClipCopy and then walk the rows
 * without further bounds checks, so the clipping must stay ahead of the row access. No state is
 * kept between calls.
 */
#include "ui/framework/DrawPrimitives.h"

#include <algorithm>
#include <cstring>

namespace {

// The shift binds tighter than the mask: Channel(0xFF102030, 8) is 0x20.
uint32_t Channel(uint32_t pixel, int shift) {
    return pixel >> shift & 0xFF;
}

// The block of a copy that lies inside both bitmaps, as destination origin, source origin
// and size; false when nothing is left.
bool ClipCopy(const CDrawContext& dst, int& x, int& y, int& w, int& h, const CDrawContext& src, int& sx,
              int& sy) {
    if (!dst.CanDraw() || !src.CanDraw()) return false;
    // A cut at one side must move the other side's origin equally, or the picture would shift.
    // With x = -3, w = 10, sx = 0 the block becomes x = 0, w = 7, sx = 3.
    if (x < 0) {
        w += x;
        sx -= x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        sy -= y;
        y = 0;
    }
    // The source pass comes second and can only raise x, so x stays non-negative. With x = 2, w =
    // 10, sx = -4 the result is x = 6, w = 6, sx = 0.
    if (sx < 0) {
        w += sx;
        x -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        y -= sy;
        sy = 0;
    }
    // An origin beyond the right or bottom edge makes the size negative here, which the return
    // value reports as nothing left.
    w = std::min({w, dst.GetWidth() - x, src.GetWidth() - sx});
    h = std::min({h, dst.GetHeight() - y, src.GetHeight() - sy});
    return w > 0 && h > 0;
}

} // namespace

SColor BlendColors(SColor a, SColor b, int t) {
    t = std::clamp(t, 0, 255);
    // At t = 255 the result is exactly a, at 0 exactly b. The two separate divisions can lose one
    // step in between: blending 100 with 100 at t = 128 gives 49 + 50 = 99.
    auto mix = [t](int ca, int cb) { return cb * (255 - t) / 255 + ca * t / 255; };
    return SColor(mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue));
}

void FillRectColor(CDrawContext& dc, const SRect& r, SColor color) {
    if (!dc.CanDraw()) return;
    SRect clip = r.Intersect(dc.GetRect());
    uint32_t pixel = color.ToPixel();
    CBitmap& bitmap = *dc.GetBitmap();
    for (int y = clip.top; y < clip.bottom; ++y)
        std::fill(bitmap.GetRow32(y) + clip.left, bitmap.GetRow32(y) + clip.right, pixel);
}

void FrameRectColor(CDrawContext& dc, const SRect& r, SColor color, int width) {
    FillRectColor(dc, SRect(r.left + width, r.top, r.right - width, r.top + width), color);
    FillRectColor(dc, SRect(r.left + width, r.bottom - width, r.right - width, r.bottom), color);
    FillRectColor(dc, SRect(r.left, r.top, r.left + width, r.bottom), color);
    FillRectColor(dc, SRect(r.right - width, r.top, r.right, r.bottom), color);
}

void FillVerticalGradient(CDrawContext& dc, const SRect& r, SColor start, SColor end) {
    int h = r.Height();
    if (h <= 0) return;
    // For h = 5 the step is 64 and the rows use t = 0, 64, 128, 192 and 255; the last is 256
    // before clamping, so the final row is exactly `end`. A single row avoids the division by
    // zero.
    double step = h >= 2 ? 256.0 / (h - 1) : 0.0;
    FillRectColor(dc, SRect(r.left, r.top, r.right, r.top + 1), start);
    for (int i = 1; i < h; ++i) {
        int t = std::clamp(int(i * step + 0.5), 0, 255);
        FillRectColor(dc, SRect(r.left, r.top + i, r.right, r.top + i + 1), BlendColors(end, start, t));
    }
}

void AlphaBlendBitmap(CDrawContext& dst, const SRect& dstRect, const CDrawContext& src, const SRect& srcRect,
                      int constantAlpha, bool perPixelAlpha) {
    int x = dstRect.left, y = dstRect.top, sx = srcRect.left, sy = srcRect.top;
    // Nothing is scaled: when the sizes differ, the smaller width and height are used.
    int w = std::min(dstRect.Width(), srcRect.Width());
    int h = std::min(dstRect.Height(), srcRect.Height());
    if (!ClipCopy(dst, x, y, w, h, src, sx, sy)) return;
    uint32_t e = uint32_t(std::clamp(constantAlpha, 0, 255));
    CBitmap& target = *dst.GetBitmap();
    const CBitmap& source = *src.GetBitmap();
    for (int row = 0; row < h; ++row) {
        uint32_t* d = target.GetRow32(y + row) + x;
        const uint32_t* s = source.GetRow32(sy + row) + sx;
        for (int col = 0; col < w; ++col) {
            uint32_t sp = s[col], dp = d[col];
            uint32_t sa = perPixelAlpha ? Channel(sp, 24) : 255;
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                // The alpha byte takes sa rather than the stored byte, so a source treated as
                // opaque contributes 255 even if its fourth byte is 0.
                uint32_t sc = shift == 24 ? sa : Channel(sp, shift);
                uint32_t dc = Channel(dp, shift);
                uint32_t v;
                // The general formula gives the same values at e = 255. For sc = 64, sa = 128, dc
                // = 200 this branch yields 64 + 99 = 163; with e = 128 the other yields 32 + 149 =
                // 181. The cap keeps a colour larger than its alpha from spilling into the next
                // channel.
                if (e == 255)
                    v = std::min<uint32_t>(255, sc + dc * (255 - sa) / 255);
                else
                    v = std::min<uint32_t>(255, sc * e / 255 + dc * (255 - e * sa / 255) / 255);
                out |= v << shift;
            }
            d[col] = out;
        }
    }
}

void CopyBitmapRect(CDrawContext& dst, int x, int y, int w, int h, const CDrawContext& src, int sx, int sy) {
    if (!ClipCopy(dst, x, y, w, h, src, sx, sy)) return;
    // Within one bitmap the rows are copied in the order that never reads a row already written.
    bool upward = dst.GetBitmap() == src.GetBitmap() && y > sy;
    for (int i = 0; i < h; ++i) {
        int row = upward ? h - 1 - i : i;
        // Source and destination can overlap inside one row when y equals sy in the same bitmap,
        // which memmove allows and memcpy does not.
        std::memmove(dst.GetBitmap()->GetRow32(y + row) + x, src.GetBitmap()->GetRow32(sy + row) + sx,
                     size_t(w) * 4);
    }
}

// The XOR flips the three colour bytes and leaves alpha alone, so 0xFF102030 becomes 0xFFEFDFCF
// and a second inversion restores it.
void CopyBitmapRectInverted(CDrawContext& dst, int x, int y, int w, int h, const CDrawContext& src, int sx,
                            int sy) {
    if (!ClipCopy(dst, x, y, w, h, src, sx, sy)) return;
    for (int row = 0; row < h; ++row) {
        const uint32_t* s = src.GetBitmap()->GetRow32(sy + row) + sx;
        uint32_t* d = dst.GetBitmap()->GetRow32(y + row) + x;
        for (int col = 0; col < w; ++col)
            d[col] = s[col] ^ 0x00FFFFFFu;
    }
}
