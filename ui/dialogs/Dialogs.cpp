#include "ui/dialogs/Dialogs.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

struct SBaseUnits {
    int x;
    int y;
};

// The base units of "Tahoma" 8 points (6 x 13 pixels at 96 dots per inch) at the screen's
// resolution. They are fixed rather than measured on the face in use, so that a wider fallback
// face keeps the layouts (the About dialog stays as wide as its picture).
SBaseUnits GetBaseUnits() {
    static const SBaseUnits units = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int dpi = screen ? int(screen->logicalDotsPerInchY() + 0.5) : 96;
        return SBaseUnits{(6 * dpi + 48) / 96, (13 * dpi + 48) / 96};
    }();
    return units;
}

int ScaleX(int units) {
    return (units * GetBaseUnits().x + 2) / 4;
}

int ScaleY(int units) {
    return (units * GetBaseUnits().y + 4) / 8;
}

} // namespace

QRect DialogUnitsToPixels(int x, int y, int w, int h) {
    return QRect(ScaleX(x), ScaleY(y), ScaleX(w), ScaleY(h));
}

QSize DialogUnitsToPixels(int w, int h) {
    return QSize(ScaleX(w), ScaleY(h));
}
