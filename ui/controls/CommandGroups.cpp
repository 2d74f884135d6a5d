/*
 * Owns a set of controls and passes the pane's work on to them: creation, showing, refreshing,
 * painting, hit testing and native button commands. Create has to come first, since the controls
 * read their node, style, pane and position back from the group.
 */
#include "ui/controls/CommandGroups.h"

ICommandGroup::~ICommandGroup() = default;

int ICommandGroup::GetWidth() {
    return 100;
}
void ICommandGroup::OnGroupCommand(const CString&) {}
void ICommandGroup::CreateControls() {}
void ICommandGroup::UpdateEnabled() {}

void ICommandGroup::Create(const SVisualStyle* style, ICommandControlHost* pane, const SRect& rect,
                           IImageNode* node) {
    m_style = style;
    m_pane = pane;
    m_rect = rect;
    m_node = node;
    // The members above are set first because controls use them; Attach follows once the whole set
    // exists and is placed.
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
    // Runs last, so that an override can judge by the values just read.
    UpdateEnabled();
}

void ICommandGroup::PaintControls(CDrawContext& dc) {
    for (const auto& control : m_controls)
        control->Paint(dc, control->GetPaneRect());
}

ICommandControl* ICommandGroup::HitTest(int x, int y) const {
    // Where rectangles overlap, the control created first wins; hidden and disabled controls are
    // found too.
    for (const auto& control : m_controls)
        if (control->GetPaneRect().Contains(x, y)) return control.get();
    return nullptr;
}

bool ICommandGroup::OnChildCommand(int id, int code, QWidget* window) {
    // Returns at once when a control claims the command: handling a click may have replaced this
    // group, so the loop must not go on.
    for (const auto& control : m_controls)
        if (control->OnChildCommand(id, code, window)) return true;
    return false;
}
