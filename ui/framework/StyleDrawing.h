#pragma once
// The drawing helpers of the shared visual style: skin glyphs, value fields, control labels,
// shadowed titles and the main window's background. User-interface thread only.
#include "base/CString.h"
#include "ui/framework/MemoryDC.h"
#include "ui/framework/VisualStyle.h"

// Glyphs of the skin's glyph row (16 x 16 cells at y = 94).
enum ESkinGlyph {
    glyphExpanded = 0,
    glyphCollapsed = 1,
    glyphCheckClear = 6,
    glyphCheckSet = 7,
    glyphCheckClearPressed = 8,
    glyphCheckSetPressed = 9,
};

// Composites the 16 x 16 cell at (16 x index, 94) of the skin (per-pixel alpha) at (x, y).
void DrawSkinGlyph(CDrawContext& target, int x, int y, int index, const SVisualStyle& style);
// Fills r with RGB (106, 106, 106), frames it with RGB (145, 145, 145) and draws the text in
// the normal font, white, one line with end ellipsis, from (left + 3, top + 1).
void DrawValueField(CDrawContext& target, const CString& text, const SRect& r, const SVisualStyle& style);
// Small bold font, white, one line, vertically centred, end ellipsis; left or right aligned.
void DrawControlLabel(CDrawContext& target, const CString& text, const SRect& r, bool rightAligned,
                      const SVisualStyle& style);
// Bold font, one line with end ellipsis from (left + 8, top + 7): white there, then black one
// pixel higher.
void DrawShadowedTitle(CDrawContext& target, const CString& text, const SRect& r, const SVisualStyle& style);
// The main window's background for client rectangle r: gradient and fill, the workspace frame
// with its title, the command frame.
void DrawMainBackground(CDrawContext& target, const SRect& r, const SVisualStyle& style,
                        const CString& title);
