/*
 * Supplies the common part of the command controls: virtual methods that do nothing or return a
 * plain default, so that a kind overrides just what it needs, and helpers that reach the node,
 * style and pane through the owning group. Positions are kept relative to the group and turned
 * into pane coordinates on request.
 */
#include "ui/controls/CommandControls.h"

#include "ui/controls/CommandControlHost.h"
#include "ui/controls/CommandGroups.h"

namespace {

// Pixels per layout unit.
constexpr int kUnit = 4;

} // namespace

ICommandControl::~ICommandControl() = default;

bool ICommandControl::GetChecked() {
    return false;
}
void ICommandControl::Bind(const CString&, int) {}
void ICommandControl::SetIcon(int) {}
void ICommandControl::SetCaption(const CString&) {}
void ICommandControl::SetLabelWidth(int) {}
void ICommandControl::SetRange(float, float) {}
int ICommandControl::GetDefaultHeight() {
    return 4;
}
int ICommandControl::GetDefaultWidth() {
    return 20;
}
bool ICommandControl::OnChildCommand(int, int, QWidget*) {
    return false;
}
void ICommandControl::Attach() {}
void ICommandControl::OnLButtonDown(int, int) {}
void ICommandControl::OnLButtonUp(int, int) {}
void ICommandControl::OnMouseMove(int, int) {}
void ICommandControl::Paint(CDrawContext&, const SRect&) {}
void ICommandControl::Show(bool) {}
void ICommandControl::RefreshValue() {}
bool ICommandControl::OnMouseWheel(int) {
    return false;
}

// For example, x = 2, y = 3 with both sizes -1 gives left 12 and top 14; the base defaults of 20
// by 4 units then make right 92 and bottom 30.
void ICommandControl::Place(int x, int y, int w, int h) {
    const int left = kUnit * x + 4;
    const int top = kUnit * y + 2;
    m_rect = SRect(left, top, left + kUnit * (w == -1 ? GetDefaultWidth() : w),
                   top + kUnit * (h == -1 ? GetDefaultHeight() : h));
}

void ICommandControl::SetEnabled(bool enabled) {
    // An unchanged flag costs no redraw, so a group may set it at every refresh.
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    Repaint();
}

// Show is called even when the flag stays the same, and nothing is repainted here; a native button
// is shown or hidden through Show.
void ICommandControl::SetVisible(bool visible) {
    m_visible = visible;
    Show(visible);
}

SRect ICommandControl::GetPaneRect() const {
    const SRect& group = m_group->GetRect();
    return m_rect.Offset(group.left, group.top);
}

IImageNode* ICommandControl::GetNode() const {
    return m_group->GetNode();
}

const SVisualStyle* ICommandControl::GetStyle() const {
    return m_group->GetStyle();
}

ICommandControlHost* ICommandControl::GetPane() const {
    return m_group->GetPane();
}

void ICommandControl::Repaint() {
    // Does nothing while the group has no pane.
    if (ICommandControlHost* pane = GetPane()) pane->RedrawControl(*this);
}

void ICommandControl::FocusMainWindow() {
    if (ICommandControlHost* pane = GetPane()) pane->FocusMainWindow();
}
