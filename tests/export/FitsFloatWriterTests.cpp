/*
 * Checks the FITS writer from its single header cards up to a whole file. Cards are compared as
 * text; pictures are written into a memory sink, whose bytes are then parsed again by the FITS
 * header reader and decoded by hand. The sink also shows that a refused picture leaves no output
 * behind.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "base/Exception.h"
#include "base/MemoryStream.h"
#include "export/FitsFloatWriter.h"
#include "fits/FitsHeader.h"
#include "tests/export/ByteSink.h"

namespace {

TEST(FitsFloatWriter, CardsAreQuotedPaddedAndJustified) {
    // Strings are padded to 8 characters inside the quotes, with a doubled quote counting as two.
    // A card has room for 68: after 67 letters a doubled quote no longer fits and is dropped
    // whole, as half of it would end the string. A control character becomes a question mark, and
    // numbers end in column 30.
    const struct {
        std::string card;
        std::string expected;
    } cases[] = {
        {FitsStringCard("BUNIT", "ADU"), "BUNIT   = 'ADU     '"},
        {FitsStringCard("OBSERVER", "O'Neil", "who"), "OBSERVER= 'O''Neil ' / who"},
        {FitsStringCard("OBJECT", std::string(67, 'x') + "'"), "OBJECT  = '" + std::string(67, 'x') + "'"},
        {FitsStringCard("FILTER", "H\x01"
                                  "a"),
         "FILTER  = 'H?a     '"},
        {FitsIntegerCard("NCOMBINE", 12), "NCOMBINE=                   12"},
        {FitsRealCard("EXPTIME", 1800), "EXPTIME =               1800.0"},
        {FitsRealCard("EXPTIME", 2.5), "EXPTIME =                  2.5"},
        {FitsHistoryCard("Rejection: none"), "HISTORY Rejection: none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.card.size(), 80u) << c.expected;
        EXPECT_EQ(c.card.substr(0, c.expected.size()), c.expected);
        // Whatever follows the expected text up to column 80 must be blank.
        EXPECT_EQ(c.card.find_first_not_of(' ', c.expected.size()), std::string::npos) << c.card;
    }
}

TEST(FitsFloatWriter, ACubeReadsBackWithItsAxesCardsAndScaledBigEndianSamples) {
    const float red[6] = {0.0f, 0.25f, 0.5f, 1.0f, 0.125f, 0.75f};
    const float green[6] = {1, 2, 3, 4, 5, 6};
    const float blue[6] = {-1, -2, -3, -4, -5, -6};
    SFitsPicture picture;
    picture.width = 3;
    picture.height = 2;
    picture.planes = {red, green, blue};
    // Each sample is multiplied by this on writing, so 0.25 is stored as 1.0. A power of two keeps
    // the products exact, which lets the samples be compared for equality below.
    picture.unitScale = 4.0f;
    picture.cards = {FitsStringCard("BUNIT", "ADU"), FitsHistoryCard("made by a test")};
    CByteSink sink;
    WriteFloatFits(picture, sink);

    const std::vector<uint8_t>& bytes = sink.Bytes();
    // FITS files come in blocks of 2880 bytes. The data is only 3 planes x 6 samples x 4 bytes =
    // 72 bytes, and the rest of its block is padding.
    ASSERT_EQ(bytes.size(), 2u * 2880u) << "one header block and one data block";
    CMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    CFitsHeader header;
    ParseHeader(stream, header);
    // The parser must stop exactly where the data begins, past the blank cards that fill the
    // header block.
    EXPECT_EQ(stream.GetPos(), 2880);
    EXPECT_EQ(header.GetInteger(CString("BITPIX")), -32);
    ASSERT_EQ(header.GetAxisCount(), 3);
    EXPECT_EQ(header.GetAxis(0), 3);
    EXPECT_EQ(header.GetAxis(1), 2);
    EXPECT_EQ(header.GetAxis(2), 3);
    CString unit;
    EXPECT_TRUE(header.GetString(CString("BUNIT"), unit));
    EXPECT_EQ(unit.Std(), "ADU");
    const float* planes[3] = {red, green, blue};
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 6; ++i) {
            // The planes follow one another whole, not interleaved: the first green sample is
            // number 6, at byte 2880 + 24.
            const uint8_t* b = bytes.data() + 2880 + size_t(p * 6 + i) * 4;
            const float value = std::bit_cast<float>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 |
                                                     uint32_t(b[2]) << 8 | b[3]);
            EXPECT_EQ(value, planes[p][i] * 4.0f) << "plane " << p << ", sample " << i;
        }
    // Data is padded with zero bytes, unlike the header, which is padded with blanks. The
    // assertion stops at the first wrong byte instead of reporting thousands.
    for (size_t i = 2880 + 72; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << "data padding at byte " << i;
}

TEST(FitsFloatWriter, PicturesWithoutOneOrThreePlanesAreRefused) {
    const float samples[4] = {1, 2, 3, 4};
    // In order: no plane, two planes, a width of zero, and one plane that is null.
    const struct {
        int width, height;
        std::vector<const float*> planes;
    } cases[] = {{2, 2, {}}, {2, 2, {samples, samples}}, {0, 2, {samples}}, {2, 2, {nullptr}}};
    for (const auto& c : cases) {
        SFitsPicture picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.planes = c.planes;
        CByteSink sink;
        EXPECT_THROW(WriteFloatFits(picture, sink), CException) << c.planes.size() << " planes";
        // The picture has to be checked before the first write, or a refusal would leave part of a
        // file in the stream.
        EXPECT_TRUE(sink.Bytes().empty()) << "nothing is written for a refused picture";
    }
}

} // namespace
