#include "base/BlockRecycler.h"

#include <malloc.h>

#include <cstdint>

#include <mutex>
#include <vector>

namespace {

struct SKeptBlock {
    void* block;
    size_t bytes; // what the allocator says the block holds, at least what was asked for
    int kind;
};

std::mutex g_lock;
std::vector<SKeptBlock> g_kept; // oldest first
size_t g_keptBytes = 0;
size_t g_limit = kRecycledBytesLimit;

// Address sanitizer builds keep nothing, so every freed buffer stays poisoned for the checks.
constexpr bool kRecycling =
#if defined(__SANITIZE_ADDRESS__)
    false;
#else
    true;
#endif

void FreeBlock(const SKeptBlock& kept);

// Frees the oldest blocks until what is kept fits the limit; under g_lock.
void KeepWithinLimit() {
    size_t drop = 0;
    while (g_keptBytes > g_limit) {
        g_keptBytes -= g_kept[drop].bytes;
        FreeBlock(g_kept[drop]);
        ++drop;
    }
    g_kept.erase(g_kept.begin(), g_kept.begin() + std::ptrdiff_t(drop));
}

void FreeBlock(const SKeptBlock& kept) {
    // The element type only matters for the language; the memory goes back the same way.
    switch (kept.kind) {
    case 2:
        delete[] static_cast<uint16_t*>(kept.block);
        break;
    case 4:
        delete[] static_cast<float*>(kept.block);
        break;
    default:
        delete[] static_cast<unsigned char*>(kept.block);
        break;
    }
}

} // namespace

namespace recycler_detail {

void* Take(size_t bytes, int kind) {
    if (!kRecycling) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    // The newest block that fits without wasting more than a sixteenth of itself: it is the
    // most likely to be in the caches still.
    for (size_t i = g_kept.size(); i-- > 0;) {
        const SKeptBlock& kept = g_kept[i];
        if (kept.kind != kind || kept.bytes < bytes || kept.bytes - bytes > kept.bytes / 16) continue;
        void* block = kept.block;
        g_keptBytes -= kept.bytes;
        g_kept.erase(g_kept.begin() + std::ptrdiff_t(i));
        return block;
    }
    return nullptr;
}

bool Keep(void* block, int kind) {
    if (!kRecycling || (kind != 1 && kind != 2 && kind != 4)) return false;
    const size_t bytes = malloc_usable_size(block);
    if (bytes < kRecycledBlockMinBytes) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    if (bytes > g_limit) return false;
    try {
        g_kept.push_back(SKeptBlock{block, bytes, kind});
    } catch (...) {
        return false;
    }
    g_keptBytes += bytes;
    KeepWithinLimit();
    return true;
}

} // namespace recycler_detail

void ReleaseRecycledBlocks() {
    std::vector<SKeptBlock> kept;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        kept.swap(g_kept);
        g_keptBytes = 0;
    }
    for (const SKeptBlock& block : kept)
        FreeBlock(block);
}

void SetRecycledBytesLimit(size_t bytes) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_limit = bytes;
    KeepWithinLimit();
}

size_t GetRecycledBytes() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_keptBytes;
}
