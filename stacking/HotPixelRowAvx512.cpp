// The hot-pixel row in AVX-512 registers; this file is compiled for AVX-512 F and BW on x86-64
// (elsewhere it is another baseline build).
#include "stacking/HotPixelRow.h"
#include "stacking/HotPixelRowKernel.h"

void RemoveHotPixelsRowAvx512(const uint16_t* above, const uint16_t* here, const uint16_t* below,
                              uint16_t* out, int width) {
    HotPixelRow<SVectorWords>(above, here, below, out, width);
}
