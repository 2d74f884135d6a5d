#pragma once
// Integer rectangles and points of the user interface, in pixels. A rectangle's right and
// bottom are exclusive; width and height may be negative for an empty rectangle.
#include <algorithm>

struct SPoint {
    int x = 0;
    int y = 0;
};

struct SPointF {
    float x = 0.0f;
    float y = 0.0f;
};

struct SRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr SRect() = default;
    constexpr SRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    constexpr SRect Offset(int dx, int dy) const {
        return SRect(left + dx, top + dy, right + dx, bottom + dy);
    }
    constexpr SRect Intersect(const SRect& o) const {
        SRect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom));
        return r.IsEmpty() ? SRect() : r;
    }
    // Smallest rectangle holding both; an empty operand is ignored.
    constexpr SRect Union(const SRect& o) const {
        if (IsEmpty()) return o;
        if (o.IsEmpty()) return *this;
        return SRect(std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                     std::max(bottom, o.bottom));
    }
    constexpr bool operator==(const SRect&) const = default;
};
