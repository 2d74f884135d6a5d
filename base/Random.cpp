#include "base/Random.h"

#include <cstdint>
#include <mutex>

namespace {
std::mutex g_randomLock;
uint32_t g_randomState = 1;
} // namespace

void SeedRandom(unsigned seed) {
    std::lock_guard<std::mutex> lock(g_randomLock);
    g_randomState = seed;
}

int NextRandom() {
    std::lock_guard<std::mutex> lock(g_randomLock);
    g_randomState = g_randomState * 1103515245u + 12345u;
    return int((g_randomState / 65536u) % 32768u);
}

int RandomInRange(int a, int b) {
    // Counted from the smaller bound, so the result lies between a and b whichever is larger.
    int64_t low = a < b ? a : b;
    int64_t span = (a < b ? int64_t(b) - a : int64_t(a) - b) + 1;
    if (span <= 32767) return int(low + NextRandom() % span);
    int64_t r1 = NextRandom();
    int64_t r2 = NextRandom();
    return int(low + ((r1 % 1000) + r2 * 1000) % span);
}
