#pragma once
// When a data-parallel pixel loop runs on an OpenMP team. Loops are split into row bands with a
// static schedule, so every pixel is computed exactly as in the serial order.
#include <cstdint>

#include <omp.h>

// Below this many pixels a team costs more to start than it saves.
constexpr int64_t kParallelMinPixels = int64_t(1) << 15;

// False in ThreadSanitizer builds: the sanitizer does not see the OpenMP runtime's barriers, so
// those builds run every loop on the calling thread.
inline bool ParallelTeamsAllowed() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

// True when a loop over `pixels` pixels should use a team.
inline bool UseParallelLoop(int64_t pixels) {
    return ParallelTeamsAllowed() && pixels >= kParallelMinPixels;
}

// The team size for such a loop: 1 when it stays serial, else the OpenMP thread count.
inline int ParallelTeamSize(int64_t pixels) {
    if (!UseParallelLoop(pixels)) return 1;
    const int threads = omp_get_max_threads();
    return threads > 1 ? threads : 1;
}
