/*
 * Creates, loads, wraps and converts the QImage behind a CBitmap, and edits or describes its
 * pixels. m_pixel tells pixel bitmaps from device bitmaps and is set together with the image.
 * Creation, loading and conversion work on a local image and store it only on success, so an
 * exception raised there leaves the previous image in place. Marking alpha changes only the format
 * label, after which SetAlpha and CopyAlphaFrom write the bytes. GetInfo hands out pointers into
 * the image, which stay valid only while that image is kept.
 */
#include "ui/framework/Bitmap.h"

#include <cstring>

#include "base/Exception.h"
#include "base/Format.h"
#include "ui/framework/Resources.h"

CBitmap::CBitmap(CBitmap&& other) noexcept : m_image(std::move(other.m_image)), m_pixel(other.m_pixel) {
    // Leaves the source reading as empty, whatever QImage's own move left in it.
    other.m_image = QImage();
}

CBitmap& CBitmap::operator=(CBitmap&& other) noexcept {
    if (this != &other) {
        m_image = std::move(other.m_image);
        m_pixel = other.m_pixel;
        other.m_image = QImage();
    }
    return *this;
}

void CBitmap::Allocate(int width, int height, QImage::Format format) {
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        ThrowMessage(FormatString("Unable to create a bitmap of %d x %d pixels.", width, height));
    QImage image(width, height, format);
    if (image.isNull()) ThrowOutOfMemory();
    // QImage does not initialise the memory of a new image, so it is cleared by hand, row padding
    // included.
    std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    m_image = std::move(image);
}

void CBitmap::Create32(int width, int height) {
    Allocate(width, height, QImage::Format_RGB32);
    m_pixel = true;
}

void CBitmap::Create24(int width, int height) {
    Allocate(width, height, QImage::Format_BGR888);
    m_pixel = true;
}

void CBitmap::EnsureDeviceBitmap(int width, int height) {
    // A matching device bitmap is reused with its old contents. A pixel bitmap of the same size is
    // still replaced.
    if (IsValid() && !m_pixel && GetWidth() == width && GetHeight() == height) return;
    Allocate(width, height, QImage::Format_RGB32);
    // Allocate leaves the fourth byte 0; a device bitmap needs it opaque, so a new one starts as
    // opaque black.
    m_image.fill(0xFF000000u);
    m_pixel = false;
}

void CBitmap::LoadResource(int id, bool asPixelBitmap) {
    QByteArray data = LoadResourceData(resourceBitmap, id);
    QImage image;
    if (!image.loadFromData(data, "BMP"))
        ThrowMessage(FormatString("The bitmap resource %d cannot be read.", id));
    // GetInfo knows only the Mono format for 1-bit images, so the other bit order is converted on
    // loading.
    if (image.format() == QImage::Format_MonoLSB) image = image.convertToFormat(QImage::Format_Mono);
    m_image = std::move(image);
    m_pixel = true;
    if (!asPixelBitmap) ConvertToDevice();
}

bool CBitmap::Is32Bit() const {
    switch (m_image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

void CBitmap::ConvertToDevice() {
    if (!IsValid()) ThrowMessage("Unable to convert an empty bitmap.");
    QImage device;
    if (Is32Bit()) {
        // The deep copy keeps wrapped or shared memory from being written. Relabelling instead of
        // converting keeps the colour bytes as they are, where a conversion from premultiplied
        // alpha would rescale them.
        device = m_image.copy();
        device.reinterpretAsFormat(QImage::Format_RGB32);
    } else {
        device = m_image.convertToFormat(QImage::Format_RGB32);
    }
    if (device.isNull()) ThrowOutOfMemory();
    // Forces the fourth byte to opaque: 0x80402010 becomes 0xFF402010.
    for (int y = 0; y < device.height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(device.scanLine(y));
        for (int x = 0; x < device.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    m_image = std::move(device);
    m_pixel = false;
}

void CBitmap::WrapPixels(void* bits, int width, int height, int stride) {
    if (!bits || width <= 0 || height <= 0 || stride < width * 4)
        ThrowMessage("Unable to wrap the pixel memory as a bitmap.");
    // This QImage constructor neither copies nor frees the memory, so drawing into the bitmap
    // writes to the caller's buffer.
    m_image = QImage(static_cast<uchar*>(bits), width, height, stride, QImage::Format_RGB32);
    if (m_image.isNull()) ThrowMessage("Unable to wrap the pixel memory as a bitmap.");
    m_pixel = true;
}

void CBitmap::Attach(QImage image, bool pixelBitmap) {
    m_image = std::move(image);
    m_pixel = pixelBitmap;
}

void CBitmap::Release() {
    m_image = QImage();
    m_pixel = true;
}

// Relabels the image without touching a pixel, so colours written before are from then on read as
// already premultiplied.
void CBitmap::MarkAlpha() {
    if (m_image.format() == QImage::Format_RGB32 || m_image.format() == QImage::Format_ARGB32)
        m_image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

void CBitmap::SetAlpha(const SRect& r, uint8_t alpha) {
    if (!Is32Bit()) ThrowMessage("The alpha channel can only be set on a 32-bit bitmap.");
    // Parts of r outside the bitmap are ignored.
    SRect clip = r.Intersect(GetRect());
    MarkAlpha();
    for (int y = clip.top; y < clip.bottom; ++y) {
        uint32_t* row = GetRow32(y);
        for (int x = clip.left; x < clip.right; ++x)
            row[x] = (row[x] & 0x00FFFFFFu) | uint32_t(alpha) << 24;
    }
}

void CBitmap::CopyAlphaFrom(const CBitmap& source, const SRect& r, bool premultiply) {
    if (!Is32Bit()) ThrowMessage("The alpha channel can only be set on a 32-bit bitmap.");
    SBitmapInfo info;
    if (!source.GetInfo(info)) ThrowMessage("The alpha source bitmap is empty.");
    int bytesPerPixel;
    if (info.format == bitmapFormat32) {
        // In a 32-bit source the byte at offset 0 of each pixel is blue, and that is the one read.
        bytesPerPixel = 4;
    } else if (info.format == bitmapFormat8 || info.format == bitmapFormat8Bytes) {
        // For a palette image the index itself is the alpha; the palette is not consulted.
        bytesPerPixel = 1;
    } else if (info.format == bitmapFormat24) {
        bytesPerPixel = 3; // its low (blue) byte
    } else {
        ThrowMessage("The alpha source bitmap must have 8, 24 or 32 bits per pixel.");
    }
    // Limits the copy to r, this bitmap and the source moved to r's corner. With r.left = 10 and a
    // source 4 pixels wide, only columns 10 to 13 can change.
    SRect clip = r.Intersect(GetRect()).Intersect(SRect(0, 0, info.width, info.height).Offset(r.left, r.top));
    MarkAlpha();
    for (int y = clip.top; y < clip.bottom; ++y) {
        const uint8_t* src = info.bits + ptrdiff_t(y - r.top) * info.stride;
        uint32_t* row = GetRow32(y);
        for (int x = clip.left; x < clip.right; ++x) {
            uint32_t a = src[ptrdiff_t(x - r.left) * bytesPerPixel];
            uint32_t p = row[x];
            if (premultiply) {
                // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives 25727 /
                // 255 = 100, and alpha 255 leaves the colour unchanged.
                uint32_t b = ((p & 0xFF) * a + 127) / 255;
                uint32_t g = ((p >> 8 & 0xFF) * a + 127) / 255;
                uint32_t rr = ((p >> 16 & 0xFF) * a + 127) / 255;
                p = rr << 16 | g << 8 | b;
            }
            row[x] = (p & 0x00FFFFFFu) | a << 24;
        }
    }
}

// Besides an empty bitmap, a pixel format without a case below also returns false; info has then
// already been overwritten in part.
bool CBitmap::GetInfo(SBitmapInfo& info) const {
    if (!IsValid()) return false;
    info = SBitmapInfo();
    info.width = m_image.width();
    info.height = m_image.height();
    // The image may be shared; direct access must not detach a wrapped or shared buffer, so
    // the constant bits are handed out as writable: callers own the bitmap they describe.
    info.bits = const_cast<uint8_t*>(m_image.constBits());
    info.stride = int(m_image.bytesPerLine());
    switch (m_image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        info.format = bitmapFormat32;
        break;
    case QImage::Format_BGR888:
        info.format = bitmapFormat24;
        break;
    case QImage::Format_RGB555:
        info.format = bitmapFormat555;
        break;
    case QImage::Format_RGB16:
        info.format = bitmapFormat565;
        break;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        info.format = bitmapFormat8;
        break;
    case QImage::Format_Mono:
        info.format = bitmapFormat1;
        break;
    default:
        return false;
    }
    if (m_image.format() == QImage::Format_Indexed8 || m_image.format() == QImage::Format_Mono) {
        QList<QRgb> table = m_image.colorTable();
        // The cap keeps the copy inside the 256 entries of info.palette.
        info.paletteCount = int(std::min<qsizetype>(table.size(), 256));
        for (int i = 0; i < info.paletteCount; ++i)
            info.palette[i] = table[i] & 0x00FFFFFFu;
    } else if (m_image.format() == QImage::Format_Grayscale8) {
        // A greyscale image has no colour table, so a grey ramp is supplied: entry 128 is
        // 0x808080.
        info.paletteCount = 256;
        for (int i = 0; i < 256; ++i)
            info.palette[i] = uint32_t(i) * 0x010101u;
    }
    return true;
}
