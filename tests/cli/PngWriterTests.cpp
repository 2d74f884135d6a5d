// The PNG writer of render: a file any PNG reader takes, with the bitmap's pixels.
#include <gtest/gtest.h>

#include "export/PngWriter.h"
#include "image/DisplayBitmap.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// Each char goes through uint8_t first: where char is signed, a byte of 0x80 or more would
// otherwise spread its sign over the higher bits.
uint32_t BigEndian(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// Works bit by bit with the reflected CRC-32 polynomial, starting from all ones and inverting the
// result, as PNG requires.
uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

struct SPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string header; // IHDR data
    std::string zlib;   // the IDAT data joined
    int idatChunks = 0;
    bool ended = false;
};

// Walks the chunks, checking every CRC.
SPng ReadChunks(const std::string& file) {
    SPng png;
    EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    // A chunk is its data plus 12 bytes: length, type and CRC, 4 each. The 13 data bytes of IHDR
    // thus move the position from 8 to 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = BigEndian(file, at);
        const std::string type = file.substr(at + 4, 4);
        const std::string data = file.substr(at + 8, length);
        // The CRC covers the type and the data but not the length field.
        EXPECT_EQ(BigEndian(file, at + 8 + length), Crc32(type + data)) << "CRC of the " << type << " chunk";
        if (type == "IHDR") png.header = data;
        if (type == "IDAT") {
            // The IDAT chunks are slices of one zlib stream, and a cut may fall inside a block, so
            // they are joined before anything is decoded.
            png.zlib += data;
            ++png.idatChunks;
        }
        if (type == "IEND") png.ended = true;
        at += 12 + length;
    }
    png.width = BigEndian(png.header, 0);
    png.height = BigEndian(png.header, 4);
    return png;
}

// The bytes of a zlib stream made of stored blocks, with its Adler-32 checked.
std::string Inflate(const std::string& z) {
    EXPECT_EQ(uint8_t(z[0]), 0x78);
    // The two header bytes, read as one big-endian number, must divide by 31: 0x7801 is 30721, or
    // 31 x 991.
    EXPECT_EQ((uint8_t(z[0]) * 256 + uint8_t(z[1])) % 31, 0) << "zlib header check bits";
    std::string out;
    size_t at = 2;
    for (bool last = false; !last;) {
        // Bit 0 marks the last block and bits 1 and 2 give its type, 0 for stored. Stored data
        // ends on a byte boundary, so the next block header starts at a fresh byte.
        last = (z[at] & 1) != 0;
        EXPECT_EQ(z[at] & 6, 0) << "only stored blocks are written";
        // The length is little-endian and followed by its complement, which makes a 5-byte block
        // header and at most 65535 data bytes.
        const size_t length = uint8_t(z[at + 1]) | size_t(uint8_t(z[at + 2])) << 8;
        const size_t inverse = uint8_t(z[at + 3]) | size_t(uint8_t(z[at + 4])) << 8;
        EXPECT_EQ(length ^ 0xFFFF, inverse);
        out += z.substr(at + 5, length);
        at += 5 + length;
    }
    // Adler-32 starts with a at 1 and b at 0, so the single byte 97 gives 98 for both. Unlike the
    // block lengths, the sum is stored big-endian, right after the last block.
    uint32_t a = 1, b = 0;
    for (char ch : out) {
        a = (a + uint8_t(ch)) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(BigEndian(z, at), (b << 16) | a) << "Adler-32 of the image data";
    return out;
}

TEST(PngWriter, WritesTheBitmapsPixelsAsRgbRows) {
    // 700 x 500 needs several deflate blocks and more than one IDAT chunk.
    CDisplayBitmap bitmap(700, 500);
    // Red follows x, green follows y and blue their sum, so swapped axes or channels show up in
    // the checks below.
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 700; ++x)
            bitmap.SetPixel(x, y, CDisplayBitmap::MakePixel(x % 256, y % 256, (x + y) % 256));
    CTempFolder folder("png");
    WritePng(bitmap, folder.File("view.png").c_str());

    const SPng png = ReadChunks(ReadFileBytes(folder.File("view.png")));
    EXPECT_EQ(png.width, 700u);
    EXPECT_EQ(png.height, 500u);
    EXPECT_EQ(png.header.substr(8), std::string("\x08\x02\x00\x00\x00", 5)) << "8-bit RGB, no interlace";
    EXPECT_GE(png.idatChunks, 2);
    EXPECT_TRUE(png.ended);
    const std::string rows = Inflate(png.zlib);
    // Each row is a filter byte and 2100 colour bytes. The 1050500 bytes in all need at least 17
    // stored blocks.
    ASSERT_EQ(rows.size(), size_t(500) * (700 * 3 + 1));
    // Row 257 and column 699 lie past the point where the colours wrap: 699 % 256 is 187.
    for (int y : {0, 1, 257, 499})
        for (int x : {0, 5, 699}) {
            const size_t at = size_t(y) * (700 * 3 + 1);
            EXPECT_EQ(rows[at], 0) << "filter byte of row " << y;
            EXPECT_EQ(uint8_t(rows[at + 1 + size_t(x) * 3]), x % 256) << "red of pixel " << x << ", " << y;
            EXPECT_EQ(uint8_t(rows[at + 2 + size_t(x) * 3]), y % 256) << "green of pixel " << x << ", " << y;
            EXPECT_EQ(uint8_t(rows[at + 3 + size_t(x) * 3]), (x + y) % 256)
                << "blue of pixel " << x << ", " << y;
        }
}

TEST(PngWriter, RenderOfAFitsFileHasTheScaledSize) {
    CTempFolder folder("render");
    ASSERT_EQ(RunCli({"sample", folder.GetPath(), "--camera", "DSI-Pro", "--frames", "1"}).code, 0);
    // At zoom 0.25 the width of 510 comes to 127.5 and 128 is expected, so the fraction is not cut
    // off; the height of 492 gives exactly 123.
    for (const auto& [zoom, width, height] :
         {std::tuple<const char*, uint32_t, uint32_t>{"1", 510, 492}, {"0.25", 128, 123}, {"2", 1020, 984}}) {
        const SCliResult result =
            RunCli({"render", folder.File("frame_001.fts"), "--zoom", zoom, "-o", folder.File("view.png")});
        ASSERT_EQ(result.code, 0) << result.err;
        const SPng png = ReadChunks(ReadFileBytes(folder.File("view.png")));
        EXPECT_EQ(png.width, width) << "width at zoom " << zoom;
        EXPECT_EQ(png.height, height) << "height at zoom " << zoom;
    }
}

} // namespace
