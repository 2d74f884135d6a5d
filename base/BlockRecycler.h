#pragma once
// Frame-sized buffers are freed by one step and allocated again, of the same size, by the next:
// the planes of the next frame, the next channel's canvas. Each fresh buffer of some megabytes
// costs thousands of page faults and is cleared by the system before use, and giving it back
// costs as much again; on a stack of many frames that is more than the pixel work. Freed
// large buffers are therefore kept, up to kRecycledBytesLimit, and handed out again for a
// request they fit closely. (A live stack frees and asks for about 90 MB of such buffers per
// frame: its two stacked planes, its final image, the frame file.)
//
// Threading: any thread may take and give back blocks at any time.
#include <cstddef>
#include <new>

// Blocks smaller than this are left to the allocator, which reuses them well on its own.
constexpr size_t kRecycledBlockMinBytes = size_t(1) << 20;
// At most this much memory is kept in freed blocks.
constexpr size_t kRecycledBytesLimit = size_t(96) << 20;

namespace recycler_detail {
// A kept block of `kind` (one per element type) for `bytes`, or null.
void* Take(size_t bytes, int kind);
// Keeps `block` (from new[] of the element type `kind`); false when it is not kept.
bool Keep(void* block, int kind);
} // namespace recycler_detail

// An array of `count` elements of the trivial type T: a recycled block when one fits, else one
// from new[] (null when that fails). The contents are undefined.
template <class T> T* AllocateRecyclable(size_t count) {
    if (count * sizeof(T) >= kRecycledBlockMinBytes)
        if (void* block = recycler_detail::Take(count * sizeof(T), int(sizeof(T))))
            return static_cast<T*>(block);
    return new (std::nothrow) T[count];
}

// Frees an array of T from new[] (or AllocateRecyclable), keeping it when it is large.
template <class T> void FreeRecyclable(T* block) {
    if (block && recycler_detail::Keep(block, int(sizeof(T)))) return;
    delete[] block;
}

// A deleter for std::unique_ptr<T[]> of AllocateRecyclable.
struct SRecyclableDelete {
    template <class T> void operator()(T* block) const { FreeRecyclable(block); }
};

// Gives every kept block back to the system (when the program goes idle, in tests).
void ReleaseRecycledBlocks();
// The bytes kept now.
size_t GetRecycledBytes();
