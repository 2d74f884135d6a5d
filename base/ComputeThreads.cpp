/*
 * Divides one process-wide thread count among the computations running at once. The count and the
 * number of sharers are shared atomics, while OpenMP's team size and the two depth counters belong
 * to the calling thread. A new sharer therefore resizes only its own thread, and the others keep
 * their size until they refresh.
 */
#include "base/ComputeThreads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <omp.h>
#include <unistd.h>

#include "base/Library.h"

namespace {

std::atomic<int> g_computeThreads{0};
std::atomic<int> g_sharers{0};        // computations sharing the threads now
thread_local int t_sharerDepth = 0;   // sharers alive on this thread
thread_local int t_serialDepth = 0;   // CSerialPixelLoops alive on this thread

} // namespace

void SetComputeThreads(int count) {
    g_computeThreads = std::clamp(count, 0, kMaxComputeThreads);
}

int GetComputeThreadsSetting() {
    return g_computeThreads;
}

int GetComputeThreads() {
    const int count = g_computeThreads;
    return count > 0 ? count : std::max(GetProcessorCount(), 1);
}

void ApplyComputeThreads(int sharers) {
    // With 16 threads and 3 sharers this gives 5; with 20 sharers the division gives 0 and becomes
    // 1.
    omp_set_num_threads(std::max(GetComputeThreads() / std::max(sharers, 1), 1));
}

int GetCallingThreadShare() {
    return std::max(omp_get_max_threads(), 1);
}

CComputeSharer::CComputeSharer() {
    ++t_sharerDepth;
    ApplyComputeThreads(++g_sharers);
}

CComputeSharer::~CComputeSharer() {
    --g_sharers;
    --t_sharerDepth;
}

void RefreshComputeShare() {
    // Without the serial check, a refresh inside CSerialPixelLoops would widen the team again.
    if (t_sharerDepth > 0 && t_serialDepth == 0) ApplyComputeThreads(g_sharers.load());
}

CSerialPixelLoops::CSerialPixelLoops() : m_before(omp_get_max_threads()) {
    ++t_serialDepth;
    omp_set_num_threads(1);
}

CSerialPixelLoops::~CSerialPixelLoops() {
    omp_set_num_threads(m_before);
    --t_serialDepth;
}

void UsePassiveOpenMPWait(char* argv[]) {
    if (std::getenv("OMP_WAIT_POLICY")) return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
    // The restarted program finds the variable set and returns at the first test, so it does not
    // loop.
    execv("/proc/self/exe", argv);
    // Running again failed: carry on with the runtime's own policy.
}
