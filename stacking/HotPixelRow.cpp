/*
 * Hands a row to the build for the processor's vector level, with the baseline build for a level
 * that has no case of its own.
 */
#include "stacking/HotPixelRow.h"

#include "base/VectorLevel.h"
#include "stacking/HotPixelRowKernel.h"

void RemoveHotPixelsRowBaseline(const uint16_t* above, const uint16_t* here, const uint16_t* below,
                                uint16_t* out, int width) {
    // The template is shared; the registers it uses follow from how its file is compiled.
    HotPixelRow<SVectorWords>(above, here, below, out, width);
}

void RemoveHotPixelsRow(const uint16_t* above, const uint16_t* here, const uint16_t* below, uint16_t* out,
                        int width) {
    switch (GetVectorLevel()) {
    case vectorAvx512:
        RemoveHotPixelsRowAvx512(above, here, below, out, width);
        break;
    case vectorAvx2:
        RemoveHotPixelsRowAvx2(above, here, below, out, width);
        break;
    default:
        RemoveHotPixelsRowBaseline(above, here, below, out, width);
        break;
    }
}
