/*
 * Checks what the main menu and the node context menu hold, how they change each time they are
 * opened, and how a path is read from a command line. Items() turns a live menu into a list of
 * strings and Ids() writes the expected list in the same form, so one comparison covers
 * membership, order and separators together. The fixture builds a fresh main menu for each of its
 * tests. A test can therefore reshape a popup through UpdateViewMenu or UpdateImageMenu without
 * affecting the next one.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <map>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "app/CommandIds.h"
#include "ui/app/StarloomUI.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/QtText.h"
#include "ui/panes/Menus.h"

namespace {

// The popup's items as "id" or "-" for separators.
std::vector<std::string> Items(QMenu* menu) {
    std::vector<std::string> items;
    for (QAction* action : menu->actions())
        items.push_back(action->isSeparator() ? "-" : std::to_string(GetMenuCommandId(action)));
    return items;
}

// An id of 0 stands for a separator, so {cmdUndo, 0, cmdPreferences} becomes the Undo id, "-" and
// the Preferences id. Items() writes "0" for a real action whose id is 0, so such an action can't
// pass for a separator.
std::vector<std::string> Ids(std::initializer_list<int> ids) {
    std::vector<std::string> items;
    for (int id : ids)
        items.push_back(id == 0 ? "-" : std::to_string(id));
    return items;
}

class MenusTest : public ::testing::Test {
protected:
    // Fills m_popups as well as the bar, so the tests reach a popup by its index and need not
    // search the bar for it.
    void SetUp() override { BuildMainMenu(&m_bar, m_popups); }

    // The application must exist before the menu bar member is constructed.
    QApplication* m_app = EnsureApplication();
    // Must stay below m_app: members are initialised in the order of their declaration, and Qt
    // can't make a widget before the application object.
    QMenuBar m_bar;
    // Indexed by the popup constants. The entries are null until SetUp() has run.
    QMenu* m_popups[kMainMenuPopupCount] = {};
};

TEST_F(MenusTest, MainMenuHoldsThePopupsInOrder) {
    // An assertion, not an expectation, because the next line indexes the actions and must not run
    // on a shorter bar.
    ASSERT_EQ(m_bar.actions().size(), 5);
    EXPECT_EQ(m_bar.actions()[1]->menu(), m_popups[popupEdit]) << "Edit comes after File";
    EXPECT_EQ(m_popups[popupEdit]->title(), "&Edit");
    EXPECT_EQ(Items(m_popups[popupEdit]), Ids({cmdUndo, 0, cmdPreferences}));
    // The expected value comes from Qt's standard Undo key, so it follows the platform's own
    // binding.
    EXPECT_EQ(FindMenuCommand(m_popups[popupEdit], cmdUndo)->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(FindMenuCommand(m_popups[popupImage], cmdAddImages)->shortcut(), QKeySequence("Ctrl+I"));
    EXPECT_EQ(m_popups[popupFile]->title(), "&File");
    EXPECT_EQ(m_popups[popupView]->title(), "&View");
    EXPECT_EQ(m_popups[popupImage]->title(), "&Image");
    EXPECT_EQ(m_popups[popupHelp]->title(), "&Help");
    EXPECT_EQ(Items(m_popups[popupFile]),
              Ids({cmdNewWorkspace, cmdOpenWorkspace, cmdCloseWorkspace, 0, cmdExit}));
    // This is the menu as built, before UpdateViewMenu has run: Show Stars is already there, the
    // gradient item is not.
    EXPECT_EQ(Items(m_popups[popupView]), Ids({cmdZoom25, cmdZoom50, cmdZoom100, cmdZoom200, cmdZoom400,
                                               cmdZoomFit, 0, cmdInvertColors, 0, cmdShowStars}));
    // As built, the popup lists the luminance, red, green and blue stacks. UpdateImageMenu later
    // takes out those that don't apply.
    EXPECT_EQ(
        Items(m_popups[popupImage]),
        Ids({cmdNewLuminanceStack, cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack, cmdNewLRGBStack,
             cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, 0,
             cmdAddImages, cmdWatchFolder, cmdSaveImageAs, 0, cmdDeleteImage, 0, cmdRefresh, cmdProperties}));
    EXPECT_EQ(Items(m_popups[popupHelp]), Ids({cmdAbout}));
    // The search starts at the bar and has to go down into the popups to find the command.
    EXPECT_EQ(FindMenuCommand(&m_bar, cmdNewWorkspace)->text(), "&New Workspace...");
    EXPECT_EQ(FindMenuCommand(&m_bar, cmdAbout)->text(), "&About Starloom");
}

// The order differs from the Image popup: here the LRGB stack comes before the luminance, red,
// green and blue stacks, there it comes after them.
TEST_F(MenusTest, ContextMenuIsTheNodeContextMenuPopup) {
    QWidget owner;
    QMenu* menu = CreateNodeContextMenu(&owner);
    EXPECT_EQ(menu->objectName(), "NodeContextMenu");
    EXPECT_EQ(Items(menu), Ids({cmdNewLRGBStack, cmdNewLuminanceStack, cmdNewRedStack, cmdNewGreenStack,
                                cmdNewBlueStack, cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup,
                                cmdNewDarksGroup, cmdNewFlatFrame, 0, cmdAddImages, cmdWatchFolder,
                                cmdSaveImageAs, 0, cmdDeleteImage, 0, cmdRefresh, cmdProperties}));
}

TEST_F(MenusTest, ViewMenuShowsStarsAndGradientOnlyWhenAskedFor) {
    QMenu* view = m_popups[popupView];
    SViewMenuInput input;
    // A zoom of 0.5 must put the check mark on the 50% item and on no neighbour such as 100%.
    input.zoom = 0.5f;
    UpdateViewMenu(view, input);
    EXPECT_EQ(FindMenuCommand(view, cmdShowStars), nullptr) << "Show Stars without Shift, stars or gradient";
    EXPECT_EQ(Items(view), Ids({cmdZoom25, cmdZoom50, cmdZoom100, cmdZoom200, cmdZoom400, cmdZoomFit, 0,
                                cmdInvertColors}));
    EXPECT_TRUE(FindMenuCommand(view, cmdZoom50)->isChecked());
    EXPECT_FALSE(FindMenuCommand(view, cmdZoom100)->isChecked());

    // Each case sets a single flag, which shows that any one of the three is enough to bring in
    // both extra items. The check marks follow their own flags only: with Shift alone, both items
    // appear unchecked.
    struct SCase {
        bool shift, stars, gradient;
    } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}};
    // The same menu is updated for each case without a reset in between, so the exact list also
    // proves that the separator and the extra items aren't added a second time.
    for (const SCase& c : cases) {
        input.shiftHeld = c.shift;
        input.starsShown = c.stars;
        input.showGradient = c.gradient;
        UpdateViewMenu(view, input);
        EXPECT_EQ(Items(view), Ids({cmdZoom25, cmdZoom50, cmdZoom100, cmdZoom200, cmdZoom400, cmdZoomFit, 0,
                                    cmdInvertColors, 0, cmdShowGradient, cmdShowStars}))
            << "shift " << c.shift << " stars " << c.stars << " gradient " << c.gradient;
        EXPECT_EQ(FindMenuCommand(view, cmdShowStars)->isChecked(), c.stars);
        EXPECT_EQ(FindMenuCommand(view, cmdShowGradient)->isChecked(), c.gradient);
        EXPECT_EQ(FindMenuCommand(view, cmdShowGradient)->text(), "Show &Gradient");
    }
    // A default input clears the three flags and goes back to the default zoom, which the last
    // check of this test expects to be 100%.
    input = SViewMenuInput();
    input.inverted = true;
    UpdateViewMenu(view, input);
    EXPECT_EQ(FindMenuCommand(view, cmdShowGradient), nullptr) << "the extra items go again";
    EXPECT_TRUE(FindMenuCommand(view, cmdInvertColors)->isChecked());
    EXPECT_TRUE(FindMenuCommand(view, cmdZoom100)->isChecked());
}

TEST_F(MenusTest, ImageMenuWithoutWorkspaceOffersNoNodeCommand) {
    QMenu* image = m_popups[popupImage];
    UpdateImageMenu(image, false, nullptr);
    // Without a workspace these four items are removed from the menu, while the ones below stay
    // and are only disabled.
    for (int id : {cmdNewLuminanceStack, cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack})
        EXPECT_EQ(FindMenuCommand(image, id), nullptr) << "command " << id;
    for (int id :
         {cmdNewLRGBStack, cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup, cmdNewDarksGroup,
          cmdNewFlatFrame, cmdAddImages, cmdSaveImageAs, cmdDeleteImage, cmdRefresh, cmdProperties})
        EXPECT_FALSE(FindMenuCommand(image, id)->isEnabled()) << "command " << id;
}

TEST_F(MenusTest, ImageMenuInsertsTheLuminanceStackBeforeLrgbForTheRoot) {
    QWidget owner;
    // Both menus are tried because they start with different orders. The update has to bring them
    // to the same list, with the luminance stack directly before LRGB and the red, green and blue
    // stacks gone.
    for (QMenu* menu : {m_popups[popupImage], CreateNodeContextMenu(&owner)}) {
        UpdateImageMenu(menu, true, nullptr);
        UpdateImageMenu(menu, true, nullptr); // a second opening changes nothing
        // Taken after the second update, so an item inserted twice would show up here.
        const std::vector<std::string> items = Items(menu);
        EXPECT_EQ(items,
                  Ids({cmdNewLuminanceStack, cmdNewLRGBStack, cmdNewRGBStack, cmdNewOneShotColorStack,
                       cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, 0, cmdAddImages, cmdWatchFolder,
                       cmdSaveImageAs, 0, cmdDeleteImage, 0, cmdRefresh, cmdProperties}))
            << ToCString(menu->title()).c_str();
        EXPECT_EQ(FindMenuCommand(menu, cmdNewLuminanceStack)->text(), "New Luminance &Stack");
        EXPECT_TRUE(FindMenuCommand(menu, cmdNewFlatFrame)->isEnabled());
        // Bias and dark groups belong to a stack.
        EXPECT_FALSE(FindMenuCommand(menu, cmdNewBiasGroup)->isEnabled());
        EXPECT_FALSE(FindMenuCommand(menu, cmdNewDarksGroup)->isEnabled());
        EXPECT_TRUE(FindMenuCommand(menu, cmdAddImages)->isEnabled());
        // The null node stands for the root, for which saving an image and showing properties stay
        // disabled even though a workspace is open.
        EXPECT_FALSE(FindMenuCommand(menu, cmdSaveImageAs)->isEnabled());
        EXPECT_FALSE(FindMenuCommand(menu, cmdProperties)->isEnabled());
    }
}

// A quoted path ends at its closing quote, so " -extra" is dropped, and a missing closing quote
// takes the rest of the line. An unquoted path keeps its inner spaces, loses those at both ends
// and stops at a line break. An empty line gives an empty path.
TEST(CommandLine, TakesTheTextBetweenQuotesOrTheWholeLine) {
    const struct {
        const char* line;
        const char* path;
    } cases[] = {
        {"\"/home/me/night one.starloom\"", "/home/me/night one.starloom"},
        {"\"/a/b.starloom\" -extra", "/a/b.starloom"},
        {"/a/plain path.starloom", "/a/plain path.starloom"},
        {"  /a/trimmed.starloom  ", "/a/trimmed.starloom"},
        {"/a/first.starloom\n/b/second", "/a/first.starloom"},
        {"\"/a/unclosed.starloom", "/a/unclosed.starloom"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseCommandLinePath(c.line), CString(c.path)) << "command line [" << c.line << "]";
}

} // namespace

TEST_F(MenusTest, EveryCommandOfTheMainMenuHasAnIdOfItsOwn) {
    // Two commands sharing an id would share their text, shortcut and handler.
    std::map<int, std::string> seen;
    for (QMenu* popup : m_popups)
        for (QAction* action : popup->actions()) {
            // A popup can hold several separators. They are not commands and must not be counted
            // as sharing an id.
            if (action->isSeparator()) continue;
            const int id = GetMenuCommandId(action);
            const std::string text = action->text().toStdString();
            // emplace leaves an existing entry alone, so on a clash `at` still points to the
            // command that took the id first and the message can name both.
            const auto [at, added] = seen.emplace(id, text);
            EXPECT_TRUE(added) << "\"" << text << "\" has the id " << id << " of \"" << at->second << "\"";
        }
}
