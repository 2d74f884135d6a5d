// The menu rules: which items the File, View and Image menus show, enable and check.
#include <gtest/gtest.h>

#include "app/CommandIds.h"
#include "app/MenuRules.h"
#include "app/StarloomApp.h"
#include "app/StarloomCore.h"
#include "fits/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// Checks the File, View and Image menu rules by asking for a menu's state and comparing its item
// ids, in order, before looking at the enabled and checked flags. The File and View rules need
// only plain input values, while the Image rules need real nodes, which a fixture builds in an
// open workspace. Two helpers turn a menu into a readable line for failure messages and into a
// list of ids for comparison.
std::string Describe(const MenuState& menu) {
    std::string text;
    for (const SMenuItemState& item : menu)
        text += item.id == 0
                    ? "| "
                    : std::to_string(item.id) + (item.enabled ? "+" : "-") + (item.checked ? "* " : " ");
    return text;
}

// Separators stay in the list as id 0, so comparing two lists also checks where the separators
// stand.
std::vector<int> Ids(const MenuState& menu) {
    std::vector<int> ids;
    for (const SMenuItemState& item : menu)
        ids.push_back(item.id);
    return ids;
}

TEST(MenuRules, FileMenuClosesOnlyAnOpenWorkspace) {
    for (bool open : {false, true}) {
        const MenuState menu = GetFileMenuState(open);
        EXPECT_EQ(Ids(menu),
                  (std::vector<int>{cmdNewWorkspace, cmdOpenWorkspace, cmdCloseWorkspace, 0, cmdExit}));
        EXPECT_TRUE(IsMenuItemEnabled(menu, cmdNewWorkspace));
        EXPECT_TRUE(IsMenuItemEnabled(menu, cmdOpenWorkspace));
        EXPECT_EQ(IsMenuItemEnabled(menu, cmdCloseWorkspace), open)
            << "Close with a workspace open: " << open;
        EXPECT_TRUE(IsMenuItemEnabled(menu, cmdExit));
    }
}

TEST(MenuRules, ViewMenuShowsStarsAndGradientOnlyWhenAskedFor) {
    struct SCase {
        SViewMenuInput input;
        bool extraItems;
        int checkedZoom;
    };
    // Rows three to five each set a single flag, and each of those flags alone is enough to bring
    // in the two extra items; the flag set in row two is not. Scale 0.3 matches no zoom item, so
    // no percentage is checked. The last row expects the same at scale 1.0, because fitting takes
    // the check mark away from 100 %.
    const SCase cases[] = {
        {{1.0f, false, false, false, false}, false, cmdZoom100},
        {{0.25f, true, false, false, false}, false, cmdZoom25},
        {{4.0f, false, false, false, true}, true, cmdZoom400},
        {{0.5f, false, true, false, false}, true, cmdZoom50},
        {{2.0f, false, false, true, false}, true, cmdZoom200},
        {{0.3f, false, false, false, false}, false, 0},
        {{1.0f, false, false, false, false, true}, false, 0},
    };
    for (const SCase& c : cases) {
        const MenuState menu = GetViewMenuState(c.input);
        std::vector<int> expected = {cmdZoom25,  cmdZoom50,  cmdZoom100, cmdZoom200,
                                     cmdZoom400, cmdZoomFit, 0,          cmdInvertColors};
        // The extra items come last, behind a separator of their own, which is why the inserted
        // group starts with 0.
        if (c.extraItems) expected.insert(expected.end(), {0, cmdShowGradient, cmdShowStars});
        EXPECT_EQ(Ids(menu), expected) << Describe(menu);
        // The loop counts the command ids up by one, so the five percentage items must keep
        // consecutive ids in this order. An expected id of 0 equals none of them, which requires
        // all five to be unchecked.
        for (int zoom = cmdZoom25; zoom <= cmdZoom400; ++zoom)
            EXPECT_EQ(FindMenuItem(menu, zoom)->checked, zoom == c.checkedZoom) << "zoom item " << zoom;
        EXPECT_EQ(FindMenuItem(menu, cmdZoomFit)->checked, c.input.fit) << "Fit is checked while fitting";
        EXPECT_EQ(FindMenuItem(menu, cmdInvertColors)->checked, c.input.inverted);
        // These two items are in the menu only in the rows with extra items, so they may be looked
        // up only there.
        if (c.extraItems) {
            EXPECT_EQ(FindMenuItem(menu, cmdShowStars)->checked, c.input.starsShown);
            EXPECT_EQ(FindMenuItem(menu, cmdShowGradient)->checked, c.input.showGradient);
        }
    }
}

// A workspace holding every kind of node the menus tell apart.
class ImageMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitStarloomCore();
        CFitsWriter frame(16, 32, 32);
        std::vector<uint16_t> pixels(32 * 32, 1000);
        frame.SetWordSamples(pixels.data(), int64_t(pixels.size()));
        frame.WriteFile(m_folder.File("frame.fts"));
        m_app.NewWorkspace(m_folder.File("menus.starloom").c_str());
        m_luminance = m_app.NewLuminanceStack(nullptr);
        // The new RGB stack already has its colour stacks as children; the first one is the red
        // stack.
        m_rgb = m_app.NewRGBStack(nullptr);
        m_red = m_rgb->GetChild(0);
        m_color = m_app.NewOneShotColorStack(nullptr);
        m_flats = m_app.NewFlatFrame(nullptr);
        // The same file is added twice, to the luminance stack and to the flat-frame group, which
        // gives two separate nodes. Only the luminance stack gets a frame; the RGB and one-shot
        // colour stacks stay empty, so their rows expect no Save Image As.
        m_frame = m_app.AddImages(m_luminance, Paths())[0];
        m_flat = m_app.AddImages(m_flats, Paths())[0];
    }
    TArray<CString> Paths() const {
        TArray<CString> paths;
        paths.Add(m_folder.File("frame.fts").c_str());
        return paths;
    }

    // Declared before the application, so it is destroyed after it: the files are still there
    // while the application object is torn down.
    CTempFolder m_folder{"menus"};
    CStarloomApp m_app{nullptr, 1};
    // The fixture only borrows these nodes from the application and never deletes them.
    IImageNode* m_luminance = nullptr;
    IImageNode* m_rgb = nullptr;
    IImageNode* m_red = nullptr;
    IImageNode* m_color = nullptr;
    IImageNode* m_flats = nullptr;
    IImageNode* m_frame = nullptr;
    IImageNode* m_flat = nullptr;
};

TEST_F(ImageMenuTest, ItemsFollowTheSelectedNode) {
    struct SCase {
        const char* what;
        IImageNode* node;
        bool open;
        std::vector<int> colourItems; // the single-colour New ... Stack items shown
        std::vector<int> enabled;     // every other item enabled
    };
    // The nodes are read from the fixture here, after SetUp has filled them in. A stack offers new
    // stacks of its own kind: the red stack lists only New Red Stack, while the RGB stack lists
    // all three colours.
    const SCase cases[] = {
        {"no workspace", nullptr, false, {}, {}},
        {"nothing selected",
         nullptr,
         true,
         {cmdNewLuminanceStack},
         {cmdNewLuminanceStack, cmdNewLRGBStack, cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewFlatFrame,
          cmdAddImages}},
        // The luminance stack holds a frame, so it has a channel to save.
        {"luminance stack",
         m_luminance,
         true,
         {cmdNewLuminanceStack},
         {cmdNewLuminanceStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, cmdAddImages, cmdWatchFolder,
          cmdSaveImageAs, cmdDeleteImage, cmdRefresh, cmdProperties}},
        {"RGB stack",
         m_rgb,
         true,
         {cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack},
         {cmdNewRedStack, cmdNewGreenStack, cmdNewBlueStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame,
          cmdDeleteImage, cmdRefresh, cmdProperties}},
        {"red stack in the RGB stack",
         m_red,
         true,
         {cmdNewRedStack},
         {cmdNewRedStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, cmdAddImages, cmdWatchFolder,
          cmdDeleteImage, cmdRefresh, cmdProperties}},
        {"one-shot colour stack",
         m_color,
         true,
         {},
         {cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup, cmdNewDarksGroup, cmdNewFlatFrame, cmdAddImages,
          cmdWatchFolder, cmdDeleteImage, cmdRefresh, cmdProperties}},
        // Frames are added to a calibration group as to a stack.
        {"flat-frame group", m_flats, true, {}, {cmdAddImages, cmdDeleteImage, cmdRefresh, cmdProperties}},
        {"frame of a stack", m_frame, true, {}, {cmdSaveImageAs, cmdDeleteImage, cmdRefresh, cmdProperties}},
        {"frame of the flat-frame group",
         m_flat,
         true,
         {},
         {cmdSaveImageAs, cmdDeleteImage, cmdRefresh, cmdProperties}},
    };
    for (const SCase& c : cases) {
        const MenuState menu = GetImageMenuState(c.open, c.node);
        // The colour items lead and the other entries follow in a fixed order. For the RGB stack
        // that makes 3 + 15 = 18 entries, three of them separators.
        std::vector<int> expectedIds = c.colourItems;
        expectedIds.insert(expectedIds.end(),
                           {cmdNewLRGBStack, cmdNewRGBStack, cmdNewOneShotColorStack, cmdNewBiasGroup,
                            cmdNewDarksGroup, cmdNewFlatFrame, 0, cmdAddImages, cmdWatchFolder, cmdSaveImageAs, 0,
                            cmdDeleteImage, 0, cmdRefresh, cmdProperties});
        EXPECT_EQ(Ids(menu), expectedIds) << c.what << ": " << Describe(menu);
        for (const SMenuItemState& item : menu) {
            if (item.id == 0) continue;
            // An item that is not listed must be disabled, so the test fails on an item enabled by
            // mistake as well as on a missing one. In the RGB row, 9 of the 15 items are enabled
            // and the other 6 must not be.
            const bool expected = std::find(c.enabled.begin(), c.enabled.end(), item.id) != c.enabled.end();
            EXPECT_EQ(item.enabled, expected) << c.what << ": item " << item.id << " enabled";
            EXPECT_FALSE(item.checked) << c.what << ": item " << item.id;
        }
    }
}

} // namespace
