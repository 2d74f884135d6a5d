/*
 * Draws a frame of any size from a small skin image, tiling the edges instead of stretching them.
 * SplitAxis cuts the columns and the rows separately, and SplitNineGrid crosses them: outer cells
 * become pieces to copy, inner cells merge into one centre rectangle. DrawNineGrid blends the
 * pieces and then fills the centre with a plain colour.
 */
#include "ui/framework/NineGrid.h"

#include <algorithm>

#include "ui/framework/DrawPrimitives.h"

namespace {

struct SSpan {
    int destination; // start in the destination
    int source;      // start in the source
    int length;
};

// The columns (or rows) of one axis.
void SplitAxis(int dstStart, int dstEnd, int srcStart, int srcEnd, int first, int last,
               TArray<SSpan>& spans) {
    int length = dstEnd - dstStart;
    // In a tight destination the first strip gives way to the last, down to 1 pixel: with length
    // 15, first 10 and last 8 it gets 7.
    int firstLength = std::max(1, std::min(first, length - last));
    spans.Add(SSpan{dstStart, srcStart, firstLength});
    int middle = srcEnd - srcStart - first - last;
    // Without a middle strip in the source there is nothing to tile.
    if (middle > 0) {
        // The last tile is cut short to fit. For a destination of 0 to 50, margins of 10 and a
        // source middle of 20, the tiles are 20 long at 10 and 10 long at 30.
        for (int at = dstStart + firstLength; at < dstEnd - last; at += middle)
            spans.Add(SSpan{at, srcStart + first, std::min(middle, dstEnd - last - at)});
    }
    spans.Add(SSpan{dstEnd - last, srcEnd - last, last});
}

} // namespace

void SplitNineGrid(const SRect& destination, const SRect& source, const SNineGridMargins& margins,
                   SNineGridLayout& layout, int tileWidth, int tileHeight) {
    // The caller may reuse a layout, so the earlier result is cleared first.
    layout.pieces.RemoveAll();
    layout.centre = SRect();
    SRect dst = destination;
    int srcMiddleW = source.Width() - margins.left - margins.right;
    int srcMiddleH = source.Height() - margins.top - margins.bottom;
    if (tileWidth > 0 && srcMiddleW > 0) {
        int middle = dst.Width() - margins.left - margins.right;
        // Shrinks the frame until whole tiles fit: width 107 with margins of 10 leaves 87, and 87
        // % 25 = 12 comes off the right, leaving three tiles of 25.
        if (middle > 0) dst.right -= middle % tileWidth;
    }
    if (tileHeight > 0 && srcMiddleH > 0) {
        int middle = dst.Height() - margins.top - margins.bottom;
        if (middle > 0) dst.bottom -= middle % tileHeight;
    }

    TArray<SSpan> columns, rows;
    SplitAxis(dst.left, dst.right, source.left, source.right, margins.left, margins.right, columns);
    SplitAxis(dst.top, dst.bottom, source.top, source.bottom, margins.top, margins.bottom, rows);
    for (int r = 0; r < rows.GetSize(); ++r) {
        // The first and last spans are the margins. If the source has no middle strip on an axis,
        // only these two exist and the centre stays empty.
        bool borderRow = r == 0 || r == rows.GetSize() - 1;
        for (int c = 0; c < columns.GetSize(); ++c) {
            bool borderColumn = c == 0 || c == columns.GetSize() - 1;
            const SSpan& col = columns[c];
            const SSpan& row = rows[r];
            SRect piece(col.destination, row.destination, col.destination + col.length,
                        row.destination + row.length);
            if (borderRow || borderColumn) {
                SRect from(col.source, row.source, col.source + col.length, row.source + row.length);
                layout.pieces.Add(SNineGridPiece{piece, from});
            } else {
                // The inner cells adjoin without gaps, so their union is exactly the area inside
                // the frame.
                layout.centre = layout.centre.Union(piece);
            }
        }
    }
}

void DrawNineGrid(CDrawContext& target, const SRect& destination, const CDrawContext& skin,
                  const SRect& source, const SNineGridMargins& margins, SColor centreColor) {
    SNineGridLayout layout;
    SplitNineGrid(destination, source, margins, layout);
    for (const SNineGridPiece& piece : layout.pieces)
        AlphaBlendBitmap(target, piece.destination, skin, piece.source, 255, true);
    if (!layout.centre.IsEmpty()) FillRectColor(target, layout.centre, centreColor);
}
