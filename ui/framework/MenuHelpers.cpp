/*
 * Creates, finds and changes menu commands by the id stored on each QAction. The functions that
 * change an item go through FindMenuCommand, so with duplicate ids the enabling and checking
 * functions touch the first match, while RemoveMenuCommand repeats until none is left.
 * ConnectMenuCommands reports choices by the same ids, and 0 stands for no command. GetWindowText
 * is independent of the menus.
 */
#include "ui/framework/MenuHelpers.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "ui/framework/QtText.h"

namespace {

// Ids are read back from this property and not from data(), so an action made elsewhere without it
// counts as id 0.
const char* const kCommandProperty = "starloomCommandId";

QAction* MakeCommand(QMenu* menu, int commandId, const CString& text) {
    QAction* action = new QAction(ToQString(text), menu);
    action->setData(commandId);
    action->setProperty(kCommandProperty, commandId);
    return action;
}

} // namespace

QAction* AppendMenuCommand(QMenu* menu, int commandId, const CString& text) {
    return InsertMenuCommand(menu, nullptr, commandId, text);
}

QAction* InsertMenuCommand(QMenu* menu, QAction* before, int commandId, const CString& text) {
    if (!menu) return nullptr;
    QAction* action = MakeCommand(menu, commandId, text);
    menu->insertAction(before, action);
    return action;
}

int GetMenuCommandId(const QAction* action) {
    if (!action || action->isSeparator() || action->menu()) return 0;
    QVariant id = action->property(kCommandProperty);
    return id.isValid() ? id.toInt() : 0;
}

QAction* FindMenuCommand(QWidget* menu, int commandId) {
    // An id of 0 would match the first separator or submenu, so it is refused.
    if (!menu || commandId == 0) return nullptr;
    for (QAction* action : menu->actions()) {
        if (GetMenuCommandId(action) == commandId) return action;
        if (QMenu* sub = action->menu())
            if (QAction* found = FindMenuCommand(sub, commandId)) return found;
    }
    return nullptr;
}

bool RemoveMenuCommand(QWidget* menu, int commandId) {
    bool removed = false;
    // The search starts afresh after each deletion, because deleting an action changes the lists
    // being walked.
    while (QAction* action = FindMenuCommand(menu, commandId)) {
        delete action; // which takes it out of every menu showing it
        removed = true;
    }
    return removed;
}

void EnableMenuCommand(QWidget* menu, int commandId, bool enabled) {
    if (QAction* action = FindMenuCommand(menu, commandId)) action->setEnabled(enabled);
}

void CheckMenuCommand(QWidget* menu, int commandId, bool checked) {
    if (QAction* action = FindMenuCommand(menu, commandId)) {
        // Only a checkable action shows a mark. It stays checkable after clearing, so Qt toggles
        // it when the user chooses it.
        action->setCheckable(true);
        action->setChecked(checked);
    }
}

void CheckMenuRadioCommand(QWidget* menu, int commandId, bool checked) {
    QAction* action = FindMenuCommand(menu, commandId);
    if (!action) return;
    // An exclusive-optional group draws the radio mark and still allows no item checked.
    if (!action->actionGroup()) {
        // Radio items with the same parent share one group, found again by its object name on
        // later calls. Checking the second item of a menu therefore clears the first. Searching
        // direct children only keeps a submenu's group apart from its parent's.
        QObject* owner = action->parent() ? action->parent() : menu;
        QActionGroup* group = owner->findChild<QActionGroup*>("starloomRadio", Qt::FindDirectChildrenOnly);
        if (!group) {
            group = new QActionGroup(owner);
            group->setObjectName("starloomRadio");
            group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        }
        group->addAction(action);
    }
    action->setCheckable(true);
    action->setChecked(checked);
}

void ConnectMenuCommands(QWidget* menu, std::function<void(int)> handler) {
    auto run = [handler](QAction* action) {
        int id = GetMenuCommandId(action);
        if (id != 0) handler(id);
    };
    // Qt emits triggered for items in submenus too, so one connection on the top menu is enough.
    // Each call adds another connection, so connecting a menu twice runs the handler twice per
    // choice. The connection ends with the menu.
    if (QMenu* popup = qobject_cast<QMenu*>(menu))
        QObject::connect(popup, &QMenu::triggered, popup, run);
    else if (QMenuBar* bar = qobject_cast<QMenuBar*>(menu))
        QObject::connect(bar, &QMenuBar::triggered, bar, run);
}

CString GetWindowText(const QWidget* window) {
    if (!window) return CString();
    if (auto* edit = qobject_cast<const QLineEdit*>(window)) return ToCString(edit->text());
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(window)) return ToCString(edit->toPlainText());
    if (auto* edit = qobject_cast<const QTextEdit*>(window)) return ToCString(edit->toPlainText());
    // Button text comes back as stored, including any & that marks a shortcut letter.
    if (auto* button = qobject_cast<const QAbstractButton*>(window)) return ToCString(button->text());
    if (auto* label = qobject_cast<const QLabel*>(window)) return ToCString(label->text());
    return ToCString(window->windowTitle());
}
