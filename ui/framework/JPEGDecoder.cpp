/*
 * Decodes JPEG data in two passes: ReadHeader finds the dimensions, so that DecodeJPEG can check
 * them and create the bitmap, then DecodeRows starts again from the same bytes and writes into
 * that bitmap. An error inside libjpeg jumps back to the setjmp of the running pass, which cleans
 * up and returns false with a message; the exception is thrown only after that. LoadJPEGWithAlpha
 * builds on the same path and takes the alpha from a bitmap resource. The output bitmap is
 * assigned last, so a failed decode leaves the caller's picture as it was.
 */
#include "ui/framework/JPEGDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include "base/Exception.h"
#include "base/Format.h"
#include "ui/framework/Resources.h"

namespace {

// libjpeg reports errors (and, here, warnings too) through this manager, which jumps back to
// the decoding step instead of ending the program. The steps that can jump hold only plain
// data, so no destructor is skipped.
struct SJPEGError {
    // Has to stay the first member: OnJPEGError casts the manager's address back to the whole
    // SJPEGError.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJPEGError(j_common_ptr info) {
    SJPEGError* error = reinterpret_cast<SJPEGError*>(info->err);
    (*info->err->format_message)(info, error->message);
    // libjpeg does not expect its error_exit handler to return, so control leaves through the
    // jump.
    longjmp(error->jump, 1);
}

void OnJPEGMessage(j_common_ptr info, int level) {
    // Levels of 0 and above are trace messages and are dropped.
    if (level < 0) OnJPEGError(info); // a warning means the data is damaged
}

struct SJPEGHeader {
    int width = 0;
    int height = 0;
    int components = 0;
};

// Has to run before jpeg_create_decompress, which can itself report an error through info.err.
void Prepare(jpeg_decompress_struct& info, SJPEGError& error) {
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJPEGError;
    error.manager.emit_message = OnJPEGMessage;
    error.message[0] = 0;
}

bool ReadHeader(const unsigned char* data, unsigned long size, SJPEGHeader& header, char* message) {
    jpeg_decompress_struct info;
    SJPEGError error;
    Prepare(info, error);
    // setjmp yields 0 on the direct call; after an error, control comes back here with 1. The
    // message is copied out because `error` ends with this function.
    if (setjmp(error.jump)) {
        std::memcpy(message, error.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    header.width = int(info.image_width);
    header.height = int(info.image_height);
    header.components = info.num_components;
    jpeg_destroy_decompress(&info);
    return true;
}

// Decodes into rows of `stride` bytes: three channels blue-green-red, or four channels
// red-green-blue-x.
bool DecodeRows(const unsigned char* data, unsigned long size, int channels, unsigned char* bits, long stride,
                int width, int height, char* message) {
    jpeg_decompress_struct info;
    SJPEGError error;
    Prepare(info, error);
    if (setjmp(error.jump)) {
        std::memcpy(message, error.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Replaces the colour space libjpeg guessed from the file's markers, so three components are
    // read as YCbCr whatever the markers say. It has to stand between jpeg_read_header, which sets
    // the guess, and jpeg_start_decompress, which uses it.
    if (info.num_components == 1)
        info.jpeg_color_space = JCS_GRAYSCALE;
    else if (info.num_components == 3)
        info.jpeg_color_space = JCS_YCbCr;
    info.out_color_space = channels == 4 ? JCS_EXT_RGBX : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    // The caller sized `bits` from the first pass, so a different layout here would write outside
    // the buffer or misplace the rows.
    if (int(info.output_width) != width || int(info.output_height) != height ||
        info.output_components != channels) {
        std::snprintf(message, JMSG_LENGTH_MAX, "unexpected output layout");
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, which selects the next row. Stepping by
        // the stride skips the row padding: 5 pixels of 3 bytes take 15 bytes in a 16-byte row.
        JSAMPROW row = bits + long(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

[[noreturn]] void ThrowDecodeError(const char* message) {
    ThrowMessage(FormatString("Unable to decode a JPEG picture (%s).", message[0] ? message : "no data"));
}

} // namespace

void DecodeJPEG(const void* data, size_t size, unsigned flags, CBitmap& out) {
    if (!data || size == 0) ThrowDecodeError("");
    // unsigned long has 32 bits on some platforms, where the casts below would cut off a larger
    // size.
    if (size > 0xFFFFFFFFu) ThrowMessage("A JPEG picture is too large.");
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    char message[JMSG_LENGTH_MAX] = {};
    SJPEGHeader header;
    if (!ReadHeader(bytes, (unsigned long)size, header, message)) ThrowDecodeError(message);
    // The product is taken in 64 bits, since 65535 x 65535 does not fit an int. A picture of 8192
    // x 8192 has 67,108,864 pixels and just meets the pixel limit.
    if (header.width <= 0 || header.height <= 0 || (long long)header.width * header.height > kMaxJPEGPixels ||
        header.width > CBitmap::kMaxDimension || header.height > CBitmap::kMaxDimension)
        ThrowMessage(
            FormatString("A JPEG picture of %d x %d pixels is too large.", header.width, header.height));

    bool withAlpha = flags & jpegWithAlpha;
    CBitmap bitmap;
    if (withAlpha)
        bitmap.Create32(header.width, header.height);
    else
        bitmap.Create24(header.width, header.height);
    QImage& image = bitmap.GetImage();
    if (!DecodeRows(bytes, (unsigned long)size, withAlpha ? 4 : 3, image.bits(), long(image.bytesPerLine()),
                    header.width, header.height, message))
        ThrowDecodeError(message);
    if (withAlpha) {
        // Red-green-blue-x in memory becomes blue-green-red-alpha.
        for (int y = 0; y < header.height; ++y) {
            unsigned char* p = image.scanLine(y);
            for (int x = 0; x < header.width; ++x, p += 4)
                std::swap(p[0], p[2]);
        }
    }
    // Either flag alone is enough to keep the pixel bitmap.
    if (!(flags & (jpegKeepPixelBitmap | jpegWithAlpha))) bitmap.ConvertToDevice();
    out = std::move(bitmap);
}

void LoadJPEGResource(int id, unsigned flags, CBitmap& out) {
    QByteArray data = LoadResourceData(resourceJPEG, id);
    DecodeJPEG(data.constData(), size_t(data.size()), flags, out);
}

void LoadJPEGWithAlpha(int jpegId, int alphaId, unsigned flags, CBitmap& out) {
    CBitmap picture;
    // Asking for jpegWithAlpha gives the 32-bit pixels needed here and also holds back the device
    // conversion, which depends on the caller's flags and comes last.
    LoadJPEGResource(jpegId, jpegWithAlpha, picture);
    CBitmap alpha;
    alpha.LoadResource(alphaId, true);
    bool premultiply = flags & jpegPremultiply;
    picture.CopyAlphaFrom(alpha, picture.GetRect(), premultiply);
    if (!premultiply) {
        for (int y = 0; y < picture.GetHeight(); ++y) {
            uint32_t* row = picture.GetRow32(y);
            for (int x = 0; x < picture.GetWidth(); ++x) {
                uint32_t p = row[x], a = p >> 24;
                // Premultiplied colour may not exceed its alpha. For 0x40FF2010 the alpha is 0x40,
                // so red drops from 0xFF to 0x40 while green 0x20 and blue 0x10 stay, giving
                // 0x40402010.
                uint32_t b = std::min(p & 0xFF, a), g = std::min(p >> 8 & 0xFF, a),
                         r = std::min(p >> 16 & 0xFF, a);
                row[x] = a << 24 | r << 16 | g << 8 | b;
            }
        }
    }
    if (!(flags & (jpegKeepPixelBitmap | jpegWithAlpha))) picture.ConvertToDevice();
    out = std::move(picture);
}
