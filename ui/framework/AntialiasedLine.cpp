/*
 * Draws lines straight into 32-bit pixels by stepping along the axis with the larger extent. At
 * each step CLinePlotter writes a solid run across the line and blends one flank pixel at either
 * end of it. An integer error term decides when the run moves sideways, while two running
 * coverages follow the distance between the true line and the run's centre. Input that is not
 * finite or too large is dropped before any conversion to int.
 */
#include "ui/framework/AntialiasedLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Keeps the conversion of a coordinate to int defined, and the difference of two coordinates
// within int range.
bool Usable(float v) {
    return std::isfinite(v) && std::fabs(v) < kMaxLineCoordinate;
}

class CLinePlotter {
public:
    CLinePlotter(CBitmap& bitmap, bool majorIsX, uint32_t color)
        : m_bitmap(bitmap), m_majorIsX(majorIsX), m_color(color),
          m_minorLimit(majorIsX ? bitmap.GetHeight() : bitmap.GetWidth()) {}

    uint32_t* At(int major, int minor) {
        int x = m_majorIsX ? major : minor;
        int y = m_majorIsX ? minor : major;
        if (x < 0 || y < 0 || x >= m_bitmap.GetWidth() || y >= m_bitmap.GetHeight()) return nullptr;
        return m_bitmap.GetRow32(y) + x;
    }

    void Run(int major, int from, int to) {
        // Clipping here bounds the loop by the bitmap's size even for a huge width; At() still
        // checks the major coordinate.
        from = std::max(from, 0);
        to = std::min(to, m_minorLimit - 1);
        for (int minor = from; minor <= to; ++minor)
            if (uint32_t* p = At(major, minor)) *p = m_color;
    }

    void Flank(int major, int minor, float coverage) {
        // Written as a negated comparison so that a NaN coverage is rejected too.
        if (!(coverage > 0.0f)) return;
        int a = int(std::lround(255.0f * std::min(coverage, 1.0f)));
        uint32_t* p = At(major, minor);
        if (!p || a == 0) return;
        if (a == 255) {
            *p = m_color;
            return;
        }
        uint32_t d = *p, out = 0;
        // Blends all four bytes, the fourth included: at a = 128, a colour byte of 255 over 0
        // gives 128.
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t c = m_color >> shift & 0xFF, dc = d >> shift & 0xFF;
            out |= ((c * uint32_t(a) + dc * uint32_t(255 - a)) / 255) << shift;
        }
        *p = out;
    }

private:
    CBitmap& m_bitmap;
    bool m_majorIsX;
    uint32_t m_color;
    int m_minorLimit;
};

} // namespace

void SetBitmapPixel(CBitmap& bitmap, SPointF point, uint32_t value) {
    if (!bitmap.IsValid() || !bitmap.Is32Bit() || !Usable(point.x) || !Usable(point.y)) return;
    int x = int(point.x), y = int(point.y);
    if (x < 0 || y < 0 || x >= bitmap.GetWidth() || y >= bitmap.GetHeight()) return;
    bitmap.SetPixel(x, y, value);
}

void DrawAntialiasedLine(CBitmap& bitmap, SPointF from, SPointF to, float width, uint32_t color) {
    if (!bitmap.IsValid() || !bitmap.Is32Bit()) return;
    if (!Usable(from.x) || !Usable(from.y) || !Usable(to.x) || !Usable(to.y) || !std::isfinite(width)) return;
    int x0 = int(from.x), y0 = int(from.y), x1 = int(to.x), y1 = int(to.y);
    int dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0) {
        SetBitmapPixel(bitmap, to, color);
        return;
    }
    float length = std::sqrt(float(dx) * float(dx) + float(dy) * float(dy));
    bool majorIsX = std::abs(dx) > std::abs(dy);
    int majorDiff = majorIsX ? dx : dy;
    int minorDiff = majorIsX ? dy : dx;
    int M = std::abs(majorDiff);
    // For a line with no minor extent s is never used, because the error then stays at -M.
    int s = minorDiff > 0 ? 1 : -1;
    // Half the line's extent along the minor axis, which grows with the slope. From (0,0) to (4,2)
    // at width 1 the length is 4.47, so h is 0.56, k is 0 and both flanks start at 0.31.
    float h = width * length / (2.0f * float(M));
    // The run is clipped to the bitmap; an absurd width only has to stay within int range.
    int k = int(std::min(h - 0.5f, 1073741824.0f));
    float negative = h - float(k) - 0.25f;
    float positive = negative;
    float q = float(minorDiff) / float(M);
    int majorStep = majorDiff > 0 ? 1 : -1;
    int majorLimit = majorIsX ? bitmap.GetWidth() : bitmap.GetHeight();

    CLinePlotter plot(bitmap, majorIsX, color);
    int major = majorIsX ? x0 : y0;
    int minor = majorIsX ? y0 : x0;
    long long error = -M;
    // Takes M steps from the start point, so the end point's own major position is not drawn.
    for (int step = 0; step < M; ++step, major += majorStep) {
        // Once past the bitmap in the walking direction no later step can draw.
        if ((majorStep > 0 && major >= majorLimit) || (majorStep < 0 && major < 0)) break;
        error += 2LL * std::abs(minorDiff);
        plot.Flank(major, minor - k - 1, negative);
        plot.Run(major, minor - k, minor + k);
        plot.Flank(major, minor + k + 1, positive);
        if (error >= 0) {
            // When the run shifts by one pixel, one flank gains a whole pixel of coverage and the
            // other loses it. In the 0.31 example with slope 0.5, the flanks after the first step
            // are 0.81 and -0.19, and the negative one is not drawn.
            minor += s;
            error -= 2LL * M;
            negative += float(s);
            positive -= float(s);
        }
        negative -= q;
        positive += q;
    }
}
