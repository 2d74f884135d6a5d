/*
 * Connects a Qt widget to the CChildWindow object that implements its behaviour: Qt events come
 * in, and the object's On... handlers are called through Dispatch. The widget owns the object and
 * deletes it in its destructor. Painting goes through a back buffer, and timers are translated
 * between the object's ids and Qt's. Dispatch ends a handler's CException there, so it does not
 * travel into Qt's event loop.
 */
#include "ui/framework/ChildWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include "base/Exception.h"
#include "ui/framework/KeyCodes.h"

namespace {

// The widget that lost the focus last, handed to the next OnSetFocus.
QPointer<QWidget> g_lastFocusOwner;

QColor ToQColor(SColor c) {
    return QColor(c.red, c.green, c.blue);
}

} // namespace

CChildWidget::CChildWidget(QWidget* parent, CChildWindow* object, int controlId, unsigned style)
    : QWidget(parent), m_object(object), m_controlId(controlId), m_style(style) {
    // The widget promises Qt to paint every pixel itself, so Qt clears nothing beforehand;
    // paintEvent has to cover the exposed area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // An explicit hide keeps the widget hidden when its parent is shown, until someone shows it.
    hide();
}

CChildWidget::~CChildWidget() {
    for (const auto& timer : m_timers)
        killTimer(timer.second);
    m_timers.clear();
    if (CChildWindow* object = m_object) {
        try {
            // OnDestroy runs while the object still has its window. Both links are cut before the
            // delete, so neither side can reach the other during it.
            object->OnDestroy();
        } catch (const CException&) {
        }
        object->m_window = nullptr;
        m_object = nullptr;
        delete object;
    }
}

// Runs a call on the object if there is one. Results captured by the caller need a default,
// because a missing object or an exception leaves them unset.
template <class F> void CChildWidget::Dispatch(F&& call) {
    if (!m_object) return;
    try {
        call(*m_object);
    } catch (const CException&) {
        // An error in a window operation has nobody to report to; the operation just ends.
    }
}

void CChildWidget::DeliverSize() {
    SRect client(0, 0, width(), height());
    if (client == m_deliveredSize) return;
    // Stored before the call, so a nested delivery of the same size from within OnSize returns at
    // once.
    m_deliveredSize = client;
    Dispatch([&](CChildWindow& o) { o.OnSize(client); });
}

void CChildWidget::PrintClient(CDrawContext& dc) {
    // Both steps share one Dispatch, so a failed background erase also skips the painting.
    Dispatch([&](CChildWindow& o) {
        o.OnEraseBackground(dc);
        o.OnPaint(dc);
    });
}

void CChildWidget::StartTimer(int id, int milliseconds) {
    // Starting an id that is already running replaces its timer, so each id has one timer at most.
    StopTimer(id);
    int qtId = startTimer(std::max(milliseconds, 0));
    // Qt returns 0 when no timer could be started; the id is then left out of the map.
    if (qtId != 0) m_timers[id] = qtId;
}

void CChildWidget::StopTimer(int id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second);
    m_timers.erase(it);
}

void CChildWidget::ApplyCursor() {
    if (m_object && m_object->m_cursor)
        setCursor(*m_object->m_cursor);
    else
        unsetCursor();
}

void CChildWidget::ApplyControlColors(QWidget* control) {
    if (!m_object) return;
    SControlColors colors;
    const CBrush* brush = nullptr;
    Dispatch([&](CChildWindow& o) { brush = o.OnControlColor(control, colors); });
    // Without a valid brush the control keeps its palette.
    if (!brush || !brush->IsValid()) return;
    QPalette palette = control->palette();
    // The brush colour stands in when the handler gave no separate background.
    QColor background = ToQColor(colors.background.value_or(brush->GetColor()));
    palette.setColor(QPalette::Button, ToQColor(brush->GetColor()));
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, ToQColor(brush->GetColor()));
    if (colors.text) {
        palette.setColor(QPalette::ButtonText, ToQColor(*colors.text));
        palette.setColor(QPalette::WindowText, ToQColor(*colors.text));
        palette.setColor(QPalette::Text, ToQColor(*colors.text));
    }
    control->setPalette(palette);
}

bool CChildWidget::event(QEvent* event) {
    if (event->type() == QEvent::ChildPolished) {
        // Waits for the polish event because by then the child is fully constructed; when a child
        // is merely added, its constructor may still be running and the casts could fail.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && (qobject_cast<QAbstractButton*>(child) || qobject_cast<QLineEdit*>(child)))
            ApplyControlColors(static_cast<QWidget*>(child));
    }
    return QWidget::event(event);
}

void CChildWidget::paintEvent(QPaintEvent* event) {
    if (!m_object || width() <= 0 || height() <= 0) return;
    try {
        m_backBuffer.EnsureDeviceBitmap(width(), height());
    } catch (const CException&) {
        return;
    }
    CDrawContext dc(&m_backBuffer);
    PrintClient(dc);
    // The screen copy is opaque whatever the drawing left in the fourth byte.
    QImage& image = m_backBuffer.GetImage();
    // The object redraws its whole client area in the buffer, but only the exposed part is made
    // opaque and copied to the screen.
    QRect area = event->rect().intersected(rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x)
            row[x] |= 0xFF000000u;
    }
    QPainter painter(this);
    painter.drawImage(area.topLeft(), image, area);
}

void CChildWidget::resizeEvent(QResizeEvent*) {
    DeliverSize();
}

void CChildWidget::mousePressEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        Dispatch([&](CChildWindow& o) { o.OnLButtonDown(p.x(), p.y()); });
    else if (event->button() == Qt::RightButton)
        Dispatch([&](CChildWindow& o) { o.OnRButtonDown(p.x(), p.y()); });
}

void CChildWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Qt sends a double-click in place of the second press, so for the other buttons it is
        // passed on as a press; otherwise every second quick right click would lose its
        // button-down.
        mousePressEvent(event);
        return;
    }
    QPoint p = event->position().toPoint();
    Dispatch([&](CChildWindow& o) { o.OnLButtonDoubleClick(p.x(), p.y()); });
}

void CChildWidget::mouseReleaseEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        Dispatch([&](CChildWindow& o) { o.OnLButtonUp(p.x(), p.y()); });
    else if (event->button() == Qt::RightButton)
        Dispatch([&](CChildWindow& o) { o.OnRButtonUp(p.x(), p.y()); });
}

void CChildWidget::mouseMoveEvent(QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    Dispatch([&](CChildWindow& o) { o.OnMouseMove(p.x(), p.y()); });
}

void CChildWidget::wheelEvent(QWheelEvent* event) {
    int delta = event->angleDelta().y();
    // The wheel handler gets screen coordinates, unlike the other mouse handlers, which get
    // positions within the widget.
    QPoint global = event->globalPosition().toPoint();
    bool handled = false;
    if (delta != 0)
        Dispatch([&](CChildWindow& o) { handled = o.OnMouseWheel(delta, global.x(), global.y()); });
    // An unhandled wheel event is left unaccepted so that Qt offers it to the parent.
    event->setAccepted(handled);
}

void CChildWidget::keyPressEvent(QKeyEvent* event) {
    int key = VirtualKeyFromQt(event->key(), event->modifiers());
    if (key != keyNone) Dispatch([&](CChildWindow& o) { o.OnKeyDown(key); });
    const QString text = event->text();
    // The key code goes out first, then one OnChar per UTF-16 unit, so a character beyond 16 bits
    // arrives as two calls.
    for (QChar c : text) {
        if (c.isNull()) continue;
        int code = c.unicode();
        Dispatch([&](CChildWindow& o) { o.OnChar(code); });
    }
}

void CChildWidget::keyReleaseEvent(QKeyEvent* event) {
    // Ignoring the release lets Qt pass it to the parent.
    event->ignore();
}

void CChildWidget::focusInEvent(QFocusEvent*) {
    // Qt sends focus-out before focus-in, so the loser is already recorded here; QPointer reads
    // null if that widget has since been deleted.
    QWidget* losing = g_lastFocusOwner.data();
    Dispatch([&](CChildWindow& o) { o.OnSetFocus(losing); });
}

void CChildWidget::focusOutEvent(QFocusEvent*) {
    g_lastFocusOwner = this;
    QWidget* gaining = QApplication::focusWidget();
    // If Qt still names this widget as the focus widget, no other one gains the focus and the
    // handler gets null.
    Dispatch([&](CChildWindow& o) { o.OnKillFocus(gaining == this ? nullptr : gaining); });
}

void CChildWidget::timerEvent(QTimerEvent* event) {
    for (const auto& timer : m_timers) {
        if (timer.second == event->timerId()) {
            // The id is copied and the loop left right after the call, because the handler may
            // start or stop timers and so change the map.
            int id = timer.first;
            Dispatch([&](CChildWindow& o) { o.OnTimer(id); });
            return;
        }
    }
    QWidget::timerEvent(event);
}

bool CChildWidget::focusNextPrevChild(bool) {
    // Refusing the focus change makes Qt deliver Tab and Shift+Tab to keyPressEvent like other
    // keys.
    return false;
}
