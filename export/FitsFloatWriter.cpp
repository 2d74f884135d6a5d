/*
 * Formats FITS header cards and writes float planes as a complete FITS byte stream. A caller
 * builds its cards with the card functions and hands them over inside the picture; WriteFloatFits
 * sets them between the axis cards and END, then sends the samples row by row. Header and data are
 * each padded to whole blocks. No state is kept between calls, and finishing the stream is left to
 * the caller.
 */
#include "export/FitsFloatWriter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "fits/FitsWriter.h"

namespace {

// A FITS block holds 36 cards of 80 characters.
constexpr size_t kBlock = 2880;
constexpr size_t kCard = 80;

// The keyword and "= " take columns 1 to 10, so a value padded to 20 ends in column 30. Longer
// values are kept whole.
std::string RightJustified(const std::string& value) {
    return value.size() >= 20 ? value : std::string(20 - value.size(), ' ') + value;
}

// Pads what was written so far to the next multiple of 2880 bytes.
void PadBlock(IByteStream& stream, int64_t written, uint8_t fill) {
    // For 480 bytes written, rest is 480 and 2400 bytes follow. An exact multiple must add
    // nothing, or a whole extra block would appear.
    const size_t rest = size_t(written % int64_t(kBlock));
    if (rest == 0) return;
    const std::vector<uint8_t> padding(kBlock - rest, fill);
    stream.Write(padding.data(), int64_t(padding.size()));
}

} // namespace

std::string FitsStringCard(const std::string& keyword, const std::string& value, const std::string& comment) {
    // A value longer than the card holds is cut, never inside a doubled quote.
    constexpr size_t kMaxQuoted = 68;
    std::string quoted;
    // Works byte by byte, so a UTF-8 letter of two bytes becomes two question marks.
    for (char c : value) {
        // Control characters have no place in a header.
        const char printable = (unsigned char)c < 0x20 || (unsigned char)c > 0x7E ? '?' : c;
        const size_t needed = printable == '\'' ? 2 : 1;
        // 68 is the 80-column card less 10 for the keyword part and 2 for the outer quotes. With
        // 67 used, an apostrophe would need 69, so the text ends there.
        if (quoted.size() + needed > kMaxQuoted) break;
        quoted.append(needed, printable);
    }
    if (quoted.size() < 8) quoted.resize(8, ' ');
    return CFitsWriter::FormatCard(keyword, "'" + quoted + "'", comment);
}

std::string FitsIntegerCard(const std::string& keyword, int64_t value, const std::string& comment) {
    return CFitsWriter::FormatCard(keyword, RightJustified(std::to_string(value)), comment);
}

std::string FitsRealCard(const std::string& keyword, double value, const std::string& comment) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10G", value);
    std::string field = text;
    // The decimal point marks the value as a real: 300 prints as "300" and becomes "300.0", while
    // "1E-05" stays as it is.
    if (field.find_first_of(".EN") == std::string::npos) field += ".0";
    return CFitsWriter::FormatCard(keyword, RightJustified(field), comment);
}

std::string FitsHistoryCard(const std::string& text) {
    std::string card = "HISTORY " + text;
    // Cuts as well as pads: after the 8 characters of "HISTORY " there is room for 72 of text.
    card.resize(kCard, ' ');
    return card;
}

void WriteFloatFits(const SFitsPicture& picture, IByteStream& stream) {
    const size_t planes = picture.planes.size();
    if ((planes != 1 && planes != 3) || picture.width <= 0 || picture.height <= 0)
        ThrowMessage("There is no image to save.");
    for (const float* plane : picture.planes)
        if (!plane) ThrowMessage("There is no image to save.");

    std::vector<std::string> cards;
    // The standard fixes this order: SIMPLE, BITPIX, NAXIS, then the axes. The caller's cards can
    // only come after them.
    cards.push_back(CFitsWriter::FormatCard("SIMPLE", RightJustified("T"), "conforms to the FITS standard"));
    cards.push_back(FitsIntegerCard("BITPIX", -32, "32-bit IEEE floating point"));
    cards.push_back(FitsIntegerCard("NAXIS", planes == 1 ? 2 : 3));
    cards.push_back(FitsIntegerCard("NAXIS1", picture.width));
    cards.push_back(FitsIntegerCard("NAXIS2", picture.height));
    if (planes == 3) cards.push_back(FitsIntegerCard("NAXIS3", 3, "red, green, blue"));
    cards.insert(cards.end(), picture.cards.begin(), picture.cards.end());
    std::string end = "END";
    end.resize(kCard, ' ');
    cards.push_back(end);
    std::string header;
    for (std::string card : cards) {
        // Forces each card to 80 characters, since one of another length would shift every card
        // behind it.
        card.resize(kCard, ' ');
        header += card;
    }
    stream.Write(header.data(), int64_t(header.size()));
    PadBlock(stream, int64_t(header.size()), ' ');

    // One row at a time, converted to big-endian.
    const size_t width = size_t(picture.width);
    std::vector<uint8_t> row(width * 4);
    const float scale = picture.unitScale;
    for (const float* plane : picture.planes)
        for (int32_t y = 0; y < picture.height; ++y) {
            // Rows are packed without gaps: row y starts at sample y x width.
            const float* samples = plane + size_t(y) * width;
            for (size_t x = 0; x < width; ++x) {
                // Shifting the bits out from the top gives big-endian on any host: 1.0 is
                // 0x3F800000 and goes out as 3F 80 00 00.
                const uint32_t bits = std::bit_cast<uint32_t>(samples[x] * scale);
                row[x * 4] = uint8_t(bits >> 24);
                row[x * 4 + 1] = uint8_t(bits >> 16);
                row[x * 4 + 2] = uint8_t(bits >> 8);
                row[x * 4 + 3] = uint8_t(bits);
            }
            stream.Write(row.data(), int64_t(row.size()));
        }
    const int64_t dataBytes = int64_t(width) * picture.height * 4 * int64_t(planes);
    PadBlock(stream, dataBytes, 0);
}
