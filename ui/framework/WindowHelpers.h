#pragma once
// Small window helpers of the user interface. User-interface thread only.
#include <QWidget>

// Moves the window, keeping its size, so that its left edge is at parent left + (parent width
// - width) / 2 and its top at parent top + (parent height - height) / 3, in screen
// coordinates, without repainting. The parent is the window's parent (or owner) window.
void CenterWindowOnParent(QWidget* window);
