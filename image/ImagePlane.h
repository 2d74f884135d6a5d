#pragma once
// Image planes: a rectangle of 16-bit or float pixels with a buffer id, pixel scale and an
// owns flag. Pixel (x, y) is element y * width + x; row 0 is the first row of the source file.
// A plane lent by the image store (owns false) must be returned with UnlockPlane.
#include <cstdint>

#include "base/CString.h"

// The one factor between float (0..1) and 16-bit pixel values: the float nearest 65535.99.
constexpr float kWordScale = 65535.98828125f;

template <class T> struct TImagePlane {
    CString id;
    int32_t width = 0;
    int32_t height = 0;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    T* pixels = nullptr;
    bool owns = false;

    TImagePlane() = default;
    ~TImagePlane() { delete[] pixels; }
    TImagePlane(const TImagePlane&) = delete;
    TImagePlane& operator=(const TImagePlane&) = delete;
    TImagePlane(TImagePlane&& other) noexcept { *this = std::move(other); }
    TImagePlane& operator=(TImagePlane&& other) noexcept {
        if (this != &other) {
            delete[] pixels;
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
    // Earlier pixels are not freed. A size that overflows or cannot be allocated throws code 2,
    // leaving id and size set and pixels null.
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
        delete[] pixels;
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

// Level curve of a display or export plane.
struct SLevelCurve {
    float gain = 1.0f;
    float knee = 0.0f;
    float blackPoint = 0.0f;
};

void CopyPlane(const CImagePlane16& source, CImagePlane16& destination);
void CopyPlane(const CImagePlaneFloat& source, CImagePlaneFloat& destination);
// destination = clamp(source + (int16)delta, 0, 65535); destination may alias source or delta.
void AddSignedDelta(const CImagePlane16& source, const CImagePlane16& delta, CImagePlane16& destination);
void ApplyLevelCurve(const CImagePlane16& source, const SLevelCurve& curve, CImagePlane16& destination);
// destination (already allocated, same size) = source * kWordScale truncated, low 16 bits.
void FloatToWord(const CImagePlaneFloat& source, CImagePlane16& destination);
