#pragma once
// The layout rules of the main window's three areas, from its client rectangle (left = top =
// 0): the frame that the background draws around a pane, and the pane itself.
#include "ui/framework/Geometry.h"

struct SPaneRects {
    SRect frame;
    SRect pane;
};

// Frame (4, 4, 244, bottom - 4); pane (8, 29, 235, bottom - 34).
SPaneRects GetWorkspacePaneRect(const SRect& client);
// Pane (244, 132, right - 4, bottom - 4); it has no frame.
SRect GetImagePaneRect(const SRect& client);
// Frame (244, 4, right, 132); pane (250, 3, right - 9, 126).
SPaneRects GetCommandPaneRect(const SRect& client);
