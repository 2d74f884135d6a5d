#pragma once
// One row of the hot-pixel filter of a colour mosaic, for the filtered columns 2 .. last: each
// pixel is compared with its four nearest neighbours of the same colour (the diagonal ones for
// a green, those two pixels away left, right, up and down for a blue or a red), and replaced by
// their mean a when their mean deviation d from it is at least 1 and |p - a| >= 7 d (that is
// floor(|p - a| / d) > 6). `rows` holds rows y - 2 .. y + 2; a pixel is green when
// (x + y + greenParity) is even. The row runs in the widest vector registers the processor has
// (GetVectorLevel), with the same result in each. `out` must not overlap the input rows.
#include <cstdint>

void SuppressHotPixelsRow(const uint16_t* const rows[5], uint16_t* out, int y, int last, int greenParity);

// The builds of the row for each vector level; SuppressHotPixelsRow picks one.
void SuppressHotPixelsRowBaseline(const uint16_t* const rows[5], uint16_t* out, int y, int last,
                                  int greenParity);
void SuppressHotPixelsRowAvx2(const uint16_t* const rows[5], uint16_t* out, int y, int last, int greenParity);
void SuppressHotPixelsRowAvx512(const uint16_t* const rows[5], uint16_t* out, int y, int last,
                                int greenParity);

// The filter of one pixel with its four neighbours.
uint16_t FilterMosaicPixel(uint16_t p, uint16_t n0, uint16_t n1, uint16_t n2, uint16_t n3);
