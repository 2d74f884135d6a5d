#include "base/VectorLevel.h"

#include <atomic>

namespace {

VectorLevel DetectVectorLevel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    // The checks include the operating system's saving of the wider registers.
    if (__builtin_cpu_supports("avx512f")) return vectorAvx512;
    if (__builtin_cpu_supports("avx2")) return vectorAvx2;
#endif
    return vectorBaseline;
}

std::atomic<int> g_limit{vectorAvx512};

} // namespace

VectorLevel GetVectorLevel(VectorLevel widest) {
    static const VectorLevel detected = DetectVectorLevel();
    int level = g_limit.load(std::memory_order_relaxed);
    if (detected < level) level = detected;
    if (widest < level) level = widest;
    return VectorLevel(level);
}

VectorLevel SetVectorLevelLimit(VectorLevel limit) {
    return VectorLevel(g_limit.exchange(limit, std::memory_order_relaxed));
}
