// The TIFF writers: header layout, sample order, LRGB composition and the size limits.
#include <gtest/gtest.h>

#include <functional>

#include "base/Exception.h"
#include "export/TiffWriter.h"
#include "tests/export/ByteSink.h"

namespace {

// Calls value with column and row for each pixel and returns the filled plane by value, so a test
// can give every sample a number that tells where it came from.
CImagePlane16 MakePlane(int width, int height, const std::function<uint16_t(int, int)>& value) {
    CImagePlane16 plane;
    plane.Allocate(CString(), width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.Row(y)[x] = value(x, y);
    return plane;
}

CImagePlane16 Filled(int width, int height, uint16_t value) {
    return MakePlane(width, height, [=](int, int) { return value; });
}

// Sample s (0 red, 1 green, 2 blue) of pixel i of the written file.
uint32_t Sample(const CByteSink& sink, int64_t pixel, int s) {
    // A pixel takes 6 bytes and a sample 2, so blue of pixel 3 lies 3 * 6 + 2 * 2 = 22 bytes after
    // the header.
    return sink.U16(size_t(kTiffHeaderSize + pixel * 6 + s * 2));
}

// Turns an action's outcome into text, so a table can list expected failures and expected
// successes in one column. Exceptions of other types pass through and fail the test.
std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const CException& e) {
        return e.GetText().c_str();
    }
    return "(no failure)";
}

} // namespace

// The offsets follow from the layout: 8 bytes of file header, a 2-byte entry count, 14 entries of
// 12 bytes up to 178, the 4-byte link to a next IFD, three BitsPerSample values at 182, two 8-byte
// resolutions at 188 and 196, and the pixels from 204.
TEST(TiffWriter, GreyFrameHeaderFollowsTheBaselineLayout) {
    const CImagePlane16 plane = Filled(510, 492, 0x1234);
    CByteSink sink;
    WriteGreyTiff(plane, sink);
    ASSERT_EQ(sink.Bytes().size(), 1505724u) << "file size of a 510 x 492 grey frame";

    EXPECT_EQ(sink.U16(0), 0x4949u) << "byte order II";
    EXPECT_EQ(sink.U16(2), 42u);
    EXPECT_EQ(sink.U32(4), 8u) << "offset of the first IFD";
    EXPECT_EQ(sink.U16(8), 14u) << "IFD entry count";
    // Entries stand in rising tag order, as TIFF demands. Types 3, 4 and 5 are SHORT, LONG and
    // RATIONAL. A value too large for the 4-byte field is replaced by its offset, which is why tag
    // 258 holds 182 and tags 282 and 283 hold 188 and 196.
    const struct {
        uint32_t tag, type, count, value;
    } entries[] = {
        {254, 4, 1, 0},   {256, 3, 1, 510}, {257, 3, 1, 492}, {258, 3, 3, 182}, {259, 3, 1, 1},
        {262, 3, 1, 2},   {273, 4, 1, 204}, {277, 3, 1, 3},   {278, 3, 1, 492}, {279, 4, 1, 1505520},
        {282, 5, 1, 188}, {283, 5, 1, 196}, {284, 3, 1, 1},   {296, 3, 1, 2},
    };
    for (int i = 0; i < 14; ++i) {
        // Entries begin at 10, after the file header and the entry count. Within an entry the type
        // is at 2, the count at 4 and the value at 8.
        const size_t at = size_t(10 + 12 * i);
        EXPECT_EQ(sink.U16(at), entries[i].tag) << "tag of IFD entry " << i + 1;
        EXPECT_EQ(sink.U16(at + 2), entries[i].type) << "type of tag " << entries[i].tag;
        EXPECT_EQ(sink.U32(at + 4), entries[i].count) << "count of tag " << entries[i].tag;
        EXPECT_EQ(sink.U32(at + 8), entries[i].value)
            << "value of tag " << entries[i].tag << " (a SHORT value with two zero bytes after it)";
    }
    EXPECT_EQ(sink.U32(178), 0u) << "no next IFD";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sink.U16(182 + 2 * i), 16u) << "BitsPerSample value " << i;
    for (size_t at : {188u, 196u}) {
        // 720000 / 10000 is 72, per inch because ResolutionUnit (tag 296) is 2.
        EXPECT_EQ(sink.U32(at), 720000u) << "resolution numerator at " << at;
        EXPECT_EQ(sink.U32(at + 4), 10000u) << "resolution denominator at " << at;
    }
    // The first pixel: one grey value repeated as red, green and blue, each with its low byte
    // first.
    const std::vector<uint8_t> first(sink.Bytes().begin() + 204, sink.Bytes().begin() + 210);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x34, 0x12, 0x34, 0x12, 0x34, 0x12})) << "grey pixel 0x1234";
}

// Each plane has its own base value and adds 10 per row and 1 per column, so a swapped plane or a
// flipped row order changes the numbers. The blue values lie above 32767 and would also show
// samples treated as signed.
TEST(TiffWriter, RgbPixelsAreWrittenRowByRowFromTheTopAsRedGreenBlue) {
    const CImagePlane16 red = MakePlane(3, 2, [](int x, int y) { return uint16_t(1000 + 10 * y + x); });
    const CImagePlane16 green = MakePlane(3, 2, [](int x, int y) { return uint16_t(2000 + 10 * y + x); });
    const CImagePlane16 blue = MakePlane(3, 2, [](int x, int y) { return uint16_t(60000 + 10 * y + x); });
    CByteSink sink;
    WriteRgbTiff(red, green, blue, sink);
    ASSERT_EQ(sink.Bytes().size(), size_t(kTiffHeaderSize + 3 * 2 * 6));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Index of the pixel in file order, with row 0 first: (1, 1) is pixel 4.
            const int64_t i = y * 3 + x;
            EXPECT_EQ(Sample(sink, i, 0), 1000u + 10 * y + x) << "red of pixel (" << x << ", " << y << ")";
            EXPECT_EQ(Sample(sink, i, 1), 2000u + 10 * y + x) << "green of pixel (" << x << ", " << y << ")";
            EXPECT_EQ(Sample(sink, i, 2), 60000u + 10 * y + x) << "blue of pixel (" << x << ", " << y << ")";
        }
}

// Every colour is multiplied by 3 * l / (r + g + b), rounded to the nearest integer and held at
// 65535. For l 100 and the colours 1, 2, 3 the factor is 300 / 6 = 50. A colour sum of 0 has no
// such factor and gives black.
TEST(TiffWriter, LrgbKeepsTheColourRatiosAtTheLuminanceBrightness) {
    const struct {
        uint16_t l, r, g, b;
        uint32_t red, green, blue;
    } cases[] = {
        {60000, 30000, 10000, 10000, 65535, 36000, 36000}, // factor 3.6; red held from 108000.5
        {50000, 0, 0, 0, 0, 0, 0},                         // no colour, whatever the luminance
        {1000, 1000, 1000, 1000, 1000, 1000, 1000},
        {0, 20000, 30000, 40000, 0, 0, 0},
        {100, 1, 2, 3, 50, 100, 150}, // trunc(c * 50 + 0.5)
    };
    for (const auto& c : cases) {
        CByteSink sink;
        WriteLrgbTiff(Filled(2, 2, c.l), Filled(2, 2, c.r), Filled(2, 2, c.g), Filled(2, 2, c.b), sink);
        ASSERT_EQ(sink.Bytes().size(), size_t(kTiffHeaderSize + 2 * 2 * 6));
        const std::string what = "l " + std::to_string(c.l) + ", r " + std::to_string(c.r) + ", g " +
                                 std::to_string(c.g) + ", b " + std::to_string(c.b);
        // Pixel 3 is the last of the 2 x 2 image, so the composition must have run through all
        // rows.
        EXPECT_EQ(Sample(sink, 3, 0), c.red) << what;
        EXPECT_EQ(Sample(sink, 3, 1), c.green) << what;
        EXPECT_EQ(Sample(sink, 3, 2), c.blue) << what;
    }
}

// Emptiness is decided before the sizes are compared: an empty blue plane beside two 4 x 3 planes
// counts as nothing to write, not as a size mismatch.
TEST(TiffWriter, EmptyPlanesWriteNothingAndPlanesOfDifferentSizesAreRefused) {
    const CImagePlane16 empty;
    const CImagePlane16 a = Filled(4, 3, 7);
    const CImagePlane16 taller = Filled(4, 4, 7);
    const struct {
        const char* what;
        std::function<void(CByteSink&)> write;
        const char* failure;
    } cases[] = {
        {"empty grey", [&](CByteSink& s) { WriteGreyTiff(empty, s); }, "(no failure)"},
        {"empty blue", [&](CByteSink& s) { WriteRgbTiff(a, a, empty, s); }, "(no failure)"},
        {"empty luminance", [&](CByteSink& s) { WriteLrgbTiff(empty, a, a, a, s); }, "(no failure)"},
        {"taller green", [&](CByteSink& s) { WriteRgbTiff(a, taller, a, s); },
         "Image planes differ in size."},
        {"taller luminance", [&](CByteSink& s) { WriteLrgbTiff(taller, a, a, a, s); },
         "Image planes differ in size."},
        {"taller blue with luminance", [&](CByteSink& s) { WriteLrgbTiff(a, a, a, taller, s); },
         "Image planes differ in size."},
    };
    for (const auto& c : cases) {
        CByteSink sink;
        EXPECT_EQ(FailureOf([&] { c.write(sink); }), c.failure) << c.what;
        // Holds for the refused cases too, so the sizes must be compared before the header goes
        // out.
        EXPECT_EQ(sink.Bytes().size(), 0u) << c.what << ": bytes written";
    }
}

// Width and height must fit a SHORT and the byte count of the strip a 32-bit LONG. With 6 bytes
// per pixel, 65535 x 10922 needs 4294639620 bytes and fits; one more row makes 4295032830, which
// is beyond 4294967295. Zero sizes, 2 samples and 12 bits are refused as well.
TEST(TiffWriter, SizesTheHeaderCannotDescribeAreRefusedBeforeAnyByte) {
    const struct {
        int width, height, samples, bits;
        bool accepted;
    } cases[] = {
        {65535, 1, 3, 16, true},     {1, 65535, 3, 16, true},      {65536, 1, 3, 16, false},
        {1, 65536, 3, 16, false},    {65535, 65535, 3, 16, false}, // pixel data beyond 4 GiB
        {65535, 10922, 3, 16, true}, {65535, 10923, 3, 16, false}, {18000, 18000, 3, 8, true},
        {0, 5, 3, 16, false},        {4, 4, 2, 16, false},         {4, 4, 3, 12, false},
    };
    for (const auto& c : cases) {
        CByteSink sink;
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                 std::to_string(c.samples) + " samples of " + std::to_string(c.bits) +
                                 " bits";
        if (c.accepted) {
            WriteTiffHeader(sink, c.width, c.height, c.samples, c.bits);
            EXPECT_EQ(sink.Bytes().size(), size_t(kTiffHeaderSize)) << what;
            // Offset 126 is the value field of the tenth entry, StripByteCounts. The product is
            // formed in 64 bits because it counts bits before the division by 8 and passes 32 bits
            // for the largest accepted sizes.
            EXPECT_EQ(sink.U32(10 + 12 * 9 + 8),
                      uint32_t(uint64_t(c.width) * c.height * c.samples * c.bits / 8))
                << "StripByteCounts of " << what;
        } else {
            EXPECT_THROW(WriteTiffHeader(sink, c.width, c.height, c.samples, c.bits), CException) << what;
            EXPECT_EQ(sink.Bytes().size(), 0u) << what << ": bytes written";
        }
    }

    // The same limit reached through a plane writer, where the message must name the real size and
    // the sink must stay empty.
    const CImagePlane16 wide = Filled(65536, 1, 1);
    CByteSink sink;
    EXPECT_EQ(FailureOf([&] { WriteGreyTiff(wide, sink); }),
              "The image is 65536 x 1 pixels; a TIFF file holds at most 65535 pixels in each direction.");
    EXPECT_EQ(sink.Bytes().size(), 0u) << "bytes written for a 65536-pixel-wide image";
}

// One 8-bit sample needs no list outside the entry, so BitsPerSample holds the value 8 itself
// instead of offset 182. The space at 182 stays reserved all the same, which keeps the resolutions
// at 188 and the pixels at 204. The strip has 7 * 5 = 35 bytes.
TEST(TiffWriter, SingleSampleHeaderKeepsTheFixedOffsets) {
    CByteSink sink;
    WriteTiffHeader(sink, 7, 5, 1, 8);
    ASSERT_EQ(sink.Bytes().size(), size_t(kTiffHeaderSize));
    EXPECT_EQ(sink.U32(10 + 12 * 3 + 4), 1u) << "BitsPerSample count";
    EXPECT_EQ(sink.U16(10 + 12 * 3 + 8), 8u) << "BitsPerSample value in the entry";
    EXPECT_EQ(sink.U16(10 + 12 * 5 + 8), 1u) << "PhotometricInterpretation BlackIsZero";
    EXPECT_EQ(sink.U16(10 + 12 * 7 + 8), 1u) << "SamplesPerPixel";
    EXPECT_EQ(sink.U32(10 + 12 * 9 + 8), 35u) << "StripByteCounts";
    EXPECT_EQ(sink.U32(188), 720000u) << "XResolution stays at offset 188";
}
