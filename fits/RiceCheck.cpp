#include "fits/RiceCheck.h"

#include <algorithm>

namespace {

// Bits of a byte stream, read from the most significant bit of each byte on; every read is
// checked against the end.
class CBitStream {
public:
    CBitStream(const uint8_t* bytes, size_t count) : m_bytes(bytes), m_bits(uint64_t(count) * 8) {}
    // Skips `count` bits; false when the stream holds fewer.
    bool Skip(uint64_t count) {
        if (count > m_bits - m_position) return false;
        m_position += count;
        return true;
    }
    // Reads `count` (at most 32) bits.
    bool Read(int count, uint32_t& value) {
        if (uint64_t(count) > m_bits - m_position) return false;
        value = 0;
        for (int i = 0; i < count; ++i, ++m_position)
            value = (value << 1) | ((m_bytes[m_position >> 3] >> (7 - (m_position & 7))) & 1u);
        return true;
    }
    // Skips zero bits and the one bit that ends them; false when the stream ends first.
    bool SkipPastOne() {
        while (m_position < m_bits) {
            const unsigned offset = unsigned(m_position & 7);
            const unsigned rest = unsigned(uint8_t(m_bytes[m_position >> 3] << offset));
            if (rest == 0) {
                m_position += 8 - offset;
                continue;
            }
            // The first one bit among the byte's remaining bits.
            m_position += uint64_t(__builtin_clz(rest) - 24) + 1;
            return true;
        }
        return false;
    }

private:
    const uint8_t* m_bytes;
    uint64_t m_bits;
    uint64_t m_position = 0;
};

} // namespace

bool IsWholeRiceTile(const uint8_t* bytes, size_t count, int64_t pixels, int bytesPerPixel, int blockSize) {
    if (pixels < 0 || blockSize < 1) return false;
    int codeBits, maximumCode, pixelBits;
    switch (bytesPerPixel) {
    case 1:
        codeBits = 3, maximumCode = 6, pixelBits = 8;
        break;
    case 2:
        codeBits = 4, maximumCode = 14, pixelBits = 16;
        break;
    case 4:
        codeBits = 5, maximumCode = 25, pixelBits = 32;
        break;
    default:
        return false;
    }
    if (pixels == 0) return true;
    CBitStream stream(bytes, count);
    // The first pixel, in full.
    if (!stream.Skip(uint64_t(bytesPerPixel) * 8)) return false;
    for (int64_t first = 0; first < pixels; first += blockSize) {
        const int64_t inBlock = std::min<int64_t>(blockSize, pixels - first);
        uint32_t code = 0;
        if (!stream.Read(codeBits, code)) return false;
        const int split = int(code) - 1;
        if (split < 0) continue; // every difference of the block is zero
        if (split == maximumCode) {
            // Differences stored in full.
            if (!stream.Skip(uint64_t(inBlock) * uint64_t(pixelBits))) return false;
            continue;
        }
        for (int64_t i = 0; i < inBlock; ++i)
            if (!stream.SkipPastOne() || !stream.Skip(uint64_t(split))) return false;
    }
    return true;
}
