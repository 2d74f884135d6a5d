#pragma once
// Menus of the program over QMenu and QMenuBar: every command item is a QAction carrying its
// command id. The look-ups search submenus too. User-interface thread only.
#include <QAction>
#include <QMenu>
#include <QWidget>
#include <functional>

#include "base/CString.h"

QAction* AppendMenuCommand(QMenu* menu, int commandId, const CString& text);
// Inserts before `before` (appends when it is null).
QAction* InsertMenuCommand(QMenu* menu, QAction* before, int commandId, const CString& text);
// The command id of an action, 0 for separators and submenus.
int GetMenuCommandId(const QAction* action);
// The first action with that command id in a menu or menu bar, or null.
QAction* FindMenuCommand(QWidget* menu, int commandId);
// Removes (and deletes) the items with that id; false when there was none.
bool RemoveMenuCommand(QWidget* menu, int commandId);
// Enables or greys the item.
void EnableMenuCommand(QWidget* menu, int commandId, bool enabled);
// Sets or clears the item's check mark.
void CheckMenuCommand(QWidget* menu, int commandId, bool checked);
// Sets or clears the item's radio-style check mark.
void CheckMenuRadioCommand(QWidget* menu, int commandId, bool checked);
// Runs `handler` with the command id of every item chosen in the menu (or menu bar) and its
// submenus.
void ConnectMenuCommands(QWidget* menu, std::function<void(int)> handler);
// The window's whole text (edit text, button caption, or window title); empty when none.
CString GetWindowText(const QWidget* window);
