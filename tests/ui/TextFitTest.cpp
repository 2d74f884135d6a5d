// Every label, value and caption of every command group fits its box in the face the layout is
// measured for, with the widest values the sliders can show, and every button's caption fits
// the button. Runs offscreen in the test suite and under Xvfb (ui_text_fit_xvfb), where the
// pane is also saved as a picture to look at.
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <set>
#include <sstream>

#include "DesktopFixture.h"
#include "ui/controls/SliderControl.h"
#include "ui/framework/TextDrawing.h"

namespace {

class TextFitTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        SetTextLineObserver([this](const STextLineDrawn& line) {
            ++m_lines;
            if (line.cut) {
                std::ostringstream what;
                what << "\"" << line.text.Std() << "\" in a box " << line.box.Width() << " pixels wide needs "
                     << MeasureTextWidth(line.text, *line.font) << " (" << m_where << ")";
                m_cut.insert(what.str());
            }
        });
    }
    void TearDown() override {
        SetTextLineObserver(nullptr);
        DesktopTest::TearDown();
    }
    // Draws every tab of the command pane for the node, with the sliders at each end.
    void DrawEveryTab(IImageNode* node, const std::string& what) {
        UI().Select(node);
        CCommandPaneUI* pane = UI().GetCommandPane();
        for (int pass = 0; pass < 3; ++pass) {
            for (int g = 0; g < pane->GetGroupCount() && node && pass > 0; ++g) {
                ICommandGroup* group = pane->GetGroup(g);
                for (int c = 0; c < group->GetControlCount(); ++c)
                    if (auto* slider = dynamic_cast<CSliderControl*>(group->GetControl(c)))
                        node->SetPropertyFloat(slider->GetProperty(),
                                               pass == 1 ? slider->GetMaximum() : slider->GetMinimum());
            }
            if (pass > 0) pane->RefreshControls();
            for (int tab = 0; tab < kCommandTabCount; ++tab) {
                m_where = what + ", tab " + std::to_string(tab) + (pass == 1 ? ", sliders at most" : "") +
                          (pass == 2 ? ", sliders at least" : "");
                pane->SelectTab(tab);
                pane->RedrawPane();
                for (QPushButton* button : pane->GetWindow()->findChildren<QPushButton*>()) {
                    if (button->isHidden()) continue;
                    const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 4;
                    if (needed > button->width())
                        m_cut.insert("button \"" + button->text().toStdString() + "\" " +
                                     std::to_string(button->width()) + " pixels wide needs " +
                                     std::to_string(needed) + " (" + m_where + ")");
                }
            }
        }
        pane->SelectTab(tabHome);
    }

    int m_lines = 0;
    std::set<std::string> m_cut;
    std::string m_where;
};

TEST_F(TextFitTest, NoLabelOrValueOfAnyGroupIsCut) {
    EXPECT_TRUE(EnsureLayoutFace()) << "Tahoma, or the face of fonts-wine, is there";
    EXPECT_TRUE(SharedStyle().smallBoldFont.GetFaceName().EqualsNoCase("Tahoma"))
        << "labels are drawn in " << SharedStyle().smallBoldFont.GetFaceName().Std();

    NewWorkspace();
    DrawEveryTab(nullptr, "nothing selected");
    UI().OnCommand(cmdNewLuminanceStack);
    IImageNode* stack = Doc().GetSelection();
    ASSERT_NE(stack, nullptr);
    for (const char* name : {"a.fts", "b.fts", "c.fts"})
        WriteFrame(Path(name));
    m_dialogs.QueueFiles({Path("a.fts"), Path("b.fts"), Path("c.fts")});
    UI().OnCommand(cmdAddImages);
    // The stack computes in the background; its groups grow as its results come.
    for (int i = 0; i < 100 && stack->NeedsUpdate(); ++i)
        QTest::qWait(50);
    DrawEveryTab(stack, "a luminance stack");
    DrawEveryTab(stack->GetChild(0), "a frame of the stack");
    UI().OnCommand(cmdNewRGBStack);
    DrawEveryTab(Doc().GetSelection(), "an RGB stack");

    EXPECT_GT(m_lines, 20) << "the groups' labels and values were drawn";
    std::string cut;
    for (const std::string& line : m_cut)
        cut += "\n  " + line;
    EXPECT_TRUE(m_cut.empty()) << "cut short:" << cut;

    // Under Xvfb the main window is kept as a picture too.
    if (const char* folder = std::getenv("STARLOOM_SCREENSHOT_DIR")) {
        UI().Select(stack);
        QTest::qWait(200);
        m_window->grab().save(QString(folder) + "/text-fit.png");
    }
}

} // namespace
