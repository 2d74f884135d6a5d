#pragma once
// Keyboard routing: a table of at most kMaxKeyboardHosts host windows. Presses and releases of
// Tab, Enter and Escape aimed at a window inside a registered host are delivered to the host
// instead and count as handled; every other event goes on unchanged. The main program installs
// the routing on the application once. User-interface thread only.
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

constexpr int kMaxKeyboardHosts = 8;

// False when the table is full (or the host is null); a host registered twice counts once.
bool RegisterKeyboardHost(QWidget* host);
void UnregisterKeyboardHost(QWidget* host);
// True when the event was delivered to a host.
bool RouteKeyboardEvent(QObject* target, QEvent* event);
// Offers every event of the application to RouteKeyboardEvent before it is delivered.
void InstallKeyboardRouting(QCoreApplication* application);
