/*
 * Routes a row of hot-pixel filtering to the build for the level GetVectorLevel reports, and
 * offers the same block filter for one pixel at a time.
 */
#include "fits/MosaicHotPixelRow.h"

#include "base/VectorLevel.h"
#include "fits/MosaicHotPixelRowKernel.h"

void SuppressHotPixelsRowBaseline(const uint16_t* const rows[5], uint16_t* out, int y, int last,
                                  int greenParity) {
    MosaicHotPixelRow<SVectorWords>(rows, out, y, last, greenParity);
}

void SuppressHotPixelsRow(const uint16_t* const rows[5], uint16_t* out, int y, int last, int greenParity) {
    switch (GetVectorLevel()) {
    case vectorAvx512:
        SuppressHotPixelsRowAvx512(rows, out, y, last, greenParity);
        break;
    case vectorAvx2:
        SuppressHotPixelsRowAvx2(rows, out, y, last, greenParity);
        break;
    // Levels without their own case fall back to the baseline build.
    default:
        SuppressHotPixelsRowBaseline(rows, out, y, last, greenParity);
        break;
    }
}

// Instantiates the block template with SScalarWords, passing the pixel and its four n values
// unchanged.
uint16_t FilterMosaicPixel(uint16_t p, uint16_t n0, uint16_t n1, uint16_t n2, uint16_t n3) {
    return FilterMosaicBlock<SScalarWords>(p, n0, n1, n2, n3);
}
