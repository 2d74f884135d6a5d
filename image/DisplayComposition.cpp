/*
 * Turns 16-bit image planes into 32-bit display bitmaps: one plane as grey, three as colour, or a
 * luminance plane combined with three colours. The view renderers clip the requested window to the
 * view, report its placement and fill a bitmap of just the clipped size. At scale one they take
 * samples straight from the rows; at other scales each bitmap pixel is mapped back into the plane
 * and interpolated. The aligned renderer instead draws into a bitmap the caller made.
 */
#include "image/DisplayComposition.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"
#include "base/Parallel.h"

namespace {

bool SameSize(const CImagePlane16& a, const CImagePlane16& b) {
    return a.width == b.width && a.height == b.height;
}

bool IsScaleOne(float zx, float zy) {
    return zx == 1.0f && zy == 1.0f;
}

// Bilinear value of the plane at (u, v), or false when the 2 x 2 neighbourhood is not inside.
inline bool SampleBilinear(const CImagePlane16& plane, float u, float v, float& value) {
    // u < width - 1 is trunc(u) + 1 < width for u >= 0, tested before converting so that far
    // positions never overflow the conversion.
    if (!(u >= 0.0f && v >= 0.0f && u < float(plane.width - 1) && v < float(plane.height - 1))) return false;
    // Both coordinates are at least 0 here, so the conversion rounds down and the fractions lie in
    // [0, 1). With u = 2.25, x0 is 2 and fx is 0.25; samples 100 and 200 blend to 125.
    const int x0 = int(u);
    const int y0 = int(v);
    const float fx = u - float(x0);
    const float fy = v - float(y0);
    const uint16_t* top = plane.Row(y0) + x0;
    // The row below starts plane.width samples on, so rows must lie back to back. The bounds test
    // above guarantees that top[1] and bottom[1] exist.
    const uint16_t* bottom = top + plane.width;
    const float upper = float(top[0]) * (1.0f - fx) + float(top[1]) * fx;
    const float lower = float(bottom[0]) * (1.0f - fx) + float(bottom[1]) * fx;
    value = upper * (1.0f - fy) + lower * fy;
    return true;
}

// Samples one plane through `transform`: the grey byte into red, green and blue, or the colour
// byte into the one byte at `shift`, keeping the pixel's other bytes. Bitmap pixel (x, y) is
// view pixel (originX + x, originY + y), the point the transform maps.
void SamplePlane(const CImagePlane16& plane, const Transform2D& transform, CDisplayBitmap& bitmap, bool grey,
                 int shift, int originX = 0, int originY = 0) {
    if (plane.IsEmpty() || bitmap.IsEmpty()) return;
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    // The bits a pass must leave alone. For green (shift 8) this is 0xFFFF00FF, so red and blue
    // from other passes survive; grey replaces all three colour bytes.
    const uint32_t keep = grey ? 0xFF000000u : ~(0xFFu << shift);
#pragma omp parallel for schedule(static) if (UseParallelLoop(int64_t(width) * height))
    for (int y = 0; y < height; ++y) {
        uint32_t* out = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            float u, v, value;
            transform.Apply(float(originX + x), float(originY + y), u, v);
            // A point outside the plane leaves the pixel as it was, which is black in a new
            // bitmap.
            if (!SampleBilinear(plane, u, v, value)) continue;
            uint32_t pixel;
            if (grey) {
                const uint32_t byte = uint32_t(value * kGreyByteFactor);
                pixel = CDisplayBitmap::MakePixel(byte, byte, byte);
            } else {
                pixel = uint32_t(value / kColourByteDivisor) << shift;
            }
            out[x] = (out[x] & keep) | pixel;
        }
    }
}

// The window clipped to a view of viewWidth x viewHeight, stored in the placement.
SViewPlacement PlaceWindow(const SViewWindow& window, int viewWidth, int viewHeight, int pictureWidth,
                           int pictureHeight) {
    SViewPlacement placement;
    placement.viewWidth = viewWidth;
    placement.viewHeight = viewHeight;
    placement.pictureWidth = pictureWidth;
    placement.pictureHeight = pictureHeight;
    // A negative width or height asks for the whole view and the window's position is ignored.
    // WindowSize makes the same test, and the two must agree.
    if (window.width < 0 || window.height < 0) return placement;
    // The upper bound is the view's size, not its last pixel: a window starting at 500 in a view
    // 400 wide is placed at 400, from which WindowSize gets width 0.
    placement.left = std::clamp(window.left, 0, viewWidth);
    placement.top = std::clamp(window.top, 0, viewHeight);
    return placement;
}

// The clipped window's width and height (0 when nothing of the view is inside it).
void WindowSize(const SViewWindow& window, const SViewPlacement& placement, int& width, int& height) {
    if (window.width < 0 || window.height < 0) {
        width = placement.viewWidth;
        height = placement.viewHeight;
        return;
    }
    // The far edge comes from the window's unclipped start, so a part cut off on the left is lost,
    // not shifted: left -10 and width 50 in a view 100 wide give width 40. The sum is 64-bit
    // because it may exceed an int.
    const int64_t right = std::min<int64_t>(int64_t(window.left) + window.width, placement.viewWidth);
    const int64_t bottom = std::min<int64_t>(int64_t(window.top) + window.height, placement.viewHeight);
    width = int(std::max<int64_t>(right - placement.left, 0));
    height = int(std::max<int64_t>(bottom - placement.top, 0));
}

// Places the window in a view and makes the black bitmap of its clipped size; null when the
// clipped window is empty.
std::unique_ptr<CDisplayBitmap> MakeWindowBitmap(const SViewWindow& window, int viewWidth, int viewHeight,
                                                 int pictureWidth, int pictureHeight,
                                                 SViewPlacement* placementOut, SViewPlacement& placement) {
    placement = PlaceWindow(window, viewWidth, viewHeight, pictureWidth, pictureHeight);
    // Reported before the empty test, so the caller learns the view's size even when no bitmap
    // comes back.
    if (placementOut) *placementOut = placement;
    int width = 0, height = 0;
    WindowSize(window, placement, width, height);
    if (width == 0 || height == 0) return nullptr;
    return std::make_unique<CDisplayBitmap>(width, height);
}

constexpr int kRedShift = 16;
constexpr int kGreenShift = 8;
constexpr int kBlueShift = 0;

} // namespace

int ScaledDisplaySize(int size, float scale) {
    // Written as a negated comparison so that NaN is refused along with zero and negative scales.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        ThrowMessage("The display scale must be a positive number.");
    // Adding one half rounds to the nearest pixel: 101 at scale 0.5 gives 51, while 1 at scale
    // 0.25 gives 0, which the callers treat as an empty view. The limit test must precede the
    // conversion, since converting a float too large for an int is undefined.
    const float scaled = scale * float(size) + 0.5f;
    if (!(scaled < float(CDisplayBitmap::kMaxDisplayPixels))) ThrowOutOfMemory();
    return int(scaled);
}

// Maps a view pixel back to the plane point it shows: the view's centre moves to the origin, the
// scale is divided out, and the origin moves to the plane's centre. For a plane 100 wide at scale
// 0.5 the view is 50 wide, and x = 0 goes to -25, then -50, then 0.
Transform2D ViewSamplingTransform(int planeWidth, int planeHeight, int bitmapWidth, int bitmapHeight,
                                  float zx, float zy) {
    const Transform2D centre =
        Transform2D::Translation(-float(bitmapWidth) / 2.0f, -float(bitmapHeight) / 2.0f);
    const Transform2D scale = Transform2D::Scaling(1.0f / zx, 1.0f / zy);
    const Transform2D place = Transform2D::Translation(float(planeWidth) / 2.0f, float(planeHeight) / 2.0f);
    return centre.Then(scale).Then(place);
}

std::unique_ptr<CDisplayBitmap> RenderGreyView(const CImagePlane16& grey, float zx, float zy,
                                               const SViewWindow& window, SViewPlacement* placementOut) {
    // Cleared first so that a null return for an empty plane leaves no stale placement with the
    // caller.
    if (placementOut) *placementOut = SViewPlacement{};
    if (grey.IsEmpty()) return nullptr;
    SViewPlacement placement;
    if (IsScaleOne(zx, zy)) {
        auto bitmap = MakeWindowBitmap(window, grey.width, grey.height, grey.width, grey.height, placementOut,
                                       placement);
        if (!bitmap) return nullptr;
        const int width = bitmap->Width();
        const int height = bitmap->Height();
        // A byte per sample is bound by memory, not by the processor: one thread does it.
        for (int y = 0; y < height; ++y) {
            const uint16_t* in = grey.Row(placement.top + y) + placement.left;
            uint32_t* out = bitmap->Row(y);
            for (int x = 0; x < width; ++x) {
                const uint32_t byte = in[x] >> 8;
                out[x] = CDisplayBitmap::MakePixel(byte, byte, byte);
            }
        }
        return bitmap;
    }
    const int width = ScaledDisplaySize(grey.width, zx);
    const int height = ScaledDisplaySize(grey.height, zy);
    if (width == 0 || height == 0) {
        if (placementOut) *placementOut = PlaceWindow(window, width, height, grey.width, grey.height);
        return nullptr;
    }
    auto bitmap = MakeWindowBitmap(window, width, height, grey.width, grey.height, placementOut, placement);
    if (!bitmap) return nullptr;
    // The transform takes the whole view's size, not the bitmap's; the window enters only through
    // the origin. Using the clipped size would shift the picture.
    SamplePlane(grey, ViewSamplingTransform(grey.width, grey.height, width, height, zx, zy), *bitmap, true, 0,
                placement.left, placement.top);
    return bitmap;
}

std::unique_ptr<CDisplayBitmap> RenderRgbView(const CImagePlane16& red, const CImagePlane16& green,
                                              const CImagePlane16& blue, float zx, float zy,
                                              const SViewWindow& window, SViewPlacement* placementOut) {
    if (placementOut) *placementOut = SViewPlacement{};
    if (red.IsEmpty() || green.IsEmpty() || blue.IsEmpty()) return nullptr;
    // Rows of all three planes are indexed with the size and placement taken from red, so a
    // smaller plane would be read past its end.
    if (!SameSize(red, green) || !SameSize(red, blue)) return nullptr;
    SViewPlacement placement;
    if (IsScaleOne(zx, zy)) {
        auto bitmap =
            MakeWindowBitmap(window, red.width, red.height, red.width, red.height, placementOut, placement);
        if (!bitmap) return nullptr;
        const int width = bitmap->Width();
        const int height = bitmap->Height();
        for (int y = 0; y < height; ++y) {
            const uint16_t* r = red.Row(placement.top + y) + placement.left;
            const uint16_t* g = green.Row(placement.top + y) + placement.left;
            const uint16_t* b = blue.Row(placement.top + y) + placement.left;
            uint32_t* out = bitmap->Row(y);
            for (int x = 0; x < width; ++x)
                out[x] = CDisplayBitmap::MakePixel(r[x] >> 8, g[x] >> 8, b[x] >> 8);
        }
        return bitmap;
    }
    const int width = ScaledDisplaySize(red.width, zx);
    const int height = ScaledDisplaySize(red.height, zy);
    if (width == 0 || height == 0) {
        if (placementOut) *placementOut = PlaceWindow(window, width, height, red.width, red.height);
        return nullptr;
    }
    auto bitmap = MakeWindowBitmap(window, width, height, red.width, red.height, placementOut, placement);
    if (!bitmap) return nullptr;
    const Transform2D transform = ViewSamplingTransform(red.width, red.height, width, height, zx, zy);
    // The passes share one transform and origin, which keeps the colours in register. Each writes
    // only its own byte, so their order does not matter.
    SamplePlane(red, transform, *bitmap, false, kRedShift, placement.left, placement.top);
    SamplePlane(green, transform, *bitmap, false, kGreenShift, placement.left, placement.top);
    SamplePlane(blue, transform, *bitmap, false, kBlueShift, placement.left, placement.top);
    return bitmap;
}

std::unique_ptr<CDisplayBitmap> RenderLrgbView(const CImagePlane16& luminance, const CImagePlane16& red,
                                               const CImagePlane16& green, const CImagePlane16& blue,
                                               const SViewWindow& window, SViewPlacement* placementOut) {
    if (placementOut) *placementOut = SViewPlacement{};
    if (luminance.IsEmpty() || red.IsEmpty() || green.IsEmpty() || blue.IsEmpty()) return nullptr;
    if (!SameSize(luminance, red) || !SameSize(luminance, green) || !SameSize(luminance, blue))
        return nullptr;
    SViewPlacement placement;
    auto bitmap = MakeWindowBitmap(window, luminance.width, luminance.height, luminance.width,
                                   luminance.height, placementOut, placement);
    if (!bitmap) return nullptr;
    const int width = bitmap->Width();
    const int height = bitmap->Height();
    const int left = placement.left;
    const int top = placement.top;
#pragma omp parallel for schedule(static) if (UseParallelLoop(int64_t(width) * height))
    for (int y = 0; y < height; ++y) {
        const uint16_t* l = luminance.Row(top + y) + left;
        const uint16_t* r = red.Row(top + y) + left;
        const uint16_t* g = green.Row(top + y) + left;
        const uint16_t* b = blue.Row(top + y) + left;
        uint32_t* out = bitmap->Row(y);
        for (int x = 0; x < width; ++x) {
            // One factor, taken from all four samples, is applied to red, green and blue alike;
            // the low byte is dropped only after composing.
            const float factor = LrgbFactor(l[x], r[x], g[x], b[x]);
            out[x] = CDisplayBitmap::MakePixel(ComposeLrgbSample(r[x], factor) >> 8,
                                               ComposeLrgbSample(g[x], factor) >> 8,
                                               ComposeLrgbSample(b[x], factor) >> 8);
        }
    }
    return bitmap;
}

// Draws into the caller's bitmap without clearing it: where a plane has no sample, the colour byte
// already there stays. The planes' sizes are not compared, since sampling tests each plane against
// its own bounds.
void RenderAlignedRgb(const CImagePlane16& red, const CImagePlane16& green, const CImagePlane16& blue,
                      const SRenderParams& request, CDisplayBitmap& bitmap) {
    const CImagePlane16* planes[3] = {&red, &green, &blue};
    const int shifts[3] = {kRedShift, kGreenShift, kBlueShift};
    const SLevelCurve curve{request.gain, request.knee, request.blackPoint};
    for (int i = 0; i < 3; ++i) {
        if (!request.applyLevelCurve) {
            SamplePlane(*planes[i], request.inverse, bitmap, false, shifts[i], request.originX,
                        request.originY);
            continue;
        }
        // The curve is applied to a separate copy of the whole plane before interpolation, leaving
        // the source unchanged. The copy is freed when the iteration ends, so at most one exists
        // at a time.
        CImagePlane16 levelled;
        ApplyLevelCurve(*planes[i], curve, levelled);
        SamplePlane(levelled, request.inverse, bitmap, false, shifts[i], request.originX, request.originY);
    }
}
