#pragma once
// CDisplayBitmap: a rectangle of 32-bit display pixels, rows from the top, no padding between
// rows. Each pixel is four bytes in memory: blue, green, red, and a fourth byte kept 0, which is
// the layout of QImage::Format_RGB32 on a little-endian machine, so the desktop program wraps
// Bits() in a QImage (Width(), Height(), BytesPerLine()) without copying. A new bitmap is black.
//
// Threading: a bitmap belongs to one thread at a time; distinct rows may be written by several
// threads at once.
#include <bit>
#include <cstdint>
#include <memory>

static_assert(std::endian::native == std::endian::little,
              "display pixels are stored as 32-bit values with blue in the lowest byte");

class CDisplayBitmap {
public:
    // A black bitmap. A negative size or one of more than kMaxDisplayPixels pixels, and a failed
    // allocation, throw CException code 2 (out of memory).
    CDisplayBitmap(int width, int height);
    CDisplayBitmap(const CDisplayBitmap&) = delete;
    CDisplayBitmap& operator=(const CDisplayBitmap&) = delete;

    static constexpr int64_t kMaxDisplayPixels = int64_t(1) << 28;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int BytesPerLine() const { return m_width * 4; }
    bool IsEmpty() const { return m_width == 0 || m_height == 0; }

    uint32_t* Row(int y) { return m_pixels.get() + int64_t(y) * m_width; }
    const uint32_t* Row(int y) const { return m_pixels.get() + int64_t(y) * m_width; }
    uint8_t* Bits() { return reinterpret_cast<uint8_t*>(m_pixels.get()); }
    const uint8_t* Bits() const { return reinterpret_cast<const uint8_t*>(m_pixels.get()); }

    uint32_t GetPixel(int x, int y) const { return Row(y)[x]; }
    void SetPixel(int x, int y, uint32_t pixel) { Row(y)[x] = pixel; }

    static constexpr uint32_t MakePixel(uint32_t red, uint32_t green, uint32_t blue) {
        return (red << 16) | (green << 8) | blue;
    }
    static constexpr uint8_t Red(uint32_t pixel) { return uint8_t(pixel >> 16); }
    static constexpr uint8_t Green(uint32_t pixel) { return uint8_t(pixel >> 8); }
    static constexpr uint8_t Blue(uint32_t pixel) { return uint8_t(pixel); }

private:
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<uint32_t[]> m_pixels;
};
