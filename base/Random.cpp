#include "base/Random.h"

#include <cstdint>
#include <mutex>

namespace {
std::mutex g_randomLock;
CRandomSequence g_random(1);

// a..b inclusive from successive values of `next`: one value when the span fits its range,
// else two combined.
template <class FNext> int DrawInRange(int a, int b, FNext next) {
    // Counted from the smaller bound, so the result lies between a and b whichever is larger.
    int64_t low = a < b ? a : b;
    int64_t span = (a < b ? int64_t(b) - a : int64_t(a) - b) + 1;
    if (span <= 32767) return int(low + next() % span);
    int64_t r1 = next();
    int64_t r2 = next();
    return int(low + ((r1 % 1000) + r2 * 1000) % span);
}
} // namespace

int CRandomSequence::Next() {
    m_state = m_state * 1103515245u + 12345u;
    return int((m_state / 65536u) % 32768u);
}

int CRandomSequence::InRange(int a, int b) {
    return DrawInRange(a, b, [this] { return Next(); });
}

void SeedRandom(unsigned seed) {
    std::lock_guard<std::mutex> lock(g_randomLock);
    g_random = CRandomSequence(seed);
}

void ReseedRandom(unsigned seed) {
    std::lock_guard<std::mutex> lock(g_randomLock);
    const unsigned high = unsigned(g_random.Next()), low = unsigned(g_random.Next());
    g_random = CRandomSequence(seed ^ (high << 15 | low));
}

int NextRandom() {
    std::lock_guard<std::mutex> lock(g_randomLock);
    return g_random.Next();
}

int RandomInRange(int a, int b) {
    return DrawInRange(a, b, [] { return NextRandom(); });
}
