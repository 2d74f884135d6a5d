/*
 * Sizes and fills the three groups: each CreateControls sets a caption and adds one control,
 * measured in four-pixel units, and keeps its pointer for the header's getter.
 */
#include "ui/panes/FrameInfoGroups.h"

#include "ui/controls/FrameFiguresControl.h"
#include "ui/controls/FrameTableControl.h"
#include "ui/controls/QualityPlotControl.h"

namespace {

constexpr int kUnit = 4;
// Controls start one unit in from the group's left edge; the body is 21 units high.
constexpr int kBodyUnits = 21;

// Rounds up so that a control is not narrower than asked: 41 pixels give (41 + 3) / 4 = 11 units,
// or 44 pixels.
int UnitsFor(int pixels) {
    return (pixels + kUnit - 1) / kUnit;
}

} // namespace

int CFrameTableGroup::GetWidth() {
    return kUnit * UnitsFor(CFrameTableControl::GetNeededWidth()) + 2 * kUnit;
}

void CFrameTableGroup::CreateControls() {
    SetCaption("Frames");
    m_table =
        AddControl<CFrameTableControl>(0, 0, UnitsFor(CFrameTableControl::GetNeededWidth()), kBodyUnits);
}

void CQualityPlotGroup::CreateControls() {
    SetCaption("Quality");
    m_plot = AddControl<CQualityPlotControl>(0, 0, (GetWidth() - 2 * kUnit) / kUnit, kBodyUnits);
}

void CFrameFiguresGroup::CreateControls() {
    SetCaption("Frame Quality");
    m_figures = AddControl<CFrameFiguresControl>(0, 1, (GetWidth() - 3 * kUnit) / kUnit, 19);
}
