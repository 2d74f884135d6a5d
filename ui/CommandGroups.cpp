/*
 * Places the command groups on their tabs, gives them shared default behaviour, and turns a group
 * id into a group object. A group receives its style, pane, rectangle and node in Create, which
 * also has the derived class build its controls. After that, showing, refreshing, painting, hit
 * testing and child commands all walk the same m_controls list in its order.
 */
#include "ui/CommandGroups.h"

#include "ui/CommandGroupsKinds.h"

// The two names of a row need not agree: the second row pairs histogramGroup with stackLevelsGroup
// on tabHome. histogramGroup also stands first in a tabBrighten row, so that name alone does not
// identify a row.
const SCommandGroupEntry kCommandGroupTable[] = {
    {"newStackGroup", "newStackGroup", tabHome},
    {"histogramGroup", "stackLevelsGroup", tabHome},
    {"stackGroup", "stackGroup", tabHome},
    {"alignmentGroup", "alignmentGroup", tabHome},
    {"stackLevelsGroup", "stackLevelsGroup", tabHome},
    {"saveAsGroup", "saveAsGroup", tabHome},
    {"histogramGroup", "histogramGroup", tabBrighten},
    {"hdrCurvesProcess", "hdrCurvesProcess", tabBrighten},
    {"hdrCurvesColorAdj", "hdrCurvesColorAdj", tabBrighten},
    {"rlDeconvolutionProcess", "rlDeconvolutionProcess", tabBrighten},
    {"imageInfoGroup", "imageInfoGroup", tabInfo},
};
const int kCommandGroupCount = int(sizeof(kCommandGroupTable) / sizeof(kCommandGroupTable[0]));

ICommandGroup::~ICommandGroup() = default;

int ICommandGroup::GetWidth() {
    return 100;
}
void ICommandGroup::OnGroupCommand(const CString&) {}
void ICommandGroup::CreateControls() {}
void ICommandGroup::UpdateEnabled() {}

void ICommandGroup::Create(const SVisualStyle* style, CCommandPaneUI* pane, const SRect& rect,
                           IImageNode* node) {
    m_style = style;
    m_pane = pane;
    m_rect = rect;
    m_node = node;
    // The four members are set before this call so that an override can use them. Attaching comes
    // afterwards because the loop reaches only controls already in m_controls.
    CreateControls();
    for (const auto& control : m_controls)
        control->Attach();
}

void ICommandGroup::ShowControls(bool visible) {
    for (const auto& control : m_controls)
        control->SetVisible(visible);
}

void ICommandGroup::RefreshControls() {
    for (const auto& control : m_controls)
        control->RefreshValue();
    // Runs after the values are reloaded, so an override decides on current values.
    UpdateEnabled();
}

void ICommandGroup::PaintControls(CDrawContext& dc) {
    for (const auto& control : m_controls)
        control->Paint(dc, control->GetPaneRect());
}

// Where rectangles overlap, the control added first wins. The group keeps ownership of the result.
ICommandControl* ICommandGroup::HitTest(int x, int y) const {
    for (const auto& control : m_controls)
        if (control->GetPaneRect().Contains(x, y)) return control.get();
    return nullptr;
}

bool ICommandGroup::OnChildCommand(int id, int code, QWidget* window) {
    for (const auto& control : m_controls)
        if (control->OnChildCommand(id, code, window)) return true;
    return false;
}

// Upper and lower case are treated alike; an unknown id gives null, which the caller must check.
std::unique_ptr<ICommandGroup> CreateCommandGroup(const CString& groupId) {
    if (groupId.EqualsNoCase("alignmentGroup")) return std::make_unique<CAlignmentGroup>();
    if (groupId.EqualsNoCase("hdrCurvesColorAdj")) return std::make_unique<CHDRCurvesColorAdjGroup>();
    if (groupId.EqualsNoCase("hdrCurvesProcess")) return std::make_unique<CHDRCurvesGroup>();
    if (groupId.EqualsNoCase("histogramGroup")) return std::make_unique<CHistogramGroup>();
    if (groupId.EqualsNoCase("imageInfoGroup")) return std::make_unique<CImageInfoGroup>();
    if (groupId.EqualsNoCase("newStackGroup")) return std::make_unique<CNewStackGroup>();
    if (groupId.EqualsNoCase("rlDeconvolutionProcess")) return std::make_unique<CRLDeconvolutionGroup>();
    if (groupId.EqualsNoCase("saveAsGroup")) return std::make_unique<CSaveAsGroup>();
    if (groupId.EqualsNoCase("stackGroup")) return std::make_unique<CStackGroup>();
    if (groupId.EqualsNoCase("stackLevelsGroup")) return std::make_unique<CStackLevelsGroup>();
    return nullptr;
}
