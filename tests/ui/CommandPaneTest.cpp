/*
 * Checks how the command pane turns a node's flags and channels into tabbed groups, and how it
 * keeps them current. SetNode builds the groups of all tabs into one list; the tests then look
 * them up by caption and tab and read positions, texts, native buttons and drawn pixels. The
 * node's view change rebuilds the groups and its deletion empties the pane, while timer passes
 * refresh the values until the node has nothing left to compute. Pointers to groups and controls
 * end with a rebuild, so tests look them up again after it.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "ui/controls/ButtonControl.h"
#include "ui/controls/EditControl.h"
#include "ui/framework/VisualStyle.h"
#include "ui/panes/CommandPane.h"

namespace {

// A node that asks for every group a stack with a highlighted frame shows.
void MakeStackLike(CFakeNode& node) {
    // The flags are stored in lower case, the form of the fake node's keys. Their order here has
    // no bearing on the order of the groups in the pane.
    for (const char* group : {"stackLevelsGroup", "stackGroup", "alignmentGroup", "saveAsGroup",
                              "hdrCurvesProcess", "hdrCurvesColorAdj", "rlDeconvolutionProcess"})
        node.bools[CString(group).ToLower().Std()] = true;
    node.channels = {SChannelInfo{channelLuminance, 60, 0}, SChannelInfo{channelRed, 120, 0},
                     SChannelInfo{channelGreen, 120, 0}, SChannelInfo{channelBlue, 120, 0}};
}

class CommandPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_host = std::make_unique<QWidget>();
        // Wider than the 1400 pixel pane, so the host does not cut it off.
        m_host->resize(1500, 200);
        m_pane = new CCommandPaneUI;
        ASSERT_NE(CreateChildWindow(SRect(0, 0, 1400, 123), m_host.get(), 101, 0, m_pane), nullptr);
        m_pane->SetStyle(&SharedStyle());
        // Qt reports a child as not visible while its parent is hidden, so the isVisible checks on
        // buttons need the host shown.
        m_host->show();
    }
    void TearDown() override { m_host.reset(); }

    // Gives the captions of one tab in list order, which lets a test check both the presence and
    // the order of groups in one comparison.
    std::vector<std::string> Captions(int tab) const {
        std::vector<std::string> captions;
        for (int i = 0; i < m_pane->GetGroupCount(); ++i)
            if (m_pane->GetGroupTab(i) == tab) captions.push_back(m_pane->GetGroup(i)->GetCaption().Std());
        return captions;
    }
    // Returns null for a group without a button, so callers that are not sure of one check the
    // result first.
    CButtonControl* FirstButton(ICommandGroup* group) const {
        for (int i = 0; i < group->GetControlCount(); ++i)
            if (auto* button = dynamic_cast<CButtonControl*>(group->GetControl(i))) return button;
        return nullptr;
    }

    std::unique_ptr<QWidget> m_host;
    CCommandPaneUI* m_pane = nullptr;
    CFakeNode m_node{3, "stack", true};
};

TEST_F(CommandPaneTest, WithoutNodeOrWorkspaceThePaneIsEmpty) {
    // With nothing to show there is nothing to wait for, so an empty pane counts as up to date.
    m_pane->SetNode(nullptr);
    EXPECT_EQ(m_pane->GetGroupCount(), 0);
    EXPECT_TRUE(m_pane->IsUpToDate());
}

TEST_F(CommandPaneTest, GroupsFollowTheTableAndSitOnePixelApart) {
    MakeStackLike(m_node);
    m_pane->SetNode(&m_node);
    EXPECT_EQ(Captions(tabHome),
              (std::vector<std::string>{"Histogram", "Stack", "Alignment", "Levels", "Image"}));
    EXPECT_EQ(Captions(tabBrighten),
              (std::vector<std::string>{"Histogram", "HDR Brighten", "Color Adj", "RL Sharpen"}));
    EXPECT_EQ(Captions(tabInfo), (std::vector<std::string>{"Capture"}));
    // The Stack group has a second column for the rejection method and its kappa; the Alignment
    // group a status line as wide as its longest text.
    const int homeLefts[] = {0, 269, 598, 839, 1072};
    const int homeWidths[] = {268, 328, 240, 232, 252};
    // Indexes 0 to 4 are the Home groups, because they come first in the shared list.
    for (int i = 0; i < 5; ++i) {
        const SRect& r = m_pane->GetGroup(i)->GetRect();
        EXPECT_EQ(r.left, homeLefts[i]) << "left of Home group " << i;
        EXPECT_EQ(r.Width(), homeWidths[i]) << "width of Home group " << i;
        EXPECT_EQ(r.top, 18);
        EXPECT_EQ(r.bottom, 123);
    }
}

TEST_F(CommandPaneTest, LevelsGroupHasColourSlidersOnlyForSeveralChannels) {
    m_node.bools["stacklevelsgroup"] = true;
    m_node.channels = {SChannelInfo{channelLuminance, 60, 0}};
    m_pane->SetNode(&m_node);
    ICommandGroup* levels = m_pane->FindGroup("Levels", tabHome);
    ASSERT_NE(levels, nullptr);
    // One channel needs one slider; adding a second channel brings the count to four.
    EXPECT_EQ(levels->GetControlCount(), 1);
    EXPECT_EQ(levels->GetControl(0)->GetRect().top, 4 * 8 + 2) << "the single slider sits at y 8";
    m_node.channels.push_back(SChannelInfo{channelRed, 60, 0});
    m_pane->SetNode(&m_node);
    // The group is looked up again because SetNode has rebuilt it, and the earlier pointer no
    // longer counts.
    EXPECT_EQ(m_pane->FindGroup("Levels", tabHome)->GetControlCount(), 4);
}

TEST_F(CommandPaneTest, SwitchingTabsHidesTheButtonsOfOtherTabs) {
    MakeStackLike(m_node);
    m_pane->SetNode(&m_node);
    CButtonControl* save = FirstButton(m_pane->FindGroup("Image", tabHome));
    ASSERT_NE(save, nullptr);
    ASSERT_NE(save->GetButton(), nullptr);
    // The button is a native widget and not just pixels in the pane, so a tab change has to hide
    // and show it explicitly.
    EXPECT_TRUE(save->GetButton()->isVisible());
    EXPECT_EQ(save->GetCaption(), CString("Save As..."));
    EXPECT_EQ(save->GetCommand(), CString("saveImageAs"));
    // x is 164, 20 pixels into the Brighten tab, and y 7 is about the middle of the 15 rows of the
    // tab strip. The click goes through Qt to the pane's window, so its mouse handling is covered
    // too.
    QTest::mouseClick(m_pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(8 + 136 + 20, 7));
    EXPECT_EQ(m_pane->GetCurrentTab(), tabBrighten);
    EXPECT_FALSE(save->GetButton()->isVisible());
    QTest::mouseClick(m_pane->GetWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(8 + 136 + 20, 7));
    EXPECT_EQ(m_pane->GetCurrentTab(), tabBrighten) << "clicking the current tab changes nothing";
    m_pane->SelectTab(tabHome);
    EXPECT_TRUE(save->GetButton()->isVisible());
}

TEST_F(CommandPaneTest, ViewChangeRebuildsTheGroupsAndKeepsTheTab) {
    MakeStackLike(m_node);
    m_pane->SetNode(&m_node);
    m_pane->SelectTab(tabBrighten);
    // Kept for comparing addresses only; it must not be followed once the view change has rebuilt
    // the groups.
    const ICommandGroup* before = m_pane->GetGroup(0);
    m_node.bools["alignmentgroup"] = false;
    m_node.FireViewChanged();
    EXPECT_EQ(m_pane->GetCurrentTab(), tabBrighten);
    EXPECT_EQ(Captions(tabHome), (std::vector<std::string>{"Histogram", "Stack", "Levels", "Image"}));
    EXPECT_NE(m_pane->GetGroup(0), before) << "groups were rebuilt";
    CButtonControl* save = FirstButton(m_pane->FindGroup("Image", tabHome));
    ASSERT_NE(save->GetButton(), nullptr);
    // New buttons have to take their visibility from the current tab when they are made, since no
    // tab switch follows the rebuild.
    EXPECT_FALSE(save->GetButton()->isVisible()) << "a rebuilt group off the current tab is hidden";
    // The pane must let go of the node as well as the groups, or later timer passes would read a
    // deleted node.
    m_node.FireDeleted();
    EXPECT_EQ(m_pane->GetGroupCount(), 0);
    EXPECT_EQ(m_pane->GetNode(), nullptr);
}

TEST_F(CommandPaneTest, SaveAsGroupBindsEachChannelByItsKind) {
    m_node.bools["saveasgroup"] = true;
    m_node.channels = {SChannelInfo{channelLuminance, 90, 0}, SChannelInfo{channelNone, 0, 0}};
    m_pane->SetNode(&m_node);
    ICommandGroup* image = m_pane->FindGroup("Image", tabHome);
    ASSERT_NE(image, nullptr);
    // One line for each of the two channels, and one further control.
    ASSERT_EQ(image->GetControlCount(), 3);
    auto* luminance = dynamic_cast<CEditControl*>(image->GetControl(0));
    auto* unknown = dynamic_cast<CEditControl*>(image->GetControl(1));
    ASSERT_NE(luminance, nullptr);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(luminance->GetCaption(), CString("Luminance:"));
    EXPECT_EQ(luminance->GetText(), CString("1.50")) << "90 s in minutes";
    // Two lines of 5 units are centred in a height of 22: (22 - 10) / 2 = 6 units, so the top is 4
    // * 6 + 2 = 26. The next line is 5 units, 20 pixels, lower.
    EXPECT_EQ(luminance->GetRect().top, 4 * ((22 - 10) / 2) + 2);
    EXPECT_EQ(unknown->GetText(), CString("???"));
    EXPECT_TRUE(unknown->GetCaption().IsEmpty());
    EXPECT_EQ(unknown->GetRect().top, luminance->GetRect().top + 20);
}

TEST_F(CommandPaneTest, PaneDrawsTabsGroupsAndTheCaptionStrip) {
    m_node.bools["stackgroup"] = true;
    m_pane->SetNode(&m_node);
    // Draws into the offscreen bitmap at once, so the pixels can be read without waiting for a
    // paint event.
    m_pane->RedrawPane();
    const CBitmap& pane = m_pane->GetOffscreenBitmap();
    const SVisualStyle& style = SharedStyle();
    EXPECT_EQ(Describe(ColorAt(pane, 300, 0)), Describe(SColor(218, 218, 218))) << "tab strip, first row";
    EXPECT_EQ(Describe(ColorAt(pane, 300, 14)), Describe(SColor(212, 212, 212))) << "tab strip, last row";
    EXPECT_EQ(Describe(ColorAt(pane, 300, 15)), Describe(SColor(227, 227, 227))) << "line under the tabs";
    EXPECT_EQ(Describe(ColorAt(pane, 9, 5)), Describe(style.commandBackground)) << "current tab";
    EXPECT_EQ(Describe(ColorAt(pane, 10, 0)), Describe(SColor(227, 227, 227))) << "current tab's top line";
    EXPECT_EQ(Describe(ColorAt(pane, 7, 15)), Describe(style.commandBackground))
        << "current tab joins the body";
    // With no channels set, Stack is the first group: 328 wide from x 0, it ends at 327, and x 328
    // is the one-pixel gap.
    EXPECT_EQ(Describe(ColorAt(pane, 327, 60)), Describe(SColor(106, 106, 106))) << "group's right edge line";
    EXPECT_EQ(Describe(ColorAt(pane, 320, 108)), Describe(SColor(106, 106, 106))) << "line above the caption";
    EXPECT_EQ(Describe(ColorAt(pane, 320, 122)), Describe(SColor(80, 80, 80))) << "caption strip";
    EXPECT_EQ(Describe(ColorAt(pane, 328, 122)), Describe(style.commandBackground)) << "gap after the group";
    EXPECT_EQ(Describe(ColorAt(pane, 1000, 122)), Describe(SColor(80, 80, 80))) << "strip to the right edge";
    EXPECT_EQ(Describe(ColorAt(pane, 1000, 60)), Describe(style.commandBackground)) << "body";
}

TEST_F(CommandPaneTest, RefreshFollowsTheNodeWhileItComputes) {
    m_node.bools["stackgroup"] = true;
    m_node.floats["totalexposure:minutes"] = 2.0f;
    // While this is set the pane stays out of date, so its timer goes on refreshing.
    m_node.needsUpdate = true;
    m_pane->SetNode(&m_node);
    EXPECT_FALSE(m_pane->IsUpToDate());
    auto* exposure = dynamic_cast<CEditControl*>(m_pane->FindGroup("Stack", tabHome)->GetControl(0));
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->GetText(), CString("2.00"));
    m_node.floats["totalexposure:minutes"] = 3.25f;
    m_node.needsUpdate = false;
    // Called directly, so the test needs no waiting. The pass that finds the node finished still
    // refreshes once, or the final 3.25 would never be shown.
    m_pane->OnTimer(CCommandPaneUI::kTimerId);
    EXPECT_EQ(exposure->GetText(), CString("3.25"));
    EXPECT_TRUE(m_pane->IsUpToDate());
    m_node.floats["totalexposure:minutes"] = 4.0f;
    m_pane->OnTimer(CCommandPaneUI::kTimerId);
    EXPECT_EQ(exposure->GetText(), CString("3.25")) << "no refresh while up to date";
    // The change notice makes the pane stale again, and the timer pass after it shows 4.00.
    m_pane->OnImageNodeChanged(&m_node);
    m_pane->OnTimer(CCommandPaneUI::kTimerId);
    EXPECT_EQ(exposure->GetText(), CString("4.00"));
}

TEST_F(CommandPaneTest, NativeButtonsTakeNewIdsAndTheCommandColours) {
    MakeStackLike(m_node);
    m_pane->SetNode(&m_node);
    const int first = FirstButton(m_pane->FindGroup("Image", tabHome))->GetControlId();
    EXPECT_GE(first, CCommandPaneUI::kFirstControlId);
    // Setting the same node again still rebuilds the groups, so the new button must get an id
    // above the first one.
    m_pane->SetNode(&m_node);
    EXPECT_GT(FirstButton(m_pane->FindGroup("Image", tabHome))->GetControlId(), first)
        << "ids are never reused";
    SControlColors colours;
    // The brush that is returned gives the background, while the text colour comes back through
    // the second argument.
    const CBrush* brush = m_pane->OnControlColor(nullptr, colours);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->GetColor(), SharedStyle().commandBackground);
    EXPECT_EQ(colours.text.value(), SColor(255, 255, 255));
}

} // namespace
