#include "base/Library.h"

#include <chrono>
#include <mutex>

#include "base/Random.h"

namespace {
std::mutex g_libraryLock;
int g_startCount = 0;
} // namespace

bool StartLibrary(int /*flags*/) {
    std::lock_guard<std::mutex> lock(g_libraryLock);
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
