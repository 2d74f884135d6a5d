/*
 * Shows a node's command groups on tabs, draws them into an off-screen bitmap and passes mouse,
 * wheel and command input to their controls. SetNode rebuilds the groups and registers the pane
 * with the node, and with its parent if that is an aligning one. Node changes only clear a flag,
 * which the timer turns into RefreshControls on the window's own thread. Drawing is deferred
 * through a dirty flag that OnPaint settles. Handlers run inside a dispatch scope, so a handler
 * may call SetNode without destroying the control that is still executing.
 */
#include "ui/panes/CommandPane.h"

#include <optional>

#include "base/Exception.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/TextDrawing.h"
#include "ui/panes/PaneOwner.h"
#include "workspace/WorkspaceDoc.h"

namespace {

const char* const kTabNames[kCommandTabCount] = {"Home", "Brighten", "Info"};
constexpr int kTabLeft = 8;
constexpr int kTabPitch = 136;
constexpr int kTabWidth = 128;
const SColor kTabStripTop(218, 218, 218);
const SColor kTabStripBottom(212, 212, 212);
const SColor kTabLine(227, 227, 227);
const SColor kGroupLine(106, 106, 106);
const SColor kCaptionStrip(80, 80, 80);
const SColor kWhite(255, 255, 255);

} // namespace

// Counts the control handlers in progress; replaced groups are freed when the outermost ends.
struct SDispatchScope {
    explicit SDispatchScope(CCommandPaneUI& pane) : m_pane(pane) { ++m_pane.m_dispatchDepth; }
    ~SDispatchScope() {
        // Scopes nest when one handler triggers another, so only the step from 1 to 0 frees the
        // groups; an inner scope going from 2 to 1 leaves them alive for the outer handler.
        if (--m_pane.m_dispatchDepth == 0) m_pane.FreeRetiredGroups();
    }
    SDispatchScope(const SDispatchScope&) = delete;
    SDispatchScope& operator=(const SDispatchScope&) = delete;

private:
    CCommandPaneUI& m_pane;
};

CCommandPaneUI::~CCommandPaneUI() {
    LetGoOfNode();
}

void CCommandPaneUI::LetGoOfNode() {
    // Swapping in null first makes a second call harmless, as when the destructor follows
    // OnDestroy, and makes change events that still arrive fail the pointer comparison.
    if (IImageNode* node = m_node.exchange(nullptr)) node->RemoveEventClient(this);
    if (IImageNode* keeper = m_keeper.exchange(nullptr)) keeper->RemoveEventClient(this);
}

void CCommandPaneUI::OnCreate(const SCreateInfo&, void*) {
    m_upToDate = true;
    SetTimer(kTimerId, kTimerPeriod);
}

void CCommandPaneUI::OnDestroy() {
    KillTimer(kTimerId);
    LetGoOfNode();
    m_captured = nullptr;
    m_groups.clear();
    m_retired.clear();
}

void CCommandPaneUI::SetStyle(const SVisualStyle* style) {
    m_style = style;
    m_dirty = true;
    Invalidate();
}

void CCommandPaneUI::RetireGroups() {
    if (m_captured) {
        // The captured control belongs to a group about to be retired, so the pointer goes before
        // the groups do; later mouse moves then find nothing to call.
        m_captured = nullptr;
        ReleaseCapture();
    }
    for (SGroupEntry& entry : m_groups) {
        entry.group->ShowControls(false);
        // Ownership moves to the retired list instead of ending here, because a control of this
        // group may be further up the call stack.
        m_retired.push_back(std::move(entry));
    }
    m_groups.clear();
}

void CCommandPaneUI::FreeRetiredGroups() {
    m_retired.clear();
}

void CCommandPaneUI::SetNode(IImageNode* node) {
    LetGoOfNode();
    RetireGroups();
    // Outside a handler nothing can be running in the old groups, so they are freed now; otherwise
    // the outermost scope does it.
    if (m_dispatchDepth == 0) FreeRetiredGroups();

    // One running left edge per tab, so groups on different tabs are laid out independently and
    // overlap in the same area.
    int runningX[kCommandTabCount] = {0, 0, 0};
    if (node) {
        for (int i = 0; i < kCommandGroupCount; ++i) {
            const SCommandGroupEntry& entry = kCommandGroupTable[i];
            if (node->GetPropertyBool(entry.property)) AddGroup(entry.groupId, entry.tab, node, runningX);
        }
        node->AddEventClient(this);
        IImageNode* parent = node->GetParent();
        if (parent && parent->GetPropertyBool("isAligningNode")) {
            parent->AddEventClient(this);
            m_keeper = parent;
        }
    } else if (IsWorkspaceOpen()) {
        AddGroup("newStackGroup", tabHome, nullptr, runningX);
    }
    // Stored before the refresh, because RefreshControls reads m_node to decide whether the timer
    // has to keep re-reading.
    m_node = node;
    RefreshControls();
}

void CCommandPaneUI::AddGroup(const CString& groupId, int tab, IImageNode* node,
                              int runningX[kCommandTabCount]) {
    std::unique_ptr<ICommandGroup> group = CreateCommandGroup(groupId);
    if (!group) return;
    const SRect client = GetClientRect();
    const int left = runningX[tab];
    // The group starts with zero width, since its width may depend on the controls made in Create:
    // the New group, for one, takes 124 pixels per button plus 8.
    group->Create(m_style, this, SRect(left, client.top + kGroupTop, left, client.bottom), node);
    const int width = group->GetWidth();
    group->SetRight(left + width);
    // The extra pixel separates neighbours: a group 328 wide at 0 puts the next one on that tab at
    // 329.
    runningX[tab] += width + 1;
    // The selected tab survives a rebuild, so controls made for the other tabs have to be hidden
    // here.
    if (tab != m_currentTab) group->ShowControls(false);
    m_groups.push_back(SGroupEntry{std::move(group), tab});
}

ICommandGroup* CCommandPaneUI::FindGroup(const CString& caption, int tab) const {
    for (const SGroupEntry& entry : m_groups)
        if (entry.tab == tab && entry.group->GetCaption() == caption) return entry.group.get();
    return nullptr;
}

void CCommandPaneUI::ShowTab(int tab, bool visible) {
    for (SGroupEntry& entry : m_groups)
        if (entry.tab == tab) entry.group->ShowControls(visible);
}

void CCommandPaneUI::SelectTab(int tab) {
    if (tab < 0 || tab >= kCommandTabCount) return;
    // Hiding comes before showing so that selecting the current tab again leaves its controls
    // visible.
    ShowTab(m_currentTab, false);
    ShowTab(tab, true);
    m_currentTab = tab;
    m_dirty = true;
    Invalidate();
}

void CCommandPaneUI::RefreshControls() {
    IImageNode* node = m_node.load();
    IImageNode* keeper = m_keeper.load();
    // Set before the values are read, so a change reported during the reading clears the flag
    // again and the next tick picks it up. While the node or its keeper still needs an update the
    // flag stays false and each tick refreshes.
    m_upToDate = !node || (!node->NeedsUpdate() && !(keeper && keeper->NeedsUpdate()));
    // A group that cannot read its values (a damaged frame's histogram) does not keep the other
    // groups from refreshing nor the pane from repainting; the first failure goes on after.
    std::optional<CException> failure;
    for (SGroupEntry& entry : m_groups) {
        try {
            entry.group->RefreshControls();
        } catch (const CException& error) {
            if (!failure) failure = error;
        }
    }
    m_dirty = true;
    Invalidate();
    if (failure) throw *failure;
}

SRect CCommandPaneUI::GetTabRect(int tab) const {
    const SRect client = GetClientRect();
    // Tab 1 starts at 8 + 136 = 144 and ends at 272, which leaves 8 pixels before tab 2 at 280; a
    // click in that gap selects no tab.
    const int x = kTabLeft + kTabPitch * tab;
    return SRect(x, client.top, x + kTabWidth, client.top + kTabStripHeight);
}

void CCommandPaneUI::RedrawControl(const ICommandControl& control) {
    // When the pane is already dirty the next OnPaint redraws the whole bitmap, so only the
    // invalidation is needed.
    if (!m_dirty) RedrawPane();
    InvalidateRect(control.GetPaneRect());
}

int CCommandPaneUI::GetTemperatureUnit() const {
    return m_owner ? m_owner->GetDocument().GetTemperatureUnit() : m_localTemperatureUnit;
}

void CCommandPaneUI::ToggleTemperatureUnit() {
    const int unit = GetTemperatureUnit() == unitCelsius ? unitFahrenheit : unitCelsius;
    if (m_owner)
        m_owner->GetDocument().SetTemperatureUnit(unit);
    else
        m_localTemperatureUnit = unit;
}

void CCommandPaneUI::FocusMainWindow() {
    if (m_owner) m_owner->FocusMainWindow();
}

bool CCommandPaneUI::IsWorkspaceOpen() const {
    return m_owner && m_owner->IsWorkspaceOpen();
}

void CCommandPaneUI::RaiseNamedCommand(const CString& command, IImageNode* node) {
    if (m_owner) m_owner->OnNamedCommand(command, node);
}

void CCommandPaneUI::OnTimer(int timerId) {
    if (timerId != kTimerId) return;
    // A tick can arrive while a handler is still in progress, so the depth is checked here too.
    if (m_dispatchDepth == 0) FreeRetiredGroups();
    if (!m_upToDate) RefreshControls();
}

void CCommandPaneUI::OnSize(const SRect& client) {
    // An empty client area keeps the previous bitmap instead of asking for one without pixels.
    if (client.Width() <= 0 || client.Height() <= 0) return;
    m_offscreen.EnsureDeviceBitmap(client.Width(), client.Height());
    m_dirty = true;
}

// Left empty because OnPaint copies the full bitmap over the client area; erasing first would only
// flicker.
void CCommandPaneUI::OnEraseBackground(CDrawContext&) {}

void CCommandPaneUI::OnPaint(CDrawContext& dc) {
    if (!m_offscreen.IsValid()) return;
    if (m_dirty) RedrawPane();
    CDrawContext source(&m_offscreen);
    CopyBitmapRect(dc, 0, 0, m_offscreen.GetWidth(), m_offscreen.GetHeight(), source, 0, 0);
}

void CCommandPaneUI::DrawCaptionStrip(CDrawContext& dc, int left, int right, const CString& caption) {
    const SRect client(0, 0, m_offscreen.GetWidth(), m_offscreen.GetHeight());
    // The separator line takes the row just above the strip: in a bitmap 100 high the strip covers
    // rows 86 to 99 and the line is row 85.
    const int stripTop = client.bottom - kCaptionHeight;
    FillRectColor(dc, SRect(left, stripTop, right, client.bottom), kCaptionStrip);
    FillRectColor(dc, SRect(left, stripTop - 1, right, stripTop), kGroupLine);
    if (!caption.IsEmpty())
        DrawTextInRect(dc, caption, SRect(left + 4, stripTop, right, client.bottom), m_style->boldFont,
                       kWhite, textSingleLine | textEndEllipsis);
}

void CCommandPaneUI::RedrawPane() {
    if (!m_offscreen.IsValid()) return;
    // Cleared even when there is no style to draw with; SetStyle sets it again.
    m_dirty = false;
    if (!m_style) return;
    CDrawContext dc(&m_offscreen);
    const SRect c(0, 0, m_offscreen.GetWidth(), m_offscreen.GetHeight());
    FillRectColor(dc, SRect(c.left, c.top + kTabStripHeight, c.right, c.bottom), m_style->commandBackground);
    FillVerticalGradient(dc, SRect(c.left, c.top, c.right, c.top + kTabStripHeight), kTabStripTop,
                         kTabStripBottom);
    FillRectColor(dc, SRect(c.left, c.top + kTabStripHeight, c.right, c.top + kTabStripHeight + 1), kTabLine);

    for (int i = 0; i < kCommandTabCount; ++i) {
        const int x = kTabLeft + kTabPitch * i;
        const bool current = i == m_currentTab;
        if (current) {
            const SColor body = m_style->commandBackground;
            FillRectColor(dc, SRect(x + 2, c.top, x + 128, c.top + 1), kTabLine);
            FillRectColor(dc, SRect(x + 1, c.top + 1, x + 129, c.top + 2), body);
            FillRectColor(dc, SRect(x, c.top + 2, x + 130, c.top + 15), body);
            // This row lies on the tab line drawn above at row 15, so painting it in the body
            // colour joins the current tab to the area below.
            FillRectColor(dc, SRect(x - 1, c.top + 15, x + 131, c.top + 16), body);
        }
        DrawTextInRect(dc, kTabNames[i], SRect(x, c.top + 2, x + kTabWidth, c.top + kTabStripHeight),
                       m_style->boldFont, current ? kWhite : m_style->text,
                       textCenter | textSingleLine | textEndEllipsis);
    }

    // Starting at -1 lets the closing strip begin at 0 when the tab has no groups; after a group
    // ending at 328 it begins at 329.
    int rightmost = c.left - 1;
    for (const SGroupEntry& entry : m_groups) {
        if (entry.tab != m_currentTab) continue;
        ICommandGroup& group = *entry.group;
        const SRect& r = group.GetRect();
        FillRectColor(dc, SRect(r.right - 1, r.top, r.right, r.bottom), kGroupLine);
        DrawCaptionStrip(dc, r.left, r.right, group.GetCaption());
        group.PaintControls(dc);
        rightmost = std::max(rightmost, r.right);
    }
    DrawCaptionStrip(dc, rightmost + 1, c.right, CString());
}

void CCommandPaneUI::OnLButtonDown(int x, int y) {
    for (int i = 0; i < kCommandTabCount; ++i) {
        if (GetTabRect(i).Contains(x, y)) {
            SelectTab(i);
            return;
        }
    }
    for (const SGroupEntry& entry : m_groups) {
        if (entry.tab != m_currentTab || entry.group->GetControlCount() == 0) continue;
        if (ICommandControl* control = entry.group->HitTest(x, y)) {
            SDispatchScope scope(*this);
            SetCapture();
            // Set before the control is called, so that if the handler replaces the groups,
            // RetireGroups can clear it.
            m_captured = control;
            control->OnLButtonDown(x, y);
            // The handler may have changed m_groups, so the loop must not go on.
            return;
        }
    }
}

void CCommandPaneUI::OnMouseMove(int x, int y) {
    if (!m_captured) return;
    SDispatchScope scope(*this);
    m_captured->OnMouseMove(x, y);
}

void CCommandPaneUI::OnLButtonUp(int x, int y) {
    ICommandControl* control = m_captured;
    // The control is held in a local and the capture ended first, so the handler runs with no
    // captured control. The scope below keeps the control alive even if its command selects
    // another node.
    m_captured = nullptr;
    ReleaseCapture();
    if (!control) return;
    SDispatchScope scope(*this);
    control->OnLButtonUp(x, y);
}

void CCommandPaneUI::OnChildCommand(int id, int code, QWidget* source) {
    SDispatchScope scope(*this);
    // Control ids are never reused, so one control at most takes the command; the groups may
    // be replaced while it is handled, so the search ends there.
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].group->OnChildCommand(id, code, source)) return;
}

bool CCommandPaneUI::OnMouseWheel(int delta, int screenX, int screenY) {
    // The wheel position comes in screen coordinates, while groups are hit-tested in client
    // coordinates.
    const SPoint point = ScreenToClient(SPoint{screenX, screenY});
    for (const SGroupEntry& entry : m_groups) {
        if (entry.tab != m_currentTab) continue;
        if (ICommandControl* control = entry.group->HitTest(point.x, point.y)) {
            SDispatchScope scope(*this);
            return control->OnMouseWheel(delta);
        }
    }
    return false;
}

const CBrush* CCommandPaneUI::OnControlColor(QWidget*, SControlColors& colors) {
    // The returned brush is part of the style object, which therefore has to outlive its use by
    // the controls.
    if (!m_style) return nullptr;
    colors.text = m_style->highlightText;
    colors.background = m_style->commandBackground;
    return &m_style->commandBackgroundBrush;
}

void CCommandPaneUI::OnImageNodeViewChanged(IImageNode* node) {
    // The same node is set again on purpose: its boolean properties may now ask for different
    // groups. A view change of the keeper alone rebuilds nothing.
    if (node && node == m_node.load()) SetNode(node);
}

void CCommandPaneUI::OnImageNodeDeleted(IImageNode* node) {
    // A stack that leaves the tree takes the shown frame with it.
    if (node == m_node.load() || node == m_keeper.load()) SetNode(nullptr);
}

void CCommandPaneUI::OnImageNodeChanged(IImageNode* node) {
    // Only pointers are compared and an atomic is written; no group or control is touched, which
    // is what allows the call from a worker thread.
    if (node == m_node.load() || node == m_keeper.load()) m_upToDate = false;
}
