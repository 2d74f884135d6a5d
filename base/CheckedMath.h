#pragma once
// Arithmetic on counts that come from files (exposure seconds, frame counts): sums that would
// overflow a 32-bit integer stop at its limit instead of wrapping.
#include <cstdint>
#include <limits>

inline int32_t SaturatingAdd(int32_t a, int32_t b) {
    int32_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}
