/*
 * Turns one, three or four 16-bit planes into a complete TIFF byte stream. Each plane writer
 * returns on an empty plane, checks that several planes agree in size, and hands WritePixels a
 * function that fills one row. WritePixels sends the header through WriteTiffHeader, which throws
 * on a size or layout it cannot store, and only then streams the rows, so a refused picture leaves
 * the stream untouched. The header is collected in memory by CHeaderBytes, and its field order
 * must match the offset constants byte for byte.
 */
#include "export/TiffWriter.h"

#include <vector>

#include "base/Exception.h"
#include "base/Format.h"
#include "image/DisplayComposition.h"

namespace {

enum TiffType { typeShort = 3, typeLong = 4, typeRational = 5 };

// 8 bytes of file header, a 2-byte entry count, 14 entries of 12 bytes and a 4-byte next-IFD link
// make 182. Three 2-byte BitsPerSample values end at 188, and the first 8-byte resolution ends at
// 196. One more entry would move all three offsets and kTiffHeaderSize by 12.
constexpr uint32_t kBitsPerSampleOffset = 182;
constexpr uint32_t kXResolutionOffset = 188;
constexpr uint32_t kYResolutionOffset = 196;
constexpr int kEntryCount = 14;
constexpr int kSamples = 3;
constexpr int kBytesPerSample = 2;

class CHeaderBytes {
public:
    // Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
    void Short(uint32_t value) {
        Byte(value);
        Byte(value >> 8);
    }
    void Long(uint32_t value) {
        Short(value & 0xFFFF);
        Short(value >> 16);
    }
    // One IFD entry; a SHORT value sits in the first two bytes of the value field.
    void Entry(uint32_t tag, TiffType type, uint32_t count, uint32_t value) {
        Short(tag);
        Short(type);
        Long(count);
        if (type == typeShort && count == 1) {
            Short(value);
            Short(0);
        } else {
            Long(value);
        }
    }
    const uint8_t* Data() const { return m_bytes; }
    int Size() const { return m_size; }

private:
    void Byte(uint32_t value) { m_bytes[m_size++] = uint8_t(value); }
    uint8_t m_bytes[kTiffHeaderSize] = {};
    int m_size = 0;
};

[[noreturn]] void ThrowSizeMismatch() {
    ThrowMessage("Image planes differ in size.");
}

bool SameSize(const CImagePlane16& a, const CImagePlane16& b) {
    return a.width == b.width && a.height == b.height;
}

// Returns the position after the sample, so the row loops can chain calls without an index.
inline uint8_t* PutSample(uint8_t* out, uint16_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
    return out + 2;
}

// Writes the header for the first plane's size and then the pixels row by row, each row
// composed by fill(y, rowBytes) into one buffer and handed to the stream in one write.
template <class TFill> void WritePixels(const CImagePlane16& first, IByteStream& stream, TFill fill) {
    WriteTiffHeader(stream, first.width, first.height, kSamples, 16);
    // The width is widened before the multiplication; a row of 1000 pixels takes 1000 * 3 * 2 =
    // 6000 bytes.
    std::vector<uint8_t> row(size_t(first.width) * kSamples * kBytesPerSample);
    for (int y = 0; y < first.height; ++y) {
        fill(y, row.data());
        stream.Write(row.data(), int64_t(row.size()));
    }
}

} // namespace

void WriteTiffHeader(IByteStream& stream, int width, int height, int samplesPerPixel, int bitsPerSample) {
    if (width < 1 || height < 1)
        ThrowMessage(FormatString("Cannot save an image of %d x %d pixels.", width, height));
    if (width > kTiffMaxSide || height > kTiffMaxSide)
        ThrowMessage(FormatString("The image is %d x %d pixels; a TIFF file holds at most 65535 pixels "
                                  "in each direction.",
                                  width, height));
    if ((samplesPerPixel != 1 && samplesPerPixel != 3) || (bitsPerSample != 8 && bitsPerSample != 16))
        ThrowMessage("Unsupported TIFF sample layout.");
    // Computed in 64 bits because the permitted sides can give far more than 32 bits hold. At 6
    // bytes per pixel, 26000 x 26000 gives 4,056,000,000 bytes and passes, while 30000 x 30000
    // gives 5,400,000,000 and is refused below.
    const uint64_t stripBytes =
        uint64_t(width) * uint64_t(height) * uint64_t(samplesPerPixel) * uint64_t(bitsPerSample / 8);
    if (stripBytes + kTiffHeaderSize > 0xFFFFFFFFull)
        ThrowMessage(FormatString("The image is %d x %d pixels, too large for a TIFF file.", width, height));

    const bool rgb = samplesPerPixel == 3;
    CHeaderBytes h;
    h.Short('I' | ('I' << 8));
    h.Short(42);
    h.Long(8);
    h.Short(kEntryCount);
    // TIFF requires the entries in ascending tag order, so a new one belongs at its sorted place,
    // with kEntryCount raised to match.
    h.Entry(254, typeLong, 1, 0);                 // NewSubfileType
    h.Entry(256, typeShort, 1, uint32_t(width));  // ImageWidth
    h.Entry(257, typeShort, 1, uint32_t(height)); // ImageLength
    // BitsPerSample: three values at their offset, or one in the entry itself.
    h.Entry(258, typeShort, rgb ? 3 : 1, rgb ? kBitsPerSampleOffset : uint32_t(bitsPerSample));
    h.Entry(259, typeShort, 1, 1);              // Compression: none
    h.Entry(262, typeShort, 1, rgb ? 2 : 1);    // PhotometricInterpretation: RGB or BlackIsZero
    h.Entry(273, typeLong, 1, kTiffHeaderSize); // StripOffsets
    h.Entry(277, typeShort, 1, uint32_t(samplesPerPixel));
    h.Entry(278, typeShort, 1, uint32_t(height));    // RowsPerStrip
    h.Entry(279, typeLong, 1, uint32_t(stripBytes)); // StripByteCounts
    h.Entry(282, typeRational, 1, kXResolutionOffset);
    h.Entry(283, typeRational, 1, kYResolutionOffset);
    h.Entry(284, typeShort, 1, 1); // PlanarConfiguration: chunky
    h.Entry(296, typeShort, 1, 2); // ResolutionUnit: inch
    h.Long(0);                     // no next IFD
    // Grey files get three zeros here rather than nothing, since the resolution offsets are the
    // same for both layouts.
    for (int i = 0; i < 3; ++i)
        h.Short(rgb ? uint32_t(bitsPerSample) : 0);
    // Each resolution is a numerator and a denominator: 720000 / 10000 = 72.
    for (int i = 0; i < 2; ++i) {
        h.Long(720000);
        h.Long(10000);
    }
    // Size() has to equal kTiffHeaderSize at this point, because StripOffsets tells readers that
    // the pixels begin there.
    stream.Write(h.Data(), h.Size());
}

void WriteGreyTiff(const CImagePlane16& grey, IByteStream& stream) {
    if (grey.IsEmpty()) return;
    WritePixels(grey, stream, [&](int y, uint8_t* out) {
        const uint16_t* in = grey.Row(y);
        for (int x = 0; x < grey.width; ++x) {
            out = PutSample(out, in[x]);
            out = PutSample(out, in[x]);
            out = PutSample(out, in[x]);
        }
    });
}

void WriteRgbTiff(const CImagePlane16& red, const CImagePlane16& green, const CImagePlane16& blue,
                  IByteStream& stream) {
    if (red.IsEmpty() || green.IsEmpty() || blue.IsEmpty()) return;
    if (!SameSize(red, green) || !SameSize(red, blue)) ThrowSizeMismatch();
    WritePixels(red, stream, [&](int y, uint8_t* out) {
        const uint16_t* r = red.Row(y);
        const uint16_t* g = green.Row(y);
        const uint16_t* b = blue.Row(y);
        for (int x = 0; x < red.width; ++x) {
            out = PutSample(out, r[x]);
            out = PutSample(out, g[x]);
            out = PutSample(out, b[x]);
        }
    });
}

void WriteLrgbTiff(const CImagePlane16& luminance, const CImagePlane16& red, const CImagePlane16& green,
                   const CImagePlane16& blue, IByteStream& stream) {
    if (luminance.IsEmpty() || red.IsEmpty() || green.IsEmpty() || blue.IsEmpty()) return;
    if (!SameSize(luminance, red) || !SameSize(luminance, green) || !SameSize(luminance, blue))
        ThrowSizeMismatch();
    WritePixels(luminance, stream, [&](int y, uint8_t* out) {
        const uint16_t* l = luminance.Row(y);
        const uint16_t* r = red.Row(y);
        const uint16_t* g = green.Row(y);
        const uint16_t* b = blue.Row(y);
        for (int x = 0; x < luminance.width; ++x) {
            // One factor per pixel is shared by its three samples; separate factors would change
            // the ratios between red, green and blue.
            const float factor = LrgbFactor(l[x], r[x], g[x], b[x]);
            out = PutSample(out, ComposeLrgbSample(r[x], factor));
            out = PutSample(out, ComposeLrgbSample(g[x], factor));
            out = PutSample(out, ComposeLrgbSample(b[x], factor));
        }
    });
}
