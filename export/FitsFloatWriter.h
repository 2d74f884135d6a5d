#pragma once
// A linear picture as a FITS file of 32-bit IEEE floats (BITPIX -32): one 2-D image, or a cube
// of three planes (NAXIS3 = 3: red, green, blue). The header holds SIMPLE, BITPIX, the axes, then
// the caller's cards in order and END, padded with blanks to a multiple of 2880 bytes; the data
// follow big-endian, rows in plane order (row 0 first), padded with zeros to a multiple of 2880.
//
// Threading: the caller's thread; the planes are only read.
#include <cstdint>
#include <string>
#include <vector>

#include "base/ByteStream.h"

struct SFitsPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<const float*> planes; // 1 or 3 planes of width x height samples
    float unitScale = 1.0f;           // every sample is written as value x unitScale
    std::vector<std::string> cards;   // 80-character cards, from the functions below
};

// Cards: keyword padded to 8, "= ", the value and " / comment" when given. Strings are quoted
// with inner quotes doubled and padded to 8 characters; integers and reals right-justified to
// column 30.
std::string FitsStringCard(const std::string& keyword, const std::string& value,
                           const std::string& comment = "");
std::string FitsIntegerCard(const std::string& keyword, int64_t value, const std::string& comment = "");
std::string FitsRealCard(const std::string& keyword, double value, const std::string& comment = "");
// "HISTORY " and the text, cut to one card.
std::string FitsHistoryCard(const std::string& text);

// Writes the file to the stream. Throws CException (code 0) for a picture without 1 or 3 planes
// or of no size, and passes the stream's failures on.
void WriteFloatFits(const SFitsPicture& picture, IByteStream& stream);
