/*
 * Paints the shared look from the style's fonts, its skin bitmap and fixed colours. Each helper
 * paints straight onto the target, so later calls cover earlier ones and the order of drawing
 * matters. The main background combines the pane layout, the nine-grid and the title helper into
 * one picture.
 */
#include "ui/framework/StyleDrawing.h"

#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/NineGrid.h"
#include "ui/framework/PaneLayout.h"
#include "ui/framework/TextDrawing.h"

void DrawSkinGlyph(CDrawContext& target, int x, int y, int index, const SVisualStyle& style) {
    CMemoryDC skin(const_cast<CBitmap&>(style.skin));
    // Glyph 7, for example, comes from (112, 94, 128, 110) of the skin.
    AlphaBlendBitmap(target, SRect(x, y, x + 16, y + 16), skin, SRect(16 * index, 94, 16 * index + 16, 110),
                     255, true);
}

void DrawValueField(CDrawContext& target, const CString& text, const SRect& r, const SVisualStyle& style) {
    // Fill, frame, then text: the frame would vanish under a later fill.
    FillRectColor(target, r, SColor(106, 106, 106));
    FrameRectColor(target, r, SColor(145, 145, 145), 1);
    DrawTextInRect(target, text, SRect(r.left + 3, r.top + 1, r.right, r.bottom), style.normalFont,
                   SColor(255, 255, 255), textSingleLine | textEndEllipsis);
}

void DrawControlLabel(CDrawContext& target, const CString& text, const SRect& r, bool rightAligned,
                      const SVisualStyle& style) {
    DrawTextInRect(target, text, r, style.smallBoldFont, SColor(255, 255, 255),
                   textSingleLine | textVCenter | textEndEllipsis | (rightAligned ? textRight : textLeft));
}

void DrawShadowedTitle(CDrawContext& target, const CString& text, const SRect& r, const SVisualStyle& style) {
    SRect place(r.left + 8, r.top + 7, r.right, r.bottom);
    DrawTextInRect(target, text, place, style.boldFont, SColor(255, 255, 255),
                   textSingleLine | textEndEllipsis);
    // Drawn second so that the black text covers the white, which shows only as an edge below it.
    DrawTextInRect(target, text, place.Offset(0, -1), style.boldFont, SColor(0, 0, 0),
                   textSingleLine | textEndEllipsis);
}

void DrawMainBackground(CDrawContext& target, const SRect& r, const SVisualStyle& style,
                        const CString& title) {
    // The gradient ends in the same grey that fills the area below row 128, so no seam shows.
    FillVerticalGradient(target, SRect(r.left, r.top, r.right, r.top + 128), SColor(220, 220, 220),
                         SColor(170, 170, 170));
    FillRectColor(target, SRect(r.left, r.top + 128, r.right, r.bottom), SColor(170, 170, 170));

    CMemoryDC skin(const_cast<CBitmap&>(style.skin));
    SPaneRects workspace = GetWorkspacePaneRect(r);
    // The source is 60 x 74; margins of 20 + 20 and 24 + 30 leave a 20 x 20 middle to tile from.
    // The title must follow, because the centre fill would cover it.
    DrawNineGrid(target, workspace.frame, skin, SRect(20, 20, 80, 94), SNineGridMargins{20, 24, 20, 30},
                 style.paneBackground);
    DrawShadowedTitle(target, title, workspace.frame, style);

    SRect command = GetCommandPaneRect(r).frame;
    // The drawn frame starts 14 pixels below the layout's frame: at 18 when r.top is 0.
    command.top += 14;
    DrawNineGrid(target, command, skin, SRect(80, 20, 138, 90), SNineGridMargins{20, 24, 18, 26},
                 style.commandBackground);
}
