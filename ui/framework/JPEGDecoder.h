#pragma once
// Decoding of the embedded JPEG pictures with libjpeg into CBitmaps: 24-bit results hold blue,
// green, red with rows padded to 4 bytes; 32-bit results hold blue, green, red and an alpha
// byte (255). The first JPEG row is the top row. A missing or empty resource, a picture
// larger than kMaxJPEGPixels, or any decoding error or warning raises CException.
// User-interface thread only (any thread for DecodeJPEG on its own bitmap).
#include <cstddef>

#include "ui/framework/Bitmap.h"

enum EJPEGFlags : unsigned {
    jpegKeepPixelBitmap = 0x10, // keep the result as a pixel bitmap
    jpegPremultiply = 0x20,     // LoadJPEGWithAlpha: scale the colours by the alpha
    jpegWithAlpha = 0x40,       // decode to 32 bits with an alpha byte
};

constexpr long long kMaxJPEGPixels = 64LL * 1024 * 1024;

// Decodes a JPEG held in memory: 32-bit with jpegWithAlpha, else 24-bit; without
// jpegKeepPixelBitmap and jpegWithAlpha the result becomes a device bitmap.
void DecodeJPEG(const void* data, size_t size, unsigned flags, CBitmap& out);
// DecodeJPEG of the embedded JPEG resource `id`.
void LoadJPEGResource(int id, unsigned flags, CBitmap& out);
// Decodes JPEG `jpegId` to 32 bits and copies the values of bitmap resource `alphaId` into the
// alpha bytes, premultiplying only with jpegPremultiply; otherwise the colour bytes are taken
// as premultiplied already and are held at or below their alpha (compression noise in
// transparent parts would else brighten what the picture is composited on). Converted into a
// device bitmap unless jpegKeepPixelBitmap or jpegWithAlpha is set.
void LoadJPEGWithAlpha(int jpegId, int alphaId, unsigned flags, CBitmap& out);
