#pragma once
// CBitmap: a bitmap of the user interface, owning (or wrapping) a QImage.
//
// Two kinds occur. Pixel bitmaps are written directly by the program: 32-bit pixels with blue
// in the low byte, then green, red and a fourth byte used as alpha where the bitmap is
// composited (Format_RGB32, or Format_ARGB32_Premultiplied once an alpha channel was set), or
// the native format of a loaded bitmap resource (8-bit palette, 1-bit, ...). Device bitmaps
// are screen-compatible 32-bit copies with an opaque fourth byte, used for plain copying.
// SBitmapInfo describes a bitmap's pixels for direct access.
//
// Failures (allocation, missing resource, unsupported pixel format) raise CException.
// User-interface thread only.
#include <QImage>
#include <cstdint>

#include "ui/framework/Geometry.h"

enum EBitmapFormat {
    bitmapFormat32 = 0,
    bitmapFormat24 = 1,
    bitmapFormat555 = 2,
    bitmapFormat565 = 3,
    bitmapFormat8 = 4,
    bitmapFormat8Bytes = 5, // read as single bytes wherever 8-bit data is read
    bitmapFormat4 = 6,
    bitmapFormat1 = 7,
};

struct SBitmapInfo {
    int width = 0;
    int height = 0;
    int format = bitmapFormat32;
    uint8_t* bits = nullptr; // top row
    int stride = 0;          // bytes; row r starts at bits + r * stride
    int paletteCount = 0;
    uint32_t palette[256] = {}; // 0x00RRGGBB
};

class CBitmap {
public:
    // Largest width or height accepted for a new bitmap.
    static constexpr int kMaxDimension = 32768;

    CBitmap() = default;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    CBitmap(CBitmap&& other) noexcept;
    CBitmap& operator=(CBitmap&& other) noexcept;
    ~CBitmap() = default;

    // A 32-bit pixel bitmap of width x height, every byte 0 (black, alpha 0).
    void Create32(int width, int height);
    // A 24-bit pixel bitmap (blue, green, red; rows padded to 4 bytes), every byte 0.
    void Create24(int width, int height);
    // A screen-compatible bitmap of width x height; recreated only when the size differs.
    void EnsureDeviceBitmap(int width, int height);
    // Loads bitmap resource `id`; as a pixel bitmap it keeps its stored format, otherwise it
    // becomes a device bitmap.
    void LoadResource(int id, bool asPixelBitmap);
    // Turns a pixel bitmap into a device bitmap of the same colours.
    void ConvertToDevice();
    // Wraps 32-bit blue-green-red-x pixel memory without copying; the memory must outlive
    // the bitmap (or the next Release). stride is in bytes and positive.
    void WrapPixels(void* bits, int width, int height, int stride);
    // Takes an image as it is (tests and loaders).
    void Attach(QImage image, bool pixelBitmap);
    void Release();

    // Sets the alpha byte of every 32-bit pixel inside r to `alpha`, keeping the colour bytes.
    void SetAlpha(const SRect& r, uint8_t alpha);
    // Copies the values of an 8-bit source (or the low byte of a 32-bit one) into the alpha
    // bytes of r, source pixel (0, 0) going to (r.left, r.top); with `premultiply` the colour
    // bytes are scaled by the alpha.
    void CopyAlphaFrom(const CBitmap& source, const SRect& r, bool premultiply);

    bool IsValid() const { return !m_image.isNull(); }
    bool IsPixelBitmap() const { return m_pixel; }
    int GetWidth() const { return m_image.width(); }
    int GetHeight() const { return m_image.height(); }
    SRect GetRect() const { return SRect(0, 0, GetWidth(), GetHeight()); }
    bool Is32Bit() const;
    // Row y of a 32-bit bitmap.
    uint32_t* GetRow32(int y) { return reinterpret_cast<uint32_t*>(m_image.scanLine(y)); }
    const uint32_t* GetRow32(int y) const {
        return reinterpret_cast<const uint32_t*>(m_image.constScanLine(y));
    }
    uint32_t GetPixel(int x, int y) const { return GetRow32(y)[x]; }
    void SetPixel(int x, int y, uint32_t value) { GetRow32(y)[x] = value; }
    // False when the bitmap is empty.
    bool GetInfo(SBitmapInfo& info) const;

    QImage& GetImage() { return m_image; }
    const QImage& GetImage() const { return m_image; }

private:
    void Allocate(int width, int height, QImage::Format format);
    void MarkAlpha();

    QImage m_image;
    bool m_pixel = true;
};
