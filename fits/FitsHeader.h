#pragma once
// CFitsHeader: the keyword list of a FITS header, one entry per card before END, in file order.
// Duplicate keywords stay in the list; every lookup is case-insensitive and takes the first
// entry whose keyword matches. ParseHeader fills it from a byte stream.
//
// Threading: a header is a plain value; one thread at a time may change it, any number may read.
#include <vector>

#include "base/ByteStream.h"
#include "base/CString.h"

struct SFitsKeyword {
    CString keyword;
    CString value;
    CString comment;
};

// Sample codes of BITPIX.
enum FitsSampleCode {
    sampleUnsupported = 0,
    sampleInt8 = 1,    // BITPIX 8
    sampleInt16 = 2,   // BITPIX 16
    sampleInt32 = 3,   // BITPIX 32
    sampleFloat32 = 4, // BITPIX -32
    sampleFloat64 = 5, // BITPIX -64
};

class CFitsHeader {
public:
    static constexpr int kBlockSize = 2880;
    static constexpr int kCardSize = 80;

    void Clear() { m_entries.clear(); }
    void Add(const SFitsKeyword& entry) { m_entries.push_back(entry); }
    int GetCount() const { return int(m_entries.size()); }
    // Entry i in file order; i must be in 0..GetCount()-1.
    const SFitsKeyword& GetEntry(int index) const { return m_entries[size_t(index)]; }

    // True and the value when the keyword is present.
    bool GetString(const CString& keyword, CString& value) const;
    bool HasKeyword(const CString& keyword) const { return Find(keyword) != nullptr; }
    // The value as an integer (ParseInteger: blanks, sign, decimal or 0x hex, stops at the first
    // other character, so "30.0" is 30); 0 when missing or without digits. A decimal number
    // with an exponent ("3.0E+02", "1.0D3") is read whole and truncated toward zero (300, 1000),
    // saturating at the int range.
    int GetInteger(const CString& keyword) const;
    // False when missing; otherwise the value converted as a decimal number (0.0 when it is none).
    // A FORTRAN exponent with D ("1.0D3", legal in FITS) reads as one with E.
    bool GetFloat(const CString& keyword, float& value) const;
    // The same in double precision; `value` is left alone when the keyword is missing.
    bool GetDouble(const CString& keyword, double& value) const;
    // NAXIS.
    int GetAxisCount() const;
    // NAXIS1 for index 0, NAXIS2 for 1, NAXIS3 for 2.
    int GetAxis(int index) const;
    // The FitsSampleCode of BITPIX.
    int GetSampleCode() const;

private:
    const SFitsKeyword* Find(const CString& keyword) const;
    // Amortised growth: hostile files may hold any number of cards before END.
    std::vector<SFitsKeyword> m_entries;
};

// Reads 2880-byte blocks from the stream's position into the list (cleared first) until a card
// whose keyword is END (any case); the stream is left at the first byte after that block, the
// start of the data array. A stream that ends before END throws CException(0, kCorruptFileMessage).
void ParseHeader(IByteStream& stream, CFitsHeader& header);
// Splits one 80-character card into keyword, value and comment.
SFitsKeyword ParseCard(const char* card);
