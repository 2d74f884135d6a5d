/*
 * Makes a zero-filled pixel buffer, counting pixels in 64 bits so the limit test cannot overflow,
 * and stores the size only after allocation succeeds.
 */
#include "image/DisplayBitmap.h"

#include <new>

#include "base/Exception.h"

CDisplayBitmap::CDisplayBitmap(int width, int height) {
    const int64_t count = int64_t(width) * int64_t(height);
    if (width < 0 || height < 0 || count > kMaxDisplayPixels) ThrowOutOfMemory();
    if (count > 0) {
        m_pixels.reset(new (std::nothrow) uint32_t[size_t(count)]());
        if (!m_pixels) ThrowOutOfMemory();
    }
    m_width = width;
    m_height = height;
}
