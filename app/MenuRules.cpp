/*
 * Builds the popups as plain lists of item states and answers questions about them. Each Get
 * function appends items in display order from its arguments and, for the image menu, from the
 * node's properties. FindMenuItem and IsMenuItemEnabled then search such a list, so drawing a menu
 * and checking a command follow the same rules. No state is kept between calls, and a list shows
 * the moment it was built.
 */
#include "app/MenuRules.h"

#include "app/CommandIds.h"
#include "workspace/ImageNode.h"

namespace {

void AddItem(MenuState& menu, int id, bool enabled, bool checked = false) {
    menu.push_back(SMenuItemState{id, enabled, checked});
}

// A default item has id 0, which marks it as a separator.
void AddSeparator(MenuState& menu) {
    menu.push_back(SMenuItemState{});
}

// A property of the node; an absent node reads `absent`.
bool Has(IImageNode* node, const char* name, bool absent) {
    // `absent` is what the workspace root offers when no node is selected.
    return node ? node->GetPropertyBool(name) : absent;
}

// A node may be deleted when it has no parent or its parent accepts new items of some kind.
bool ParentAcceptsItems(IImageNode* node) {
    IImageNode* parent = node->GetParent();
    if (!parent) return true;
    static const char* const kButtons[] = {
        "hasNewLuminanceButton", "hasNewRedButton", "hasNewGreenButton",        "hasNewBlueButton",
        "hasNewLRGBButton",      "hasNewRGBButton", "hasNewOneShotColorButton", "hasAddImagesButton"};
    for (const char* name : kButtons)
        if (parent->GetPropertyBool(name)) return true;
    return false;
}

} // namespace

MenuState GetFileMenuState(bool workspaceOpen) {
    MenuState menu;
    AddItem(menu, cmdNewWorkspace, true);
    AddItem(menu, cmdOpenWorkspace, true);
    AddItem(menu, cmdCloseWorkspace, workspaceOpen);
    AddSeparator(menu);
    AddItem(menu, cmdExit, true);
    return menu;
}

MenuState GetViewMenuState(const SViewMenuInput& input) {
    static const struct {
        int id;
        float zoom;
    } kZooms[] = {
        {cmdZoom25, 0.25f}, {cmdZoom50, 0.5f}, {cmdZoom100, 1.0f}, {cmdZoom200, 2.0f}, {cmdZoom400, 4.0f}};
    MenuState menu;
    for (const auto& zoom : kZooms)
        AddItem(menu, zoom.id, true, !input.fit && input.zoom == zoom.zoom);
    AddItem(menu, cmdZoomFit, true, input.fit);
    AddSeparator(menu);
    AddItem(menu, cmdInvertColors, true, input.inverted);
    // An option that is on keeps both items visible, so it can be turned off again without holding
    // Shift.
    if (input.shiftHeld || input.starsShown || input.showGradient) {
        AddSeparator(menu);
        AddItem(menu, cmdShowGradient, true, input.showGradient);
        AddItem(menu, cmdShowStars, true, input.starsShown);
    }
    return menu;
}

MenuState GetImageMenuState(bool open, IImageNode* node) {
    MenuState menu;
    if (open) {
        // These four are left out of the list when they do not apply, while the items further down
        // stay in it disabled. With nothing selected, luminance is offered and the three colours
        // are not.
        if (Has(node, "hasNewLuminanceButton", true)) AddItem(menu, cmdNewLuminanceStack, true);
        if (Has(node, "hasNewRedButton", false)) AddItem(menu, cmdNewRedStack, true);
        if (Has(node, "hasNewGreenButton", false)) AddItem(menu, cmdNewGreenStack, true);
        if (Has(node, "hasNewBlueButton", false)) AddItem(menu, cmdNewBlueStack, true);
    }
    AddItem(menu, cmdNewLRGBStack, open && Has(node, "hasNewLRGBButton", true));
    AddItem(menu, cmdNewRGBStack, open && Has(node, "hasNewRGBButton", true));
    AddItem(menu, cmdNewOneShotColorStack, open && Has(node, "hasNewOneShotColorButton", true));
    // Calibration groups belong to a stack; a Flats group may also stand alone in the workspace.
    const bool stack = node && node->GetNodeType() == typeStack;
    AddItem(menu, cmdNewBiasGroup, open && stack);
    AddItem(menu, cmdNewDarksGroup, open && stack);
    // With no node selected the flat item stays enabled, unlike bias and darks, which need a
    // stack.
    AddItem(menu, cmdNewFlatFrame, open && (!node || stack));
    AddSeparator(menu);
    AddItem(menu, cmdAddImages, open && Has(node, "hasAddImagesButton", true));
    // Stricter than Add Images: the target must be an actual stack, so the root does not qualify.
    AddItem(menu, cmdWatchFolder,
            open && node && node->GetNodeType() == typeStack && Has(node, "hasAddImagesButton", true));
    // A node without channels has no picture to save; SaveImageFile would write nothing for it.
    AddItem(menu, cmdSaveImageAs, open && node && node->GetChannelCount() > 0);
    AddSeparator(menu);
    // At the top level there is no parent to ask, so deleting is allowed there.
    AddItem(menu, cmdDeleteImage, open && node && ParentAcceptsItems(node));
    AddSeparator(menu);
    AddItem(menu, cmdRefresh, open && node);
    AddItem(menu, cmdProperties, open && node);
    return menu;
}

// The pointer refers to an element of `menu` and holds only while that list exists unchanged.
const SMenuItemState* FindMenuItem(const MenuState& menu, int id) {
    // Id 0 must not match, or the first separator would be returned as an item.
    for (const SMenuItemState& item : menu)
        if (item.id == id && id != 0) return &item;
    return nullptr;
}

// An item the popup does not show counts as disabled, so callers need not tell the two apart.
bool IsMenuItemEnabled(const MenuState& menu, int id) {
    const SMenuItemState* item = FindMenuItem(menu, id);
    return item && item->enabled;
}
