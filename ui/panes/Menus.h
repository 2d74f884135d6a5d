#pragma once
// The menus of the main window (resource 101: the File, View, Image and Help popups) and the
// node context menu (resource 4, the popup "NodeContextMenu"), built from the command ids of
// app/CommandIds.h, and the steps that prepare a popup each time it opens from the menu rules
// of app/MenuRules.h. User-interface thread only.
#include <QMenu>
#include <QMenuBar>

#include "app/MenuRules.h"
#include "base/CString.h"

class IImageNode;

// Indexes of the main menu's popups.
enum EMainMenuPopup {
    popupFile = 0,
    popupView = 1,
    popupImage = 2,
    popupHelp = 3,
    popupEdit = 4, // shown second, after File
    kMainMenuPopupCount = 5,
};

// The menu text of a command as the resources hold it ("&New Luminance Stack"), empty for an
// unknown id.
CString GetMenuCommandText(int commandId);
// The text of a single-colour New ... Stack item as the menu rules insert it ("New Luminance
// &Stack"); other ids give GetMenuCommandText.
CString GetInsertedCommandText(int commandId);

// Fills the menu bar with the popups (File, Edit, View, Image, Help) and returns them (indexed by
// EMainMenuPopup). Show Gradient is not among them: it is added while the View popup opens.
void BuildMainMenu(QMenuBar* bar, QMenu* popups[kMainMenuPopupCount]);
// The node context menu's one popup, "NodeContextMenu", owned by `parent`.
QMenu* CreateNodeContextMenu(QWidget* parent);

// File popup: New and Open enabled, Close when a workspace is open, Exit enabled.
void UpdateFileMenu(QMenu* menu, bool workspaceOpen);
// Edit popup: Undo, a separator, Preferences (always enabled). Undo is enabled while there is a
// deletion to undo, and names the node it brings back.
void UpdateEditMenu(QMenu* menu, const CString& undoName);
// View popup: the zoom equal to the image pane's checked, Invert Colors per the pane; the
// separator at position 7, Show Stars and Show Gradient removed and appended again (a
// separator, Show Gradient, Show Stars) only while Shift is held or either is on.
void UpdateViewMenu(QMenu* menu, const SViewMenuInput& input);
// Image popup or node context menu for the node (null: the root): the four single-colour
// New ... Stack items are removed and those that apply inserted again before New LRGB Stack;
// every other item is enabled or greyed by the rules.
void UpdateImageMenu(QMenu* menu, bool workspaceOpen, IImageNode* node);
