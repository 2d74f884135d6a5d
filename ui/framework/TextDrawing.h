#pragma once
// Text output on a drawing context: transparent background, one font and one colour, the
// text clipped to its rectangle; "&" is never a prefix. Rotated text comes from a font with
// an escapement. User-interface thread only.
#include <functional>

#include "base/CString.h"
#include "ui/framework/Color.h"
#include "ui/framework/Font.h"
#include "ui/framework/MemoryDC.h"

enum ETextFormat : unsigned {
    textLeft = 0,
    textCenter = 0x1,
    textRight = 0x2,
    textVCenter = 0x4,    // single-line text only
    textWordBreak = 0x10, // word-wrapped over several lines
    textSingleLine = 0x20,
    textEndEllipsis = 0x8000, // a line that does not fit ends with "..."
};

void DrawTextInRect(CDrawContext& dc, const CString& text, const SRect& r, const CFont& font, SColor color,
                    unsigned format);
// Draws one line with its top-left corner at (x, y), turned counter-clockwise by the font's
// escapement about that corner.
void DrawTextAt(CDrawContext& dc, const CString& text, int x, int y, const CFont& font, SColor color);
// Width in pixels of one line of text in the font.
int MeasureTextWidth(const CString& text, const CFont& font);

// One line drawn by DrawTextInRect that may be cut short (textEndEllipsis): its text, box and
// font, and whether it had to be shortened to fit.
struct STextLineDrawn {
    CString text;
    SRect box;
    const CFont* font = nullptr;
    bool cut = false;
};
// Receives every such line while set (null: none); the layout checks watch the panes with it.
void SetTextLineObserver(std::function<void(const STextLineDrawn&)> observer);
