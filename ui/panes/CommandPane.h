#pragma once
// CCommandPaneUI: the strip along the top right of the main window. For the selected node it
// shows the command groups that the node's boolean properties ask for, spread over the tabs
// "Home", "Brighten" and "Info", drawn into one off-screen bitmap. Each control reads and
// writes one named property of the node; the buttons raise the main window's named commands.
// While the node has work for the update engine, a 250 ms timer re-reads every value.
//
// Groups replaced while one of their controls is handling an event (a button whose command
// selects another node) are hidden at once and freed when that event has been handled.
//
// A node inside a stack shows values its stack keeps for it (alignment, quality figures): the
// pane follows that stack's changes and work as well as the node's own.
//
// Threading: the user-interface thread, except OnImageNodeChanged, which may arrive on a
// worker and only clears the up-to-date flag (an atomic).
#include <atomic>
#include <memory>
#include <vector>

#include "ui/controls/CommandControlHost.h"
#include "ui/controls/CommandGroups.h"
#include "ui/framework/Bitmap.h"
#include "ui/framework/ChildWindow.h"
#include "ui/framework/VisualStyle.h"
#include "ui/panes/CommandGroupsKinds.h"
#include "workspace/ImageNode.h"

class IPaneOwner;

class CCommandPaneUI : public TChildWindow<CCommandPaneUI, CChildWindow>,
                       public IImageNodeEventClient,
                       public ICommandControlHost {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kTimerPeriod = 250; // milliseconds
    static constexpr int kTabStripHeight = 15;
    static constexpr int kGroupTop = 18;
    static constexpr int kCaptionHeight = 14;
    static constexpr int kFirstControlId = 100;

    struct SGroupEntry {
        std::unique_ptr<ICommandGroup> group;
        int tab = tabHome;
    };

    CCommandPaneUI() = default;
    ~CCommandPaneUI() override;

    void SetStyle(const SVisualStyle* style);
    const SVisualStyle* GetStyle() const { return m_style; }
    void SetOwner(IPaneOwner* owner) { m_owner = owner; }
    IPaneOwner* GetOwner() const { return m_owner; }
    // Rebuilds the groups for the node (null: the New group while a workspace is open).
    void SetNode(IImageNode* node);
    IImageNode* GetNode() const { return m_node.load(); }
    void SelectTab(int tab);
    int GetCurrentTab() const { return m_currentTab; }
    // Every control re-reads its value; the pane repaints.
    void RefreshControls();
    bool IsUpToDate() const { return m_upToDate; }

    int GetGroupCount() const { return int(m_groups.size()); }
    ICommandGroup* GetGroup(int index) const { return m_groups[size_t(index)].group.get(); }
    int GetGroupTab(int index) const { return m_groups[size_t(index)].tab; }
    // The first group of the tab with that caption, or null.
    ICommandGroup* FindGroup(const CString& caption, int tab) const;
    const CBitmap& GetOffscreenBitmap() const { return m_offscreen; }
    bool IsDirty() const { return m_dirty; }
    ICommandControl* GetCapturedControl() const { return m_captured; }
    // Rectangle of tab i in the client area.
    SRect GetTabRect(int tab) const;

    // For the controls: the next native control id; redraw one control at once; the
    // workspace's temperature unit and its switch; the focus back to the main window.
    CChildWindow& GetHostWindow() override { return *this; }
    int TakeControlId() override { return m_nextControlId++; }
    void RedrawControl(const ICommandControl& control) override;
    int GetTemperatureUnit() const override;
    void ToggleTemperatureUnit() override;
    void FocusMainWindow() override;
    bool IsWorkspaceOpen() const override;
    // Hands a group's named command to the owner.
    void RaiseNamedCommand(const CString& command, IImageNode* node) override;

    // Renders the whole pane into the off-screen bitmap.
    void RedrawPane();

    void OnCreate(const SCreateInfo& info, void* userParameter) override;
    void OnDestroy() override;
    void OnTimer(int timerId) override;
    void OnSize(const SRect& client) override;
    void OnPaint(CDrawContext& dc) override;
    void OnEraseBackground(CDrawContext& dc) override;
    void OnLButtonDown(int x, int y) override;
    void OnMouseMove(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void OnChildCommand(int id, int code, QWidget* source) override;
    // Offered to the control under the pointer on the current tab.
    bool OnMouseWheel(int delta, int screenX, int screenY) override;
    const CBrush* OnControlColor(QWidget* control, SControlColors& colors) override;

    void OnImageNodeViewChanged(IImageNode* node) override;
    void OnImageNodeDeleted(IImageNode* node) override;
    void OnImageNodeChanged(IImageNode* node) override;

private:
    friend struct SDispatchScope;

    void RetireGroups();
    void LetGoOfNode();
    void FreeRetiredGroups();
    void AddGroup(const CString& groupId, int tab, IImageNode* node, int runningX[kCommandTabCount]);
    void ShowTab(int tab, bool visible);
    void DrawCaptionStrip(CDrawContext& dc, int left, int right, const CString& caption);

    std::atomic<IImageNode*> m_node{nullptr}; // read by OnImageNodeChanged on any thread
    // The stack that keeps values for the node (its aligning parent), or null.
    std::atomic<IImageNode*> m_keeper{nullptr};
    std::vector<SGroupEntry> m_groups;
    std::atomic<bool> m_upToDate{true};
    ICommandControl* m_captured = nullptr;
    int m_currentTab = tabHome;
    const SVisualStyle* m_style = nullptr;
    IPaneOwner* m_owner = nullptr;
    CBitmap m_offscreen;
    bool m_dirty = true;
    int m_nextControlId = kFirstControlId;
    std::vector<SGroupEntry> m_retired;
    int m_dispatchDepth = 0;
    int m_localTemperatureUnit = 1; // without an owner
};
