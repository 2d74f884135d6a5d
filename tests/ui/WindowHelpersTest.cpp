/*
 * Checks the helpers beneath the windows: the layout of the panes, the centring of dialogs, menu
 * commands addressed by number, and reading a window's text. The layout test is plain arithmetic
 * on rectangles, while the others need the application object and make real Qt widgets. The menu
 * tests share a small hand-made menu bar with literal ids, so they don't depend on the program's
 * own menus.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "UiTestSupport.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/PaneLayout.h"
#include "ui/framework/ScriptedUserDialogs.h"
#include "ui/framework/WindowHelpers.h"

namespace {

// The workspace column has a fixed width and the command row a fixed height. Only the edges
// written with c.w or c.h move with the client. At 1024 by 768 the image pane is (244, 132, 1020,
// 764), while the command frame reaches the full width of 1024.
TEST(PaneLayout, RectanglesFollowTheClientSize) {
    struct Case {
        int w, h;
    } cases[] = {{1024, 768}, {640, 480}};
    for (const Case& c : cases) {
        SRect client(0, 0, c.w, c.h);
        SPaneRects workspace = GetWorkspacePaneRect(client);
        SPaneRects command = GetCommandPaneRect(client);
        EXPECT_EQ(workspace.frame, SRect(4, 4, 244, c.h - 4));
        EXPECT_EQ(workspace.pane, SRect(8, 29, 235, c.h - 34));
        EXPECT_EQ(GetImagePaneRect(client), SRect(244, 132, c.w - 4, c.h - 4));
        EXPECT_EQ(command.frame, SRect(244, 4, c.w, 132));
        EXPECT_EQ(command.pane, SRect(250, 3, c.w - 9, 126));
    }
}

TEST(CenterWindowOnParent, HalfAcrossAndOneThirdDown) {
    EnsureApplication();
    QWidget owner;
    owner.setGeometry(100, 80, 800, 600);
    QDialog dialog(&owner);
    // The odd width makes the halving inexact: without window borders (800 - 301) / 2 is 249,
    // which puts the dialog at x = 349. Down, (600 - 150) / 3 = 150 gives y = 230.
    dialog.resize(301, 150);
    CenterWindowOnParent(&dialog);
    QRect outer = owner.frameGeometry();
    // The expected position is worked out from the frame geometries, so it holds whatever borders
    // the platform adds.
    EXPECT_EQ(dialog.frameGeometry().left(),
              outer.left() + (outer.width() - dialog.frameGeometry().width()) / 2);
    EXPECT_EQ(dialog.frameGeometry().top(),
              outer.top() + (outer.height() - dialog.frameGeometry().height()) / 3);
    EXPECT_EQ(dialog.size(), QSize(301, 150)) << "the size is kept";
}

class MenuHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        // Made here and not as a plain member, because a widget must not be constructed before
        // EnsureApplication() has run.
        menuBar = std::make_unique<QMenuBar>();
        QMenuBar& bar = *menuBar;
        QMenu* view = bar.addMenu("&View");
        AppendMenuCommand(view, 40060, "Zoom 25%");
        AppendMenuCommand(view, 40062, "Zoom 100%");
        view->addSeparator();
        AppendMenuCommand(view, 40078, "&Invert Colors");
        QMenu* image = bar.addMenu("&Image");
        lrgb = AppendMenuCommand(image, 40040, "New &LRGB Stack");
        imageMenu = image;
    }
    std::unique_ptr<QMenuBar> menuBar;
    // This and lrgb own nothing. They point into the menus under menuBar and are valid only as
    // long as it lives.
    QMenu* imageMenu = nullptr;
    QAction* lrgb = nullptr;
};

TEST_F(MenuHelpersTest, ItemsAreFoundByCommandIdThroughSubmenus) {
    QAction* invert = FindMenuCommand(menuBar.get(), 40078);
    ASSERT_NE(invert, nullptr);
    EXPECT_EQ(invert->text(), "&Invert Colors");
    EXPECT_EQ(GetMenuCommandId(invert), 40078);
    // An unknown id gives null, so callers can use the search to ask whether a command is present.
    EXPECT_EQ(FindMenuCommand(menuBar.get(), 12345), nullptr);

    // The helpers are given the bar, yet they change the action inside a popup, which the pointer
    // kept by the fixture shows.
    EnableMenuCommand(menuBar.get(), 40040, false);
    EXPECT_FALSE(lrgb->isEnabled());
    CheckMenuCommand(menuBar.get(), 40078, true);
    EXPECT_TRUE(invert->isChecked());
    CheckMenuRadioCommand(menuBar.get(), 40060, true);
    CheckMenuRadioCommand(menuBar.get(), 40062, false);
    EXPECT_TRUE(FindMenuCommand(menuBar.get(), 40060)->isChecked());
    ASSERT_NE(FindMenuCommand(menuBar.get(), 40060)->actionGroup(), nullptr) << "radio-style mark";
    // Item 40062 was cleared above, so this leaves neither of the two zoom items checked.
    CheckMenuRadioCommand(menuBar.get(), 40060, false);
    EXPECT_FALSE(FindMenuCommand(menuBar.get(), 40060)->isChecked()) << "a radio item can be cleared";
}

TEST_F(MenuHelpersTest, InsertRemoveAndDispatchCommands) {
    InsertMenuCommand(imageMenu, lrgb, 40041, "New Luminance &Stack");
    // Asserted because the next line reads the first action.
    ASSERT_EQ(imageMenu->actions().size(), 2);
    EXPECT_EQ(GetMenuCommandId(imageMenu->actions()[0]), 40041) << "inserted before New LRGB";
    EXPECT_TRUE(RemoveMenuCommand(menuBar.get(), 40041));
    // The result tells whether an item was removed, so the second call for the same id returns
    // false.
    EXPECT_FALSE(RemoveMenuCommand(menuBar.get(), 40041));
    EXPECT_EQ(imageMenu->actions().size(), 1);

    std::vector<int> chosen;
    // The handler holds `chosen` by reference while the menu bar outlives this function, so no
    // command may be triggered after the test body ends.
    ConnectMenuCommands(menuBar.get(), [&](int id) { chosen.push_back(id); });
    FindMenuCommand(menuBar.get(), 40078)->trigger();
    lrgb->trigger();
    EXPECT_EQ(chosen, (std::vector<int>{40078, 40040}));

    CScriptedUserDialogs dialogs;
    // The queue answers the popup although it isn't passed to TrackPopupMenu. The one queued
    // choice is used up by the first call, and the second finds none and returns 0, as for a menu
    // closed without a choice.
    dialogs.QueueMenuChoice(40040);
    EXPECT_EQ(TrackPopupMenu(imageMenu, 10, 10), 40040);
    EXPECT_EQ(TrackPopupMenu(imageMenu, 10, 10), 0) << "dismissed";
}

TEST(GetWindowText, ReadsEditTextAndEmptyText) {
    EnsureApplication();
    QLineEdit edit;
    // A new line edit has no text, which must come back as an empty string.
    EXPECT_TRUE(GetWindowText(&edit).IsEmpty());
    edit.setText("M 42");
    EXPECT_STREQ(GetWindowText(&edit).c_str(), "M 42");
}

} // namespace
