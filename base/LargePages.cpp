#include "base/LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr uintptr_t kLargePageBytes = uintptr_t(2) << 20;

} // namespace

void AdviseLargePages(void* start, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = (uintptr_t(start) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const uintptr_t end = (uintptr_t(start) + bytes) & ~(kLargePageBytes - 1);
    if (end <= begin || end - begin < 2 * kLargePageBytes) return;
    // Advice only: a refusal (no large pages configured, an old kernel) leaves the usual pages.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}
