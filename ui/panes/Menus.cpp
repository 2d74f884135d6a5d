/*
 * Builds the main menu and the node context menu from command ids and adjusts their items to the
 * current state. Texts come from two tables keyed by id, and the same ids find the items again
 * later, so no action pointers are stored. BuildMainMenu or CreateNodeContextMenu has to run
 * first; an Update function then changes the popup passed to it. UpdateEditMenu works from the
 * undo name, the other three from item states computed by the menu rules.
 */
#include "ui/panes/Menus.h"

#include <initializer_list>

#include "app/CommandIds.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/QtText.h"

namespace {

struct SCommandText {
    int id;
    const char* text;
};

const SCommandText kCommandTexts[] = {
    {cmdNewWorkspace, "&New Workspace..."},
    {cmdOpenWorkspace, "&Open Workspace..."},
    {cmdCloseWorkspace, "C&lose Workspace"},
    {cmdExit, "E&xit"},
    {cmdZoom25, "Zoom 25%"},
    {cmdZoom50, "Zoom 50%"},
    {cmdZoom100, "Zoom 100%"},
    {cmdZoom200, "Zoom 200%"},
    {cmdZoom400, "Zoom 400%"},
    {cmdZoomFit, "Zoom to &Fit"},
    {cmdInvertColors, "&Invert Colors"},
    {cmdShowStars, "Show &Stars"},
    {cmdShowGradient, "Show &Gradient"},
    {cmdNewLuminanceStack, "&New Luminance Stack"},
    {cmdNewRedStack, "&New Red Stack"},
    {cmdNewGreenStack, "&New Green Stack"},
    {cmdNewBlueStack, "&New Blue Stack"},
    {cmdNewLRGBStack, "New &LRGB Stack"},
    {cmdNewRGBStack, "New RG&B Stack"},
    {cmdNewOneShotColorStack, "New &One-Shot Color Stack"},
    {cmdNewBiasGroup, "New B&ias"},
    {cmdNewDarksGroup, "New &Darks"},
    {cmdNewFlatFrame, "New &Flats"},
    {cmdAddImages, "Add &Images..."},
    {cmdWatchFolder, "&Watch Folder..."},
    {cmdSaveImageAs, "Save Image &As..."},
    {cmdDeleteImage, "&Delete Image"},
    {cmdRefresh, "Refres&h"},
    {cmdProperties, "P&roperties"},
    {cmdAbout, "&About Starloom"},
    {cmdUndo, "&Undo Delete"},
    {cmdPreferences, "&Preferences..."},
};

// Keyboard shortcuts of menu items.
const struct {
    int id;
    QKeySequence::StandardKey key;
} kShortcuts[] = {
    {cmdUndo, QKeySequence::Undo},
};

// The wording is that of kCommandTexts, but the mnemonic moves from N to S: "&New Red Stack"
// there, "New Red &Stack" here.
const SCommandText kInsertedTexts[] = {
    {cmdNewLuminanceStack, "New Luminance &Stack"},
    {cmdNewRedStack, "New Red &Stack"},
    {cmdNewGreenStack, "New Green &Stack"},
    {cmdNewBlueStack, "New Blue &Stack"},
};

const int kSingleColourStacks[] = {cmdNewLuminanceStack, cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack};

// Position of the separator that precedes Show Gradient and Show Stars in the View popup.
constexpr int kViewExtrasSeparator = 8;

// Appends the items of a popup; 0 is a separator.
void AppendItems(QMenu* menu, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (id == 0)
            menu->addSeparator();
        else
            AppendMenuCommand(menu, id, GetMenuCommandText(id));
    }
}

bool IsSingleColourStack(int id) {
    for (int stack : kSingleColourStacks)
        if (stack == id) return true;
    return false;
}

} // namespace

CString GetMenuCommandText(int commandId) {
    for (const SCommandText& entry : kCommandTexts)
        if (entry.id == commandId) return CString(entry.text);
    return CString();
}

CString GetInsertedCommandText(int commandId) {
    for (const SCommandText& entry : kInsertedTexts)
        if (entry.id == commandId) return CString(entry.text);
    return GetMenuCommandText(commandId);
}

// The bar shows the popups in the order of the addMenu calls, while the array follows the enum
// values, so Edit is second on screen but at index 4.
void BuildMainMenu(QMenuBar* bar, QMenu* popups[kMainMenuPopupCount]) {
    popups[popupFile] = bar->addMenu("&File");
    AppendItems(popups[popupFile], {cmdNewWorkspace, cmdOpenWorkspace, cmdCloseWorkspace, 0, cmdExit});
    popups[popupEdit] = bar->addMenu("&Edit");
    AppendItems(popups[popupEdit], {cmdUndo, 0, cmdPreferences});
    popups[popupView] = bar->addMenu("&View");
    // This order fixes kViewExtrasSeparator: the six zoom items take positions 0 to 5, a separator
    // 6, Invert Colors 7 and the second separator 8. Adding or removing an item ahead of it means
    // changing the constant too.
    AppendItems(popups[popupView], {cmdZoom25, cmdZoom50, cmdZoom100, cmdZoom200, cmdZoom400, cmdZoomFit, 0,
                                    cmdInvertColors, 0, cmdShowStars});
    popups[popupImage] = bar->addMenu("&Image");
    AppendItems(popups[popupImage],
                {cmdNewLuminanceStack, cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack, cmdNewLRGBStack,
                 cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, 0, cmdAddImages, cmdWatchFolder,
                 cmdSaveImageAs, 0, cmdDeleteImage, 0, cmdRefresh, cmdProperties});
    popups[popupHelp] = bar->addMenu("&Help");
    AppendItems(popups[popupHelp], {cmdAbout});
    // Only the Edit and Image popups are searched, so a kShortcuts entry for a command of another
    // popup has no effect unless that popup joins the list.
    for (const auto& shortcut : kShortcuts)
        for (QMenu* popup : {popups[popupEdit], popups[popupImage]})
            if (QAction* action = FindMenuCommand(popup, shortcut.id)) action->setShortcut(shortcut.key);
    if (QAction* add = FindMenuCommand(popups[popupImage], cmdAddImages))
        add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
}

QMenu* CreateNodeContextMenu(QWidget* parent) {
    QMenu* menu = new QMenu("NodeContextMenu", parent);
    menu->setObjectName("NodeContextMenu");
    AppendItems(menu,
                {cmdNewLRGBStack, cmdNewLuminanceStack, cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack,
                 cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, 0, cmdAddImages, cmdWatchFolder,
                 cmdSaveImageAs, 0, cmdDeleteImage, 0, cmdRefresh, cmdProperties});
    return menu;
}

void UpdateFileMenu(QMenu* menu, bool workspaceOpen) {
    for (const SMenuItemState& item : GetFileMenuState(workspaceOpen))
        if (item.id != 0) EnableMenuCommand(menu, item.id, item.enabled);
}

void UpdateEditMenu(QMenu* menu, const CString& undoName) {
    QAction* undo = FindMenuCommand(menu, cmdUndo);
    if (!undo) return;
    // An empty name means there is nothing to undo: the item is greyed and goes back to its plain
    // text, so no old name stays behind. With the name M31 it reads Undo Delete "M31".
    undo->setEnabled(!undoName.IsEmpty());
    undo->setText(
        ToQString(undoName.IsEmpty() ? CString("&Undo Delete") : "&Undo Delete \"" + undoName + "\""));
}

void UpdateViewMenu(QMenu* menu, const SViewMenuInput& input) {
    const MenuState state = GetViewMenuState(input);
    const QList<QAction*> actions = menu->actions();
    // Deleting a QAction also takes it out of the menu. This comes before the removals and appends
    // below, while the position still holds. A popup without the extras has 8 actions, 0 to 7, and
    // fails the size test.
    if (actions.size() > kViewExtrasSeparator && actions[kViewExtrasSeparator]->isSeparator())
        delete actions[kViewExtrasSeparator];
    // Both items go at each opening, so the appends below cannot leave duplicates.
    RemoveMenuCommand(menu, cmdShowStars);
    RemoveMenuCommand(menu, cmdShowGradient);
    if (FindMenuItem(state, cmdShowGradient)) {
        menu->addSeparator();
        AppendMenuCommand(menu, cmdShowGradient, GetMenuCommandText(cmdShowGradient));
        AppendMenuCommand(menu, cmdShowStars, GetMenuCommandText(cmdShowStars));
    }
    for (const SMenuItemState& item : state) {
        if (item.id == 0) continue;
        EnableMenuCommand(menu, item.id, item.enabled);
        // Zoom commands are recognised by id range, so no other command may have an id between
        // cmdZoom25 and cmdZoomFit. They are checked as a radio group, the other items one by one.
        if (item.id >= cmdZoom25 && item.id <= cmdZoomFit)
            CheckMenuRadioCommand(menu, item.id, item.checked);
        else
            CheckMenuCommand(menu, item.id, item.checked);
    }
}

void UpdateImageMenu(QMenu* menu, bool workspaceOpen, IImageNode* node) {
    const MenuState state = GetImageMenuState(workspaceOpen, node);
    for (int id : kSingleColourStacks)
        RemoveMenuCommand(menu, id);
    QAction* before = FindMenuCommand(menu, cmdNewLRGBStack);
    // Each item goes in before the same action, so the order of the state is kept: Luminance, then
    // Red, gives Luminance, Red, LRGB. The context menu is built with LRGB first, so there the
    // items move above it.
    for (const SMenuItemState& item : state)
        if (IsSingleColourStack(item.id))
            InsertMenuCommand(menu, before, item.id, GetInsertedCommandText(item.id));
    // Runs after the insertion because the new items need their enabled state as well.
    for (const SMenuItemState& item : state)
        if (item.id != 0) EnableMenuCommand(menu, item.id, item.enabled);
}
