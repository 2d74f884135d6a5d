/*
 * Hands Tab, Enter and Escape from a child window to the registered host around it. The
 * application-wide filter passes events to RouteKeyboardEvent, which searches the shared host
 * table and sends the host a copy.
 */
#include "ui/framework/KeyboardRouting.h"

#include <QKeyEvent>
#include <QPointer>

namespace {

// A QPointer turns null when its widget is destroyed, so the slot becomes free even without
// UnregisterKeyboardHost.
QPointer<QWidget> g_hosts[kMaxKeyboardHosts];

bool IsRoutedKey(int key) {
    return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Escape;
}

class CKeyboardRouter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* target, QEvent* event) override { return RouteKeyboardEvent(target, event); }
};

} // namespace

bool RegisterKeyboardHost(QWidget* host) {
    if (!host) return false;
    // The whole table is searched first, since a free slot may lie before the host's existing
    // entry.
    for (const QPointer<QWidget>& existing : g_hosts)
        if (existing == host) return true;
    for (QPointer<QWidget>& slot : g_hosts) {
        if (slot.isNull()) {
            slot = host;
            return true;
        }
    }
    return false;
}

void UnregisterKeyboardHost(QWidget* host) {
    for (QPointer<QWidget>& slot : g_hosts)
        if (slot == host) slot = nullptr;
}

bool RouteKeyboardEvent(QObject* target, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    QKeyEvent* key = static_cast<QKeyEvent*>(event);
    if (!IsRoutedKey(key->key())) return false;
    QWidget* widget = qobject_cast<QWidget*>(target);
    if (!widget) return false;
    for (const QPointer<QWidget>& host : g_hosts) {
        // The copy passes through the filter again with the host as its target; not matching a
        // host against itself keeps it from being sent round endlessly.
        if (host && host != widget && host->isAncestorOf(widget)) {
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           ushort(key->count()));
            QCoreApplication::sendEvent(host.data(), &copy);
            // The key counts as handled even if the host ignored the copy.
            return true;
        }
    }
    return false;
}

void InstallKeyboardRouting(QCoreApplication* application) {
    static CKeyboardRouter* router = nullptr;
    if (!application || router) return;
    router = new CKeyboardRouter(application);
    application->installEventFilter(router);
}
