#pragma once
// A vertical scroll bar child of a CChildWindow: its actions reach the owner's OnVScroll as
// scroll codes with the thumb position. The bar moves only when the owner sets its position
// (a released thumb is reported at the released position). User-interface thread only.
#include <QScrollBar>
#include <functional>

#include "ui/framework/ChildWindow.h"

QScrollBar* CreateVerticalScrollBar(CChildWindow& owner, const SRect& rect, int controlId);
// Range minimum..maximum (inclusive, the whole content), page size and position; the highest
// position is maximum - page + 1.
void SetScrollBarInfo(QScrollBar* bar, int minimum, int maximum, int page, int position);
void SetScrollBarPosition(QScrollBar* bar, int position);
// Width of a vertical scroll bar in the current style.
int GetVerticalScrollBarWidth();

// A scroll bar of either direction that follows the thumb as it is dragged: every change of
// its value (by the user, not by SetScrollBarInfo or SetScrollBarPosition) reaches `moved`.
QScrollBar* CreateTrackingScrollBar(CChildWindow& owner, Qt::Orientation orientation, int controlId,
                                    std::function<void(int)> moved);
