/*
 * Places a window over its parent: a 400 x 300 window over an 800 x 600 parent at (100, 50) goes
 * to (300, 150).
 */
#include "ui/framework/WindowHelpers.h"

void CenterWindowOnParent(QWidget* window) {
    if (!window || !window->parentWidget()) return;
    QWidget* parent = window->parentWidget()->window();
    QRect outer = parent->frameGeometry();
    QRect own = window->frameGeometry();
    int left = outer.left() + (outer.width() - own.width()) / 2;
    int top = outer.top() + (outer.height() - own.height()) / 3;
    if (window->isWindow()) {
        window->move(left, top); // frame position in screen coordinates
    } else {
        // A child widget is moved in its parent's coordinates.
        QPoint local = window->parentWidget()->mapFromGlobal(QPoint(left, top));
        window->move(local);
    }
}
