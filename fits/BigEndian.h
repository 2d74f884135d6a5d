/*
 * Loads 16-, 32- and 64-bit big-endian words, swapping bytes only on little-endian hosts; the
 * bytes 01 02 become 258.
 */
#pragma once
// Samples of a FITS data array: big-endian, read into host order.
#include <bit>
#include <cstdint>
#include <cstring>

template <class TWord> inline TWord LoadBigEndianWord(const uint8_t* p) {
    TWord v;
    // Copying lets `p` have any alignment.
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof v == 2)
            v = __builtin_bswap16(v);
        else if constexpr (sizeof v == 4)
            v = __builtin_bswap32(v);
        else
            v = __builtin_bswap64(v);
    }
    return v;
}

inline uint16_t LoadBigEndian16(const uint8_t* p) {
    return LoadBigEndianWord<uint16_t>(p);
}

inline uint32_t LoadBigEndian32(const uint8_t* p) {
    return LoadBigEndianWord<uint32_t>(p);
}

// The bytes are swapped as an integer and only then viewed as a float, so no float ever holds
// unswapped bits.
inline float LoadBigEndianFloat(const uint8_t* p) {
    return std::bit_cast<float>(LoadBigEndianWord<uint32_t>(p));
}

inline double LoadBigEndianDouble(const uint8_t* p) {
    return std::bit_cast<double>(LoadBigEndianWord<uint64_t>(p));
}
