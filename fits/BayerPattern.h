#pragma once
// BayerPattern: the colour filter layout of a one-shot colour frame, named by the colours of the
// first two pixels of the first two rows of the decoded plane ("RGGB": red, green on row 0;
// green, blue on row 1). The one-shot colour conversion takes it, so any reader (FITS headers,
// camera raw files) that knows the layout of its sensor feeds its frames through the same path.
//
// Each pattern is the layout of the camera-table colour cameras (green, blue / red, green) moved
// by a column and a row parity; the values encode that shift as x + 2 y.
//
// Threading: plain values and pure functions.
#include <cstdint>

#include "base/CString.h"

enum BayerPattern : int32_t {
    bayerGBRG = 0, // the camera table's layout: even rows green, blue; odd rows red, green
    bayerBGGR = 1,
    bayerRGGB = 2,
    bayerGRBG = 3,
};

// Column and row parity added to a pixel's position to find its colour in the GBRG layout.
struct SBayerPhase {
    int x = 0;
    int y = 0;
};

SBayerPhase GetBayerPhase(BayerPattern pattern);
// "RGGB", "BGGR", "GRBG" or "GBRG" (any case, blanks around ignored).
bool ParseBayerPattern(const CString& text, BayerPattern& pattern);
const char* GetBayerPatternName(BayerPattern pattern);
// True for the four codes above; a number read from a file may be anything.
bool IsBayerPattern(int32_t value);
// The pattern from the colours (ChannelKind red, green or blue) of pixels (0, 0), (1, 0), (0, 1)
// and (1, 1); false when they form no Bayer layout.
bool MakeBayerPattern(int colour00, int colour10, int colour01, int colour11, BayerPattern& pattern);
// The colour (ChannelKind) of pixel (x, y), x and y >= 0.
int GetBayerColour(BayerPattern pattern, int x, int y);
// The layout seen when the origin moves to (xOffset, yOffset) of the named one: pixel (x, y)
// then has the pattern's colour of (x + xOffset, y + yOffset).
BayerPattern ShiftBayerPattern(BayerPattern pattern, int xOffset, int yOffset);
// The layout after the rows of a plane of `height` rows are reversed.
BayerPattern FlipBayerPatternRows(BayerPattern pattern, int height);
