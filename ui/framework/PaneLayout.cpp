/*
 * Derives the main window's pane and frame rectangles from its client size: fixed strips at the
 * left and top, the rest for images.
 */
#include "ui/framework/PaneLayout.h"

SPaneRects GetWorkspacePaneRect(const SRect& client) {
    return SPaneRects{SRect(4, 4, 244, client.bottom - 4), SRect(8, 29, 235, client.bottom - 34)};
}

SRect GetImagePaneRect(const SRect& client) {
    return SRect(244, 132, client.right - 4, client.bottom - 4);
}

SPaneRects GetCommandPaneRect(const SRect& client) {
    return SPaneRects{SRect(244, 4, client.right, 132), SRect(250, 3, client.right - 9, 126)};
}
