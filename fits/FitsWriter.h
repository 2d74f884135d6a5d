#pragma once
// CFitsWriter: writes simple FITS files (a primary array of any BITPIX and axes, and keyword
// cards), or image extensions to append to one. It writes SIMPLE, BITPIX, NAXIS and the NAXISn cards (with BZERO and BSCALE when the
// data are unsigned 16-bit words), then the cards in the order added, then END, pads the header
// with blanks to a multiple of 2880 bytes, and appends the big-endian data array padded with
// zeros to a multiple of 2880. The sample frames of the command line are written with it.
//
// A few options break the file on purpose (no standard cards, no END, a cut header or data
// array); they exist so that the readers can be checked against damaged files.
//
// Threading: a writer is a plain value used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "base/CString.h"

class CFitsWriter {
public:
    // NAXIS 2 when planes is 0, else NAXIS 3 with NAXIS3 = planes.
    CFitsWriter(int bitpix, int64_t width, int64_t height, int64_t planes = 0);

    // Replaces the axis list (NAXIS = its size; values written as given, negative ones too).
    CFitsWriter& SetAxes(const std::vector<int64_t>& axes);
    // Keyword cards. Strings are quoted exactly as given (trailing blanks stay inside the quotes).
    CFitsWriter& AddString(const std::string& keyword, const std::string& value,
                           const std::string& comment = "");
    CFitsWriter& AddInteger(const std::string& keyword, int64_t value, const std::string& comment = "");
    CFitsWriter& AddReal(const std::string& keyword, double value, const std::string& comment = "");
    CFitsWriter& AddComment(const std::string& text);
    // A card written as given, blank-padded or cut to 80 characters.
    CFitsWriter& AddRawCard(const std::string& card);

    // Samples in the file's BITPIX (rounded and clamped for integer types), written big-endian.
    // A BITPIX without a sample format throws code 0.
    CFitsWriter& SetSamples(const std::vector<double>& samples);
    // Unsigned 16-bit samples as the cameras write them: BITPIX 16 with BZERO 32768 (each word
    // stored as word - 32768). Only for BITPIX 16 (otherwise code 0); adds the BZERO and BSCALE
    // cards after the axes.
    CFitsWriter& SetWordSamples(const uint16_t* samples, int64_t count);
    // Data bytes written as given.
    CFitsWriter& SetRawData(const std::vector<uint8_t>& bytes);

    // An image extension (XTENSION = the given type, with PCOUNT 0 and GCOUNT 1) in place of a
    // primary HDU; Concatenate joins a primary HDU and its extensions into one file.
    CFitsWriter& AsExtension(const std::string& xtension = "IMAGE");
    // EXTEND = T on a primary HDU that extensions follow.
    CFitsWriter& WithExtensions(bool extended = true);
    static std::vector<uint8_t> Concatenate(const std::vector<CFitsWriter>& hdus);

    // Broken files.
    CFitsWriter& OmitStandardCards(bool omit = true); // no SIMPLE, BITPIX or NAXIS cards
    CFitsWriter& OmitEnd(bool omit = true);           // no END card (header still padded)
    CFitsWriter& TruncateHeader(int64_t bytes);       // the file is the first `bytes` of the header
    CFitsWriter& TruncateData(int64_t bytes);         // keeps `bytes` of data, without padding

    std::vector<uint8_t> ToBytes() const;
    // Writes ToBytes() to the file (created or truncated); failure throws CException code 5.
    void WriteFile(const CString& path) const;
    // Writes any bytes to a file the same way.
    static void WriteBytes(const std::vector<uint8_t>& bytes, const CString& path);

    // One 80-character card: keyword padded to 8, "= ", the value field, " / " and the comment.
    static std::string FormatCard(const std::string& keyword, const std::string& value,
                                  const std::string& comment);

private:
    int m_bitpix;
    std::vector<int64_t> m_axes;
    std::vector<std::string> m_cards;
    std::vector<uint8_t> m_data;
    bool m_unsignedWords = false;
    std::string m_extension;
    bool m_extended = false;
    bool m_omitStandard = false;
    bool m_omitEnd = false;
    int64_t m_headerLimit = -1;
    int64_t m_dataLimit = -1;
};
