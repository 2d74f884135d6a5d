/*
 * Turns the 80-character cards of a FITS header into a list of keyword, value and comment texts,
 * and answers typed lookups on that list. ParseHeader reads whole blocks and hands each card to
 * ParseCard, which keeps values as trimmed text. Conversion to a number happens at each lookup, so
 * the same entry can be read as a string, an integer or a floating-point value. The numeric
 * getters go through Find and NumberText, and the axis and sample-code queries build on
 * GetInteger.
 */
#include "fits/FitsHeader.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "base/Format.h"
#include "base/Text.h"

// Scans in file order, so the first of several duplicates wins. The pointer refers into m_entries,
// and a later Add or Clear may invalidate it.
const SFitsKeyword* CFitsHeader::Find(const CString& keyword) const {
    for (const SFitsKeyword& entry : m_entries)
        if (entry.keyword.EqualsNoCase(keyword)) return &entry;
    return nullptr;
}

bool CFitsHeader::GetString(const CString& keyword, CString& value) const {
    const SFitsKeyword* entry = Find(keyword);
    if (!entry) return false;
    value = entry->value;
    return true;
}

namespace {
// Header numbers always use '.', whatever locale the user interface has switched to.
locale_t ClassicLocale() {
    // Created once on first use and kept for the life of the process. If newlocale fails this is
    // null, and callers fall back to the conversions that follow the current locale.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value with a FORTRAN exponent ("1.0D3", "2.5d-4": legal in FITS) written the C way: the D
// after the digits of the number, before the exponent's digits, becomes E.
std::string NumberText(const CString& value) {
    std::string text(value.c_str());
    // Starts at 1 because the D needs a character before it. In "2.5d-4" the d is at index 3, the
    // sign at 4 is skipped, and the digit at 5 confirms the exponent, giving "2.5E-4".
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != 'D' && text[i] != 'd') continue;
        size_t next = i + 1;
        if (text[next] == '+' || text[next] == '-') ++next;
        if ((IsDigit(text[i - 1]) || text[i - 1] == '.') && next < text.size() && IsDigit(text[next]))
            text[i] = 'E';
        // Only the first D is considered; if it is not an exponent, the text stays unchanged.
        break;
    }
    return text;
}

// True when the text starts with a decimal number with an exponent ("3.0E+02", after blanks).
bool HasExponent(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        digits = true;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && IsDigit(text[i]); ++i)
            digits = true;
    if (!digits || i >= text.size() || (text[i] != 'E' && text[i] != 'e')) return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An E with no digit after it is not an exponent, so "3E" is left to the plain integer parser.
    return i < text.size() && IsDigit(text[i]);
}

double ToDouble(const std::string& text) {
    const locale_t locale = ClassicLocale();
    return locale ? strtod_l(text.c_str(), nullptr, locale) : std::strtod(text.c_str(), nullptr);
}
} // namespace

int CFitsHeader::GetInteger(const CString& keyword) const {
    const SFitsKeyword* entry = Find(keyword);
    if (!entry) return 0;
    // A number with an exponent is read whole and truncated toward zero, so that 3.0E+02 is
    // 300, not 3; saturating at the int range.
    const std::string text = NumberText(entry->value);
    // Hex such as 0x1E5 fails this test at the x and reaches ParseIntegerOr, which gets the stored
    // value rather than the rewritten text.
    if (HasExponent(text)) {
        const double value = ToDouble(text);
        if (std::isnan(value)) return 0;
        // The limits are tested before the cast because converting an out-of-range double to int
        // is undefined; 1.0E10 gives INT_MAX.
        if (value <= double(INT_MIN)) return INT_MIN;
        if (value >= double(INT_MAX)) return INT_MAX;
        return int(value);
    }
    return ParseIntegerOr(entry->value, 0);
}

bool CFitsHeader::GetFloat(const CString& keyword, float& value) const {
    const SFitsKeyword* entry = Find(keyword);
    if (!entry) return false;
    const std::string text = NumberText(entry->value);
    const locale_t locale = ClassicLocale();
    value = locale ? strtof_l(text.c_str(), nullptr, locale) : std::strtof(text.c_str(), nullptr);
    return true;
}

bool CFitsHeader::GetDouble(const CString& keyword, double& value) const {
    const SFitsKeyword* entry = Find(keyword);
    if (!entry) return false;
    value = ToDouble(NumberText(entry->value));
    return true;
}

int CFitsHeader::GetAxisCount() const {
    return GetInteger("NAXIS");
}

int CFitsHeader::GetAxis(int index) const {
    return GetInteger(FormatString("NAXIS%d", index + 1));
}

int CFitsHeader::GetSampleCode() const {
    // A missing BITPIX reads as 0 and so falls to the unsupported case, as 64 does.
    switch (GetInteger("BITPIX")) {
    case 8:
        return sampleInt8;
    case 16:
        return sampleInt16;
    case 32:
        return sampleInt32;
    case -32:
        return sampleFloat32;
    case -64:
        return sampleFloat64;
    default:
        return sampleUnsupported;
    }
}

// Reads exactly 80 characters by position, so the card needs no terminating zero. A card "NAXIS1
// = 1024 / width" padded with blanks gives "NAXIS1", "1024" and "width".
SFitsKeyword ParseCard(const char* card) {
    const int size = CFitsHeader::kCardSize;
    SFitsKeyword entry;
    entry.keyword = Trim(CString(card, 8));

    int pos = 8;
    while (pos < size && (card[pos] == '=' || card[pos] == ' '))
        ++pos;
    if (pos < size && card[pos] == '\'') ++pos;
    const int valueStart = pos;
    while (pos < size && card[pos] != '/' && card[pos] != '\'')
        ++pos;
    entry.value = Trim(CString(card + valueStart, pos - valueStart));

    // After a closing quote the comment starts at the next '/'.
    if (pos < size && card[pos] == '\'')
        while (pos < size && card[pos] != '/')
            ++pos;
    if (pos < size && card[pos] == '/') ++pos;
    entry.comment = Trim(CString(card + pos, size - pos));
    return entry;
}

void ParseHeader(IByteStream& stream, CFitsHeader& header) {
    header.Clear();
    char block[CFitsHeader::kBlockSize];
    for (;;) {
        // The full block is consumed before its 36 cards are examined, which is why finding END
        // early still leaves the stream on a block boundary. If a later read throws, the header
        // keeps the entries already added.
        ReadExact(stream, block, sizeof block);
        for (int offset = 0; offset < CFitsHeader::kBlockSize; offset += CFitsHeader::kCardSize) {
            SFitsKeyword entry = ParseCard(block + offset);
            if (entry.keyword.EqualsNoCase("END")) return;
            header.Add(entry);
        }
    }
}
