// The hot-pixel row in AVX2 registers; this file is compiled for AVX2 on x86-64 (elsewhere it
// is a second baseline build).
#include "stacking/HotPixelRow.h"
#include "stacking/HotPixelRowKernel.h"

void RemoveHotPixelsRowAvx2(const uint16_t* above, const uint16_t* here, const uint16_t* below, uint16_t* out,
                            int width) {
    HotPixelRow<SVectorWords>(above, here, below, out, width);
}
