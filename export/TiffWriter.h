#pragma once
// TIFF writers: uncompressed little-endian baseline TIFF with one strip, 72 dots per inch,
// 16-bit RGB samples. The file is a 204-byte header (byte order, one IFD of 14 entries, the
// BitsPerSample values and both resolutions) followed by the pixels, rows top to bottom (row 0
// of the plane first), samples R, G, B per pixel. Grey planes are written as three equal samples.
//
// Limits: ImageWidth and ImageLength are SHORT fields and StripByteCounts a LONG, so an image
// wider or taller than 65535 pixels, or one whose pixel data or file would pass 4 GiB, is
// refused with a CException before any byte is written.
//
// Threading: the writers only read the planes and write the caller's stream; one thread per
// stream.
#include <cstdint>

#include "base/ByteStream.h"
#include "image/ImagePlane.h"

constexpr int kTiffHeaderSize = 204;
constexpr int kTiffMaxSide = 65535;

// Bytes 0 .. 203: samples per pixel 3 (RGB) or 1 (grey, BlackIsZero; its BitsPerSample value
// then sits in the entry and bytes 182 .. 187 are zero), bits per sample 8 or 16.
// StripByteCounts is width * height * samples * bytes per sample. Throws for sizes below 1,
// beyond the limits above, or unsupported sample layouts.
void WriteTiffHeader(IByteStream& stream, int width, int height, int samplesPerPixel, int bitsPerSample);

// Each writes nothing when a plane is empty; planes of differing sizes throw
// "Image planes differ in size." before anything is written.
void WriteGreyTiff(const CImagePlane16& grey, IByteStream& stream);
void WriteRgbTiff(const CImagePlane16& red, const CImagePlane16& green, const CImagePlane16& blue,
                  IByteStream& stream);
// Samples ComposeLrgbSample (image/DisplayComposition.h): the colour ratios of red, green and
// blue with their mean brightness replaced by the luminance, held at 65535.
void WriteLrgbTiff(const CImagePlane16& luminance, const CImagePlane16& red, const CImagePlane16& green,
                   const CImagePlane16& blue, IByteStream& stream);
