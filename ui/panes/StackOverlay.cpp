/*
 * Draws a highlighted frame's outline and label into a display bitmap, and registers that painter
 * and a Shift-key query as plain function pointers for other code to call.
 */
#include "ui/panes/StackOverlay.h"

#include <QGuiApplication>

#include "image/DisplayBitmap.h"
#include "stacking/ImageStack.h"
#include "ui/framework/AntialiasedLine.h"
#include "ui/framework/Bitmap.h"
#include "ui/framework/Font.h"
#include "ui/framework/MemoryDC.h"
#include "ui/framework/TextDrawing.h"

namespace {

constexpr uint32_t kOverlayYellow = 0xFFFF00;

// queryKeyboardModifiers asks the window system for the keys held now, while keyboardModifiers
// would give the state as of the last event.
bool IsShiftHeldNow() {
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

} // namespace

void PaintFrameOverlay(CDisplayBitmap& bitmap, const SFrameOverlay& overlay) {
    if (bitmap.IsEmpty()) return;
    CBitmap view;
    // Nothing is copied back afterwards, so the drawing has to reach the bitmap's own pixels
    // through this view.
    view.WrapPixels(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.BytesPerLine());
    for (const auto& s : overlay.segments)
        DrawAntialiasedLine(view, SPointF{s[0], s[1]}, SPointF{s[2], s[3]}, 1.0f, kOverlayYellow);
    if (overlay.label.IsEmpty()) return;
    CFont font;
    // One face at a time: a face list creates its fonts without escapement.
    if (!font.Create("Tahoma", -overlay.charHeight, 400, false, false, false, false, overlay.escapement) &&
        !font.Create("DejaVu Sans", -overlay.charHeight, 400, false, false, false, false, overlay.escapement))
        return;
    CMemoryDC dc(view);
    DrawTextAt(dc, overlay.label, overlay.labelX, overlay.labelY, font, SColor(255, 255, 0));
}

void InstallStackOverlay() {
    SetFrameOverlayPainter(&PaintFrameOverlay);
    SetShiftKeyQuery(&IsShiftHeldNow);
}
