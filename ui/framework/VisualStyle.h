#pragma once
// SVisualStyle: the one shared look of the user interface, built once by the main window and
// handed by pointer to every pane: five fonts, the skin (512 x 512, premultiplied colours with
// alpha), the colours and the command background brush, and seven icon lists of one 48 x 48
// icon each. User-interface thread only.
#include "ui/framework/Bitmap.h"
#include "ui/framework/Brush.h"
#include "ui/framework/Color.h"
#include "ui/framework/Font.h"
#include "ui/framework/ImageList.h"

// Faces of every font of the style, tried in this order.
inline constexpr const char* kStyleFaces = "Tahoma;DejaVu Sans";

struct SVisualStyle {
    CFont largeFont;     // 12 points, weight 400
    CFont boldFont;      // 8 points, weight 700
    CFont normalFont;    // 8 points, weight 400
    CFont smallBoldFont; // 7 points, weight 700
    CFont smallFont;     // 7 points, weight 400
    CBitmap skin;
    SColor paneBackground{189, 189, 189};
    SColor text{32, 32, 32};
    SColor selection{200, 210, 255};
    SColor commandBackground{68, 68, 68};
    CBrush commandBackgroundBrush;
    SColor highlightText{255, 255, 255};
    CImageList icons[7]; // icon lists 1 to 7

    // Builds (or rebuilds) everything; a missing or damaged resource raises CException.
    void Build();
    // Icon list 1..7.
    const CImageList& GetIconList(int number) const { return icons[number - 1]; }
};
