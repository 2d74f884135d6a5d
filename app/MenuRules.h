#pragma once
// The rules of the main menu and the node context menu: which items a popup shows, which are
// enabled and which checked, from the state of the workspace and the views. The desktop program
// builds its popups from these lists when they open; the command line refuses a node command
// that the menu would not offer for that node.
//
// Threading: the user-interface thread (the rules read node properties).
#include <vector>

class IImageNode;

struct SMenuItemState {
    int id = 0; // CommandId; 0 for a separator
    bool enabled = false;
    bool checked = false;
};

// The popup's items in menu order; items the popup does not show are absent.
using MenuState = std::vector<SMenuItemState>;

// "&File": New and Open, Close when a workspace is open, a separator, Exit.
MenuState GetFileMenuState(bool workspaceOpen);

struct SViewMenuInput {
    float zoom = 1.0f;         // the image pane's display scale
    bool inverted = false;     // inverted display
    bool starsShown = false;   // star markers
    bool showGradient = false; // the Show Gradient flag
    bool shiftHeld = false;    // Shift was down when the menu opened
    bool fit = false;          // the image pane fits the picture into itself
};
// "&View": the five zoom items and Fit (Fit checked when fitting, else the zoom item equal to
// the zoom), a separator, Invert Colors;
// then a separator, Show Gradient and Show Stars only while Shift is held or either is on.
MenuState GetViewMenuState(const SViewMenuInput& input);

// "&Image" and the node context menu for the node (null: nothing selected, the root's
// commands). The four single-colour New ... Stack items are present only when they apply, and
// only with a workspace open; every other item is present and enabled as its rule says.
MenuState GetImageMenuState(bool workspaceOpen, IImageNode* node);

// The item with that id, or null when the popup does not show it.
const SMenuItemState* FindMenuItem(const MenuState& menu, int id);
// True when the popup shows the item and it is enabled.
bool IsMenuItemEnabled(const MenuState& menu, int id);
