/*
 * Detects the processor's vector level once and lowers it to an adjustable process-wide cap on
 * each query, so a changed cap takes effect at the next call.
 */
#include "base/VectorLevel.h"

#include <atomic>

namespace {

VectorLevel DetectVectorLevel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    // The run-time checks include the operating system's support of the wider registers.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul"))
        return vectorAvx512;
    // Also reached when AVX-512 F is present but one of the other three features is not.
    if (__builtin_cpu_supports("avx2")) return vectorAvx2;
#endif
    return vectorBaseline;
}

// Starts at the highest level, which caps nothing.
std::atomic<int> g_limit{vectorAvx512};

} // namespace

VectorLevel GetVectorLevel() {
    static const VectorLevel detected = DetectVectorLevel();
    const int limit = g_limit.load(std::memory_order_relaxed);
    return detected < limit ? detected : VectorLevel(limit);
}

VectorLevel SetVectorLevelLimit(VectorLevel limit) {
    return VectorLevel(g_limit.exchange(limit, std::memory_order_relaxed));
}
