#include "fits/FitsHeader.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "base/Format.h"
#include "base/Text.h"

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

int CFitsHeader::GetInteger(const CString& keyword) const {
    const SFitsKeyword* entry = Find(keyword);
    return entry ? ParseIntegerOr(entry->value, 0) : 0;
}

namespace {
// Header numbers always use '.', whatever locale the user interface has switched to.
locale_t ClassicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}
} // namespace

bool CFitsHeader::GetFloat(const CString& keyword, float& value) const {
    const SFitsKeyword* entry = Find(keyword);
    if (!entry) return false;
    const locale_t locale = ClassicLocale();
    value =
        locale ? strtof_l(entry->value.c_str(), nullptr, locale) : std::strtof(entry->value.c_str(), nullptr);
    return true;
}

bool CFitsHeader::GetDouble(const CString& keyword, double& value) const {
    const SFitsKeyword* entry = Find(keyword);
    if (!entry) return false;
    const locale_t locale = ClassicLocale();
    value = locale ? strtod_l(entry->value.c_str(), nullptr, locale) : std::strtod(entry->value.c_str(), nullptr);
    return true;
}

int CFitsHeader::GetAxisCount() const {
    return GetInteger("NAXIS");
}

int CFitsHeader::GetAxis(int index) const {
    return GetInteger(FormatString("NAXIS%d", index + 1));
}

int CFitsHeader::GetSampleCode() const {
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
        ReadExact(stream, block, sizeof block);
        for (int offset = 0; offset < CFitsHeader::kBlockSize; offset += CFitsHeader::kCardSize) {
            SFitsKeyword entry = ParseCard(block + offset);
            if (entry.keyword.EqualsNoCase("END")) return;
            header.Add(entry);
        }
    }
}
