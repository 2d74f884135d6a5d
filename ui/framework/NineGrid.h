#pragma once
// A nine-grid panel: corners copied 1:1 from the source corners, edges tiled with copies of
// the source edge strips, the centre filled with a colour. User-interface thread only.
#include "base/Array.h"
#include "ui/framework/Color.h"
#include "ui/framework/MemoryDC.h"

struct SNineGridMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct SNineGridPiece {
    SRect destination;
    SRect source; // same size as the destination
};

struct SNineGridLayout {
    TArray<SNineGridPiece> pieces; // border pieces, left to right within each row, rows top down
    SRect centre;                  // union of the inner pieces; empty when there are none
};

// Across, the first column is min(left margin, destination width - right margin) wide (at
// least 1), the last column is exactly the right margin, and the columns between are at most
// (source width - left - right margin) wide, taken from the source's middle strip, until the
// last column is reached; rows likewise with the top and bottom margins. A tile width or
// height above 0 first shrinks the destination so that its middle is a whole number of tiles.
void SplitNineGrid(const SRect& destination, const SRect& source, const SNineGridMargins& margins,
                   SNineGridLayout& layout, int tileWidth = 0, int tileHeight = 0);

// Composites the border pieces of the skin with per-pixel alpha (constant 255), then fills the
// centre with `centreColor`.
void DrawNineGrid(CDrawContext& target, const SRect& destination, const CDrawContext& skin,
                  const SRect& source, const SNineGridMargins& margins, SColor centreColor);
