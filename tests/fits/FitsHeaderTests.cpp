/*
 * Checks how 80-character FITS cards become header entries and how their values are read back.
 * Single cards go through ParseCard, and CFitsHeader::Add where lookups are needed; whole headers
 * are built by CFitsWriter, wrapped in a stream and read by ParseHeader. The tests of block
 * boundaries and of early stream ends run over each stream kind, since the result must not depend
 * on how the bytes arrive. The rest pins down the lookups: which card wins, how text turns into
 * numbers and what a missing keyword gives.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "base/Exception.h"
#include "base/MemoryStream.h"
#include "fits/FitsHeader.h"
#include "tests/fits/FitsTestStreams.h"
#include "tests/fixtures/FitsWriter.h"

namespace {

// ParseCard gets a bare pointer with no length, so the text is padded with blanks to a full card.
// A text longer than 80 characters would be cut.
std::string Card(const std::string& text) {
    std::string card = text;
    card.resize(80, ' ');
    return card;
}

// For tests where the kind of stream doesn't matter; those that check the stream's position make
// their own.
void Parse(const std::vector<uint8_t>& bytes, CFitsHeader& header, StreamKind kind = StreamKind::mapped) {
    auto stream = MakeStream(bytes, kind);
    ParseHeader(*stream, header);
}

} // namespace

TEST(FitsHeader, ParseCardSplitsKeywordValueAndComment) {
    // The cases fix the cutting rules: blanks around the parts are dropped, the value ends at a
    // closing quote or a slash, and the comment starts after the next slash. COMMENT has no equals
    // sign, so its whole text is the value.
    struct SCase {
        const char* card;
        const char* keyword;
        const char* value;
        const char* comment;
    } cases[] = {
        {"INSTRUME= 'Deep Sky Imager   ' / camera", "INSTRUME", "Deep Sky Imager", "camera"},
        {"DATE-OBS= '12/05/06'", "DATE-OBS", "12", "05/06'"}, // a slash ends even a quoted value
        {"NAXIS1  =                  510 / width in pixels", "NAXIS1", "510", "width in pixels"},
        {"EXPTIME =                 30.0", "EXPTIME", "30.0", ""},
        {"INSTRUME= ''", "INSTRUME", "", ""},
        {"OBJECT  = 'M 42' trailing text / note", "OBJECT", "M 42", "note"}, // after the quote: next '/'
        {"OBJECT  = 'no closing quote", "OBJECT", "no closing quote", ""},
        {"COMMENT   free text", "COMMENT", "free text", ""},
        {"  SHORT = 7", "SHORT", "7", ""},
        {"        = 'x'", "", "x", ""},
    };
    for (const SCase& c : cases) {
        // Kept in a variable so the characters outlive the call that reads them through c_str().
        const std::string card = Card(c.card);
        SFitsKeyword entry = ParseCard(card.c_str());
        EXPECT_EQ(entry.keyword, CString(c.keyword)) << "card [" << c.card << "]";
        EXPECT_EQ(entry.value, CString(c.value)) << "card [" << c.card << "]";
        EXPECT_EQ(entry.comment, CString(c.comment)) << "card [" << c.card << "]";
    }
}

TEST(FitsHeader, HeaderContinuesIntoFurtherBlocksAndEndsAtEnd) {
    CFitsWriter writer(16, 2, 2);
    // A block holds 36 cards. The 5 structural ones, 40 comments, INSTRUME and END make 47, which
    // pushes INSTRUME and END into the second block.
    for (int i = 0; i < 40; ++i)
        writer.AddComment("filler " + std::to_string(i));
    writer.AddString("INSTRUME", "Deep Sky Imager   ", "camera");
    writer.SetSamples({1, 2, 3, 4});
    const std::vector<uint8_t> bytes = writer.ToBytes();
    ASSERT_EQ(bytes.size(), 3u * 2880u) << "fixture: two header blocks and one data block";

    for (StreamKind kind : kStreamKinds) {
        auto stream = MakeStream(bytes, kind);
        CFitsHeader header;
        ParseHeader(*stream, header);
        // 5760 is the end of the second block, not of the END card: the blank rest of the block
        // has to be passed too, or the samples would be read from the padding.
        EXPECT_EQ(stream->GetPos(), 2 * 2880) << StreamKindName(kind) << ": stream left at the data";
        EXPECT_EQ(header.GetCount(), 5 + 40 + 1)
            << "SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, comments, INSTRUME";
        CString instrument;
        ASSERT_TRUE(header.GetString("INSTRUME", instrument)) << "INSTRUME from the second block";
        EXPECT_EQ(instrument, CString("Deep Sky Imager"));
        // The last entry is INSTRUME, because END ends the header without becoming an entry.
        EXPECT_EQ(header.GetEntry(header.GetCount() - 1).comment, CString("camera"));
        EXPECT_EQ(header.GetEntry(0).keyword, CString("SIMPLE"));
    }
}

TEST(FitsHeader, LowerCaseEndStopsTheHeader) {
    CFitsWriter writer(16, 1, 1);
    // OmitEnd keeps the writer from adding its own END, so the lower-case card is the only one.
    // AFTER lies in the same block and has already been read from the stream when the header
    // stops.
    writer.OmitEnd().AddInteger("BEFORE", 1).AddRawCard("end").AddInteger("AFTER", 2).SetSamples({0});
    CFitsHeader header;
    Parse(writer.ToBytes(), header);
    EXPECT_TRUE(header.HasKeyword("BEFORE"));
    EXPECT_FALSE(header.HasKeyword("AFTER")) << "cards after an \"end\" card belong to no header";
    EXPECT_FALSE(header.HasKeyword("END")) << "the END card itself is not stored";
}

TEST(FitsHeader, AStreamEndingBeforeEndRaisesTheReadError) {
    struct SCase {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no END card, no data", CFitsWriter(16, 1, 1).OmitEnd().ToBytes()},
        {"header cut inside the first block", CFitsWriter(16, 1, 1).TruncateHeader(1000).ToBytes()},
        {"header cut at a block boundary",
         [] {
             // 45 cards need two blocks; cutting at 2880 leaves 36 complete cards and no END. The
             // reader has to ask for another block and fail there, not accept what it has.
             CFitsWriter w(16, 1, 1);
             for (int i = 0; i < 40; ++i)
                 w.AddComment("x");
             return w.TruncateHeader(2880).ToBytes();
         }()},
        {"empty file", {}},
    };
    for (const SCase& c : cases) {
        for (StreamKind kind : kStreamKinds) {
            // A new header for each run, so cards read before a failure don't carry over.
            CFitsHeader header;
            try {
                Parse(c.bytes, header, kind);
                ADD_FAILURE() << c.name << " (" << StreamKindName(kind) << "): ParseHeader should throw";
            } catch (const CException& e) {
                EXPECT_EQ(e.GetErrorMessage(), CString(kCorruptFileMessage)) << c.name;
            }
        }
    }
}

TEST(FitsHeader, LookupsAreCaseInsensitiveAndTakeTheFirstMatch) {
    CFitsWriter writer(-32, 640, 480, 3);
    // The second card differs in case and value, so 99 would show that a later card had replaced
    // the first.
    writer.AddReal("EXPTIME", 30.0)
        .AddInteger("exptime", 99)
        .AddRawCard("HEXVAL  = 0x1F")
        .AddRawCard("NEGATIVE=   -42")
        .AddString("WORDS", "abc")
        .AddReal("CCD-TEMP", -12.5)
        .AddRawCard("PLUS    = +7.25");
    CFitsHeader header;
    Parse(writer.ToBytes(), header);

    EXPECT_EQ(header.GetInteger("EXPTIME"), 30) << "30.0 reads as 30; the first EXPTIME wins";
    EXPECT_EQ(header.GetInteger("Exptime"), 30);
    EXPECT_EQ(header.GetInteger("HEXVAL"), 31);
    EXPECT_EQ(header.GetInteger("NEGATIVE"), -42);
    EXPECT_EQ(header.GetInteger("WORDS"), 0) << "a value without digits reads as 0";
    EXPECT_EQ(header.GetInteger("MISSING"), 0);

    // GetInteger gives 0 both for a missing keyword and for text. GetFloat tells them apart: false
    // when the keyword is missing, true with 0.0 when the card is there but holds no number.
    float value = 1.0f;
    EXPECT_FALSE(header.GetFloat("MISSING", value));
    ASSERT_TRUE(header.GetFloat("ccd-temp", value));
    EXPECT_EQ(value, -12.5f);
    ASSERT_TRUE(header.GetFloat("PLUS", value));
    EXPECT_EQ(value, 7.25f);
    ASSERT_TRUE(header.GetFloat("WORDS", value));
    EXPECT_EQ(value, 0.0f) << "a value that is no number reads as 0.0";

    EXPECT_EQ(header.GetAxisCount(), 3);
    // Axis indexes start at 0, so GetAxis(0) reads NAXIS1 and GetAxis(3) would need NAXIS4.
    EXPECT_EQ(header.GetAxis(0), 640);
    EXPECT_EQ(header.GetAxis(1), 480);
    EXPECT_EQ(header.GetAxis(2), 3);
    EXPECT_EQ(header.GetAxis(3), 0) << "NAXIS4 is missing";

    CString text;
    EXPECT_FALSE(header.GetString("MISSING", text));
    EXPECT_TRUE(header.GetString("words", text));
    EXPECT_EQ(text, CString("abc"));
}

TEST(FitsHeader, NumbersWithAnExponentAreReadWhole) {
    // D and E both introduce an exponent, in either case. Integers are cut towards zero, so -27.5
    // gives -27 and 2.5e-4 gives 0, and values beyond the range of int stop at INT_MAX or INT_MIN.
    const struct {
        const char* value; // the value field of the card
        double real;
        int integer;
    } cases[] = {
        {"1.0D3", 1000.0, 1000},
        {"2.5d-4", 2.5e-4, 0},
        {"-1.5D+2", -150.0, -150},
        {"1D5", 1.0e5, 100000},
        {"3.000000000000E+02", 300.0, 300},
        {"-2.75e1", -27.5, -27},
        {"'4.0D1'", 40.0, 40},
        {"1.0E99", 1.0e99, INT_MAX},
        {"-1.0D99", -1.0e99, INT_MIN},
        {"30.0", 30.0, 30},
        {"12D", 12.0, 12},  // no exponent digits: the number stops at the D
        {"D3", 0.0, 0},     // no number at all
        {"0x1E", 30.0, 30}, // hexadecimal, not an exponent
        {"7 / D2 is no exponent", 7.0, 7},
    };
    for (const auto& c : cases) {
        CFitsHeader header;
        header.Add(ParseCard(Card((std::string("VALUE   = ") + c.value).c_str()).c_str()));
        // No case expects -1, so a getter that returned true without writing a value would be
        // noticed, even where 0 is expected.
        double real = -1.0;
        float single = -1.0f;
        ASSERT_TRUE(header.GetDouble("VALUE", real));
        ASSERT_TRUE(header.GetFloat("VALUE", single));
        // Compared exactly, with no tolerance: the text has to give the same double as the literal
        // in the table.
        EXPECT_EQ(real, c.real) << "GetDouble of [" << c.value << "]";
        EXPECT_EQ(single, float(c.real)) << "GetFloat of [" << c.value << "]";
        EXPECT_EQ(header.GetInteger("VALUE"), c.integer) << "GetInteger of [" << c.value << "]";
    }
}

TEST(FitsHeader, SampleCodeOfBitpix) {
    // A size outside the list, a text value and a missing BITPIX end in the same code, so callers
    // have one value to test for.
    const struct {
        const char* card;
        int code;
    } cases[] = {
        {"BITPIX  = 8", sampleInt8},
        {"BITPIX  = 16", sampleInt16},
        {"BITPIX  = 32", sampleInt32},
        {"BITPIX  = -32", sampleFloat32},
        {"BITPIX  = -64", sampleFloat64},
        {"BITPIX  = 7", sampleUnsupported},
        {"BITPIX  = 'sixteen'", sampleUnsupported},
        {"OTHER   = 16", sampleUnsupported},
    };
    for (const auto& c : cases) {
        // Lookups take the first match, so a header shared between the cases would keep answering
        // with the first BITPIX.
        CFitsHeader header;
        header.Add(ParseCard(Card(c.card).c_str()));
        EXPECT_EQ(header.GetSampleCode(), c.code) << "card [" << c.card << "]";
    }
}
