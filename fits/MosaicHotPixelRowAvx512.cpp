// The mosaic hot-pixel row in AVX-512 registers; this file is compiled for AVX-512 F and BW on
// x86-64 (elsewhere it is another baseline build).
#include "fits/MosaicHotPixelRow.h"
#include "fits/MosaicHotPixelRowKernel.h"

void SuppressHotPixelsRowAvx512(const uint16_t* const rows[5], uint16_t* out, int y, int last,
                                int greenParity) {
    MosaicHotPixelRow<SVectorWords>(rows, out, y, last, greenParity);
}
