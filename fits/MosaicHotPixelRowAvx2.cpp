// The mosaic hot-pixel row in AVX2 registers; this file is compiled for AVX2 on x86-64
// (elsewhere it is a second baseline build).
#include "fits/MosaicHotPixelRow.h"
#include "fits/MosaicHotPixelRowKernel.h"

void SuppressHotPixelsRowAvx2(const uint16_t* const rows[5], uint16_t* out, int y, int last, int greenParity) {
    MosaicHotPixelRow<SVectorWords>(rows, out, y, last, greenParity);
}
