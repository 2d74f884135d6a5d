#pragma once
// SColor: a red, green, blue colour of the user interface. Pixels of 32-bit bitmaps hold blue
// in the low byte, then green, red and a fourth (alpha) byte; ToPixel builds that value.
#include <cstdint>

struct SColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    constexpr SColor() = default;
    constexpr SColor(int r, int g, int b) : red(uint8_t(r)), green(uint8_t(g)), blue(uint8_t(b)) {}

    // Opaque pixel value: alpha 255, red, green, blue.
    constexpr uint32_t ToPixel() const {
        return 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
    }
    static constexpr SColor FromPixel(uint32_t pixel) {
        return SColor(int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF));
    }
    constexpr bool operator==(const SColor&) const = default;
};
