#pragma once
// Image planes: a rectangle of 16-bit or float pixels with a buffer id, pixel scale and an
// owns flag. Pixel (x, y) is element y * width + x; row 0 is the first row of the source file.
// A plane lent by the image store (owns false) must be returned with UnlockPlane.
#include <cstdint>
#include <utility>

#include "base/BlockRecycler.h"
#include "base/CString.h"

// The one factor between float (0..1) and 16-bit pixel values: the float nearest 65535.99.
constexpr float kWordScale = 65535.98828125f;

// The largest pixel count a plane may have: every pixel index fits in a signed 32-bit integer.
constexpr int64_t kMaxPlanePixels = 0x7FFFFFFF;

// Float to 16-bit conversion of the whole system: truncation toward zero, keeping the low 16 bits
// of the 32-bit result. A value outside the 32-bit range, or NaN, gives the processor's
// "integer indefinite" 0x80000000, whose low 16 bits are 0; that keeps the conversion defined
// for every input.
inline uint16_t TruncateToWord(float value) {
    if (value >= -2147483648.0f && value < 2147483648.0f) return uint16_t(uint32_t(int32_t(value)));
    return 0;
}

template <class T> struct TImagePlane {
    CString id;
    int32_t width = 0;
    int32_t height = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    T* pixels = nullptr;
    bool owns = false;

    TImagePlane() = default;
    ~TImagePlane() { FreeRecyclable(pixels); }
    TImagePlane(const TImagePlane&) = delete;
    TImagePlane& operator=(const TImagePlane&) = delete;
    TImagePlane(TImagePlane&& other) noexcept { *this = std::move(other); }
    TImagePlane& operator=(TImagePlane&& other) noexcept {
        if (this != &other) {
            FreeRecyclable(pixels);
            id = std::move(other.id);
            width = other.width;
            height = other.height;
            scaleX = other.scaleX;
            scaleY = other.scaleY;
            pixels = other.pixels;
            owns = other.owns;
            other.pixels = nullptr;
            other.Reset();
        }
        return *this;
    }

    bool IsEmpty() const { return width <= 0 || height <= 0 || pixels == nullptr; }
    int64_t GetPixelCount() const { return int64_t(width) * int64_t(height); }
    T* Row(int y) { return pixels + int64_t(y) * width; }
    const T* Row(int y) const { return pixels + int64_t(y) * width; }

    // Sets id and size and allocates width * height pixels (contents undefined); owns = true.
    // Earlier pixels are not freed. A negative size, a count above kMaxPlanePixels or a failed
    // allocation throws code 2, leaving id and size set, pixels null and owns false. A 0-pixel
    // plane gets null pixels.
    void Allocate(const CString& newId, int newWidth, int newHeight);
    void Adopt(const CString& newId, int newWidth, int newHeight, T* newPixels) {
        id = newId;
        width = newWidth;
        height = newHeight;
        pixels = newPixels;
        owns = false;
    }
    // Forgets the pixels without freeing them; keeps the id.
    void Reset() {
        width = height = 0;
        pixels = nullptr;
        owns = false;
        scaleX = scaleY = 1.0f;
    }
    void Free() {
        FreeRecyclable(pixels);
        Reset();
    }
    T* Detach() {
        T* p = pixels;
        Reset();
        return p;
    }
};

using CImagePlane16 = TImagePlane<uint16_t>;
using CImagePlaneFloat = TImagePlane<float>;

// Makes `plane` an owned plane of width x height, keeping its id: an empty plane or one of
// another size is freed (when owned) and allocated anew; one of that size is left as it is.
// The scale is left to the caller.
template <class T> void EnsurePlaneSize(TImagePlane<T>& plane, int width, int height) {
    if (!plane.IsEmpty() && plane.width == width && plane.height == height) return;
    CString id = plane.id;
    if (plane.owns) plane.Free();
    plane.Reset();
    plane.Allocate(id, width, height);
}

// Level curve of a display or export plane.
struct SLevelCurve {
    float gain = 1.0f;
    float knee = 0.0f;
    float blackPoint = 0.0f;
};

// Pixel operations. A source that is empty (IsEmpty) counts as 0 x 0. A destination of another
// size than the result is freed and re-allocated with an empty id, the source's size and the
// source's scale; one of the same size keeps its id and scale. Planes of mismatched sizes where
// equal sizes are required throw CException "Image planes differ in size.".
void CopyPlane(const CImagePlane16& source, CImagePlane16& destination);
void CopyPlane(const CImagePlaneFloat& source, CImagePlaneFloat& destination);
// destination = clamp(source + (int16)delta, 0, 65535); destination may alias source or delta.
void AddSignedDelta(const CImagePlane16& source, const CImagePlane16& delta, CImagePlane16& destination);
// x = v / kWordScale - black; 0 when x < 0, else min(65535, kWordScale * gain * x / (x + knee))
// truncated (TruncateToWord; 0/0 at x = knee = 0 gives 0).
void ApplyLevelCurve(const CImagePlane16& source, const SLevelCurve& curve, CImagePlane16& destination);
// destination (already allocated, same size) = TruncateToWord(source * kWordScale).
void FloatToWord(const CImagePlaneFloat& source, CImagePlane16& destination);
