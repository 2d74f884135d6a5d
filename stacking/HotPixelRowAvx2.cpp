// The hot-pixel row in AVX2 registers; this file is compiled for AVX2 on x86-64.
#include "stacking/HotPixelRow.h"

#if defined(__AVX2__)
#include "stacking/HotPixelRowKernel.h"
#endif

void RemoveHotPixelsRowAvx2(const uint16_t* above, const uint16_t* here, const uint16_t* below, uint16_t* out,
                            int width) {
#if defined(__AVX2__)
    HotPixelRow<SVectorWords>(above, here, below, out, width);
#else
    RemoveHotPixelsRowBaseline(above, here, below, out, width);
#endif
}
