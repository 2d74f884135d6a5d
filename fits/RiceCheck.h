#pragma once
// A check of a Rice-compressed tile before CFITSIO decompresses it. CFITSIO's Rice decoder reads
// its input without bounds: a damaged tile (a run of zero bytes where a code should end, a tile
// cut short) makes it read past the tile's bytes, far into the process's memory. The check walks
// the tile's bit stream as the decoder does, counting the bits each pixel takes, and says whether
// the tile's bytes hold all of its pixels.
#include <cstddef>
#include <cstdint>

// True when `bytes` (count of them) hold a whole Rice stream of `pixels` pixels of `bytesPerPixel`
// (1, 2 or 4) bytes in blocks of `blockSize` pixels, as CFITSIO's RICE_1 writes them: the first
// pixel in full, then per block a code and the pixels' differences.
bool IsWholeRiceTile(const uint8_t* bytes, size_t count, int64_t pixels, int bytesPerPixel, int blockSize);
