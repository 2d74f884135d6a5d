/*
 * Encodes a display bitmap as PNG without a compression library. WritePng sends the signature, the
 * header chunk, the image data cut into chunks and the end chunk through a replacing stream, and
 * commits last. ImageData builds the scanlines and then their zlib stream in memory, so for a
 * moment about two copies of the RGB data exist.
 */
#include "export/PngWriter.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/Exception.h"
#include "base/ReplaceFile.h"
#include "image/DisplayBitmap.h"

namespace {

// Built once, on the first call. Entry n is the CRC of the single byte n, so Crc handles a byte
// per step and not a bit.
const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Returns the running value without the final inversion, so WriteChunk can feed the type first,
// carry on with the data and invert once.
uint32_t Crc(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu) {
    const auto& table = CrcTable();
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void StoreBigEndian(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (24 - 8 * i));
}

// Length, type, data and the CRC of type and data.
void WriteChunk(IByteStream& stream, const char type[4], const uint8_t* data, size_t size) {
    uint8_t head[8];
    // The length counts the data alone, not the type or the CRC.
    StoreBigEndian(head, uint32_t(size));
    for (int i = 0; i < 4; ++i)
        head[4 + i] = uint8_t(type[i]);
    stream.Write(head, 8);
    if (size > 0) stream.Write(data, int64_t(size));
    const uint32_t crc = Crc(data, size, Crc(head + 4, 4)) ^ 0xFFFFFFFFu;
    uint8_t tail[4];
    StoreBigEndian(tail, crc);
    stream.Write(tail, 4);
}

// The zlib stream of the scanlines: filter byte 0 and R, G, B per pixel, in stored blocks.
std::vector<uint8_t> ImageData(const CDisplayBitmap& bitmap) {
    const size_t rowBytes = size_t(bitmap.Width()) * 3 + 1;
    std::vector<uint8_t> raw;
    raw.reserve(rowBytes * size_t(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        raw.push_back(0);
        const uint32_t* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            raw.push_back(CDisplayBitmap::Red(row[x]));
            raw.push_back(CDisplayBitmap::Green(row[x]));
            raw.push_back(CDisplayBitmap::Blue(row[x]));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block gives its length in 16 bits, hence this limit: 150000 bytes make blocks of
    // 65535, 65535 and 18930.
    constexpr size_t kBlock = 65535;
    uint32_t a = 1, b = 0;
    for (size_t start = 0;; start += kBlock) {
        const size_t length = std::min(kBlock, raw.size() - start);
        const bool last = start + length >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(length));
        z.push_back(uint8_t(length >> 8));
        // Deflate wants the length followed by its complement, both low byte first.
        z.push_back(uint8_t(~length));
        z.push_back(uint8_t(~length >> 8));
        z.insert(z.end(), raw.begin() + ptrdiff_t(start), raw.begin() + ptrdiff_t(start + length));
        for (size_t i = start; i < start + length; ++i) {
            // Adler-32 runs over the raw scanlines only, not the block headers, and is appended
            // high byte first.
            a = (a + raw[i]) % 65521;
            b = (b + a) % 65521;
        }
        if (last) break;
    }
    PutBigEndian(z, (b << 16) | a);
    return z;
}

} // namespace

void WritePng(const CDisplayBitmap& bitmap, const CString& path) {
    if (bitmap.IsEmpty()) throw CException(errorSaveFile, path);
    CReplaceFileStream stream(path);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    stream.Write(kSignature, 8);

    std::vector<uint8_t> header;
    PutBigEndian(header, uint32_t(bitmap.Width()));
    PutBigEndian(header, uint32_t(bitmap.Height()));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter choice, no interlace
    WriteChunk(stream, "IHDR", header.data(), header.size());

    const std::vector<uint8_t> data = ImageData(bitmap);
    constexpr size_t kChunk = 1 << 20;
    // Readers join the IDAT chunks before decoding, so a cut may fall anywhere, even inside a
    // stored block.
    for (size_t start = 0; start < data.size(); start += kChunk)
        WriteChunk(stream, "IDAT", data.data() + start, std::min(kChunk, data.size() - start));
    WriteChunk(stream, "IEND", nullptr, 0);
    stream.Commit();
}
