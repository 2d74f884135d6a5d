/*
 * Binds pane objects to QWidgets and gives a pane its default reactions. CreateChildWindow makes
 * the widget, links both sides, then runs OnCreate, delivers the first size and shows the window,
 * in that order. From then on the pane's operations forward to the widget through m_window; while
 * that pointer is null they do nothing or return a neutral value. Ownership runs from widget to
 * pane, yet deleting either one ends both, and the destructor here handles the case where the pane
 * goes first.
 */
#include "ui/framework/ChildWindow.h"

#include <QApplication>
#include <QPalette>

#include "base/Exception.h"
#include "ui/framework/ChildWidget.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/QtText.h"
#include "ui/framework/UserDialogs.h"

void CChildWindow::OnCommand(int, intptr_t, intptr_t) {}

// Both links are cut before the delete: Forget leaves the widget without an object, so its
// teardown can neither call into this half-destroyed pane nor delete it a second time.
CChildWindow::~CChildWindow() {
    if (m_window) {
        CChildWidget* window = m_window;
        m_window = nullptr;
        window->Forget();
        delete window;
    }
}

unsigned CChildWindow::GetStyle() {
    return 0;
}
bool CChildWindow::OnMouseWheel(int, int, int) {
    return false;
}
void CChildWindow::OnChar(int) {}
void CChildWindow::OnChildCommand(int, int, QWidget*) {}
void CChildWindow::OnCreate(const SCreateInfo&, void*) {}
const CBrush* CChildWindow::OnControlColor(QWidget*, SControlColors&) {
    return nullptr;
}
void CChildWindow::OnDestroy() {}
void CChildWindow::OnEraseBackground(CDrawContext& dc) {
    FillRectColor(dc, GetClientRect(), m_background);
}
void CChildWindow::OnKeyDown(int) {}
void CChildWindow::OnKillFocus(QWidget*) {}
void CChildWindow::OnLButtonDown(int, int) {}
void CChildWindow::OnLButtonDoubleClick(int x, int y) {
    OnLButtonDown(x, y);
}
void CChildWindow::OnLButtonUp(int, int) {}
void CChildWindow::OnRButtonDown(int, int) {}
void CChildWindow::OnRButtonUp(int, int) {}
void CChildWindow::OnMouseMove(int, int) {}
void CChildWindow::OnPaint(CDrawContext&) {}
void CChildWindow::OnSetFocus(QWidget*) {}
void CChildWindow::OnSize(const SRect&) {}
void CChildWindow::OnTimer(int) {}
void CChildWindow::OnVScroll(int, int) {}

QWidget* CChildWindow::GetWindow() const {
    return m_window;
}
// An unbound pane reports 0, the same value as a window created with id 0.
int CChildWindow::GetControlId() const {
    return m_window ? m_window->GetControlId() : 0;
}

SRect CChildWindow::GetClientRect() const {
    return m_window ? SRect(0, 0, m_window->width(), m_window->height()) : SRect();
}

void CChildWindow::MoveWindow(const SRect& rect, bool repaint) {
    if (!m_window) return;
    m_window->setGeometry(ToQRect(rect));
    if (repaint) m_window->update();
}

void CChildWindow::Show(bool visible) {
    if (m_window) m_window->setVisible(visible);
}

void CChildWindow::SetFocus() {
    if (m_window) m_window->setFocus(Qt::OtherFocusReason);
}

bool CChildWindow::HasFocus() const {
    return m_window && m_window->hasFocus();
}

void CChildWindow::Invalidate() {
    if (m_window) m_window->update();
}

void CChildWindow::InvalidateRect(const SRect& rect) {
    if (m_window && !rect.IsEmpty()) m_window->update(ToQRect(rect));
}

// Unlike update(), which only queues a paint event, repaint() paints before it returns.
void CChildWindow::UpdateWindow() {
    if (m_window && m_window->isVisible()) m_window->repaint();
}

// Positive dy moves the pixels down. QWidget::scroll itself schedules the paint of the strip it
// uncovers.
void CChildWindow::ScrollClient(int dy, const SRect& area) {
    if (m_window && dy != 0) m_window->scroll(0, dy, ToQRect(area));
}

void CChildWindow::SetTimer(int timerId, int milliseconds) {
    if (m_window) m_window->StartTimer(timerId, milliseconds);
}

void CChildWindow::KillTimer(int timerId) {
    if (m_window) m_window->StopTimer(timerId);
}

bool CChildWindow::HasTimer(int timerId) const {
    return m_window && m_window->HasTimer(timerId);
}

void CChildWindow::SetCapture() {
    if (m_window && m_window->isVisible()) m_window->grabMouse();
}

// Releases only a grab held by this window, so a capture taken by another widget stays in place.
void CChildWindow::ReleaseCapture() {
    if (m_window && QWidget::mouseGrabber() == m_window) m_window->releaseMouse();
}

SPoint CChildWindow::ClientToScreen(SPoint point) const {
    if (!m_window) return point;
    QPoint global = m_window->mapToGlobal(QPoint(point.x, point.y));
    return SPoint{global.x(), global.y()};
}

SPoint CChildWindow::ScreenToClient(SPoint point) const {
    if (!m_window) return point;
    QPoint local = m_window->mapFromGlobal(QPoint(point.x, point.y));
    return SPoint{local.x(), local.y()};
}

// The cursor is copied, so the caller's object may go away afterwards. One set before
// CreateChildWindow is lost, because creation resets m_cursor.
void CChildWindow::SetCursor(const QCursor* cursor) {
    if (cursor)
        m_cursor = *cursor;
    else
        m_cursor.reset();
    if (m_window) m_window->ApplyCursor();
}

void CChildWindow::PrintClient(CDrawContext& dc) {
    if (m_window) m_window->PrintClient(dc);
}

void CChildWindow::DestroyWindow() {
    if (m_window) delete m_window; // deletes this object
}

QWidget* CreateChildWindow(const SRect& rect, QWidget* parent, int controlId, unsigned style,
                           CChildWindow* object, void* userParameter) {
    if (!object) return nullptr;
    unsigned fullStyle = style | object->GetStyle();
    CChildWidget* window = new CChildWidget(parent, object, controlId, fullStyle);
    window->setGeometry(ToQRect(rect));
    // The link must exist before OnCreate, otherwise calls the pane makes there, such as SetTimer
    // or GetClientRect, would find no window and have no effect.
    object->m_window = window;
    // This overwrites a background colour chosen before creation; one set in OnCreate or later
    // persists.
    object->m_background = SColor::FromPixel(QApplication::palette().color(QPalette::Base).rgb());
    object->m_cursor.reset();
    window->ApplyCursor();

    SCreateInfo info{rect, parent, controlId, fullStyle};
    try {
        object->OnCreate(info, userParameter);
    } catch (const CException& error) {
        ShowMessageBox(parent, error.GetErrorMessage(), "Error", messageOk | messageIconError);
        delete window; // OnDestroy, then the object is deleted
        return nullptr;
    }
    // The size goes out before show(), so the pane can lay itself out before its first paint.
    window->DeliverSize();
    window->show();
    return window;
}

// Gives null for a null pointer, for a widget of another class, and for a child widget whose
// object was detached by Forget.
CChildWindow* GetChildWindowObject(QWidget* window) {
    CChildWidget* child = dynamic_cast<CChildWidget*>(window);
    return child ? child->GetObject() : nullptr;
}
