#include "base/Library.h"

#include <chrono>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/Random.h"

namespace {
std::mutex g_libraryLock;
int g_startCount = 0;

// Frame-sized buffers (megabytes each) are allocated and freed by many threads at once. The C
// library would raise its threshold for mapping blocks on its own after the first such block is
// freed and then keep them in per-thread heaps, which hold on to memory long after the frames
// are gone; a fixed threshold gives every large buffer back to the system when it is freed.
void KeepLargeBuffersMapped() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}
} // namespace

bool StartLibrary(int /*flags*/) {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    static std::once_flag allocatorTuned;
    std::call_once(allocatorTuned, KeepLargeBuffersMapped);
    ReseedRandom(unsigned(GetTickCount()));
    // The toolkit services are started by the user-interface layer itself; the core library
    // needs nothing more than its counters.
    ++g_startCount;
    return true;
}

void ShutdownLibrary() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    if (g_startCount > 0) --g_startCount;
}

int GetLibraryStartCount() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_startCount;
}

uint64_t GetTickCount() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int GetProcessorCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

std::thread StartLibraryThread(std::function<void()> body) {
    return std::thread([body = std::move(body)]() {
        StartLibrary(0);
        struct SShutdown {
            ~SShutdown() { ShutdownLibrary(); }
        } shutdown;
        body();
    });
}
