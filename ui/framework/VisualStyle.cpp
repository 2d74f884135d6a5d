/*
 * Fills the style in one pass from fixed font sizes, fixed colours and embedded resources. The
 * colours come before the brush made from them, and the strip and mask are loaded before the icons
 * are cut out.
 */
#include "ui/framework/VisualStyle.h"

#include "ui/framework/JPEGDecoder.h"
#include "ui/framework/Resources.h"

void SVisualStyle::Build() {
    largeFont.Create(kStyleFaces, PointsToPixelHeight(12), 400);
    boldFont.Create(kStyleFaces, PointsToPixelHeight(8), 700);
    normalFont.Create(kStyleFaces, PointsToPixelHeight(8), 400);
    smallBoldFont.Create(kStyleFaces, PointsToPixelHeight(7), 700);
    smallFont.Create(kStyleFaces, PointsToPixelHeight(7), 400);

    LoadJPEGWithAlpha(resourceSkin, resourceSkinAlpha, jpegKeepPixelBitmap, skin);

    paneBackground = SColor(189, 189, 189);
    text = SColor(32, 32, 32);
    selection = SColor(200, 210, 255);
    commandBackground = SColor(68, 68, 68);
    commandBackgroundBrush.Create(commandBackground);
    highlightText = SColor(255, 255, 255);

    // Cells 0..6 of the strip, in that order: cell 0 into list 2, cell 1 into list 1, cells
    // 2..6 into lists 3..7.
    CBitmap strip;
    LoadJPEGResource(resourceIconStrip, 0, strip);
    CBitmap mask;
    mask.LoadResource(resourceIconMask, true);
    static const int kListOfCell[7] = {2, 1, 3, 4, 5, 6, 7};
    for (int cell = 0; cell < 7; ++cell) {
        // List numbers start at 1, array slots at 0. Cell 5, for example, starts at x = 240 of the
        // strip and goes to list 6, which is icons[5].
        CImageList& list = icons[kListOfCell[cell] - 1];
        list.Create(48, 48);
        list.Add(strip, &mask, 48 * cell, 0);
    }
}
