#pragma once
// CWorkspacePaneUI: the tall pane on the left that draws the workspace tree as one-line rows
// (one per visible node, indented 20 pixels per depth, an expander on containers, a check box
// on the frames of an aligning stack), selects nodes by mouse and keys, expands and collapses
// containers, scrolls by whole rows, toggles the frames' "stackShow" ("stackShowChannel" with
// Control) and opens the node context menu. The rows, their collapsed marks and the selection
// belong to the workspace document; every selection change goes through the owner's Select.
//
// A frame row of an aligning stack also shows, right-aligned before its check box, where the
// stack stands with the frame when it is not simply aligned ("pending", "no match", "no stars",
// "FWHM 4.8 > 4.0"). The stack changes those while it computes, without telling the pane, so a
// 250 ms timer re-reads what the visible frame rows show (the check box and the status) and
// repaints when any of it changed.
//
// Threading: the user-interface thread only; node names and properties are read through the
// nodes' own locking.
#include <QMenu>
#include <QScrollBar>
#include <string>

#include "ui/framework/Bitmap.h"
#include "ui/framework/ChildWindow.h"
#include "ui/framework/MemoryDC.h"
#include "ui/framework/VisualStyle.h"

class IPaneOwner;
class CWorkspaceDoc;
class IImageNode;

class CWorkspacePaneUI : public TChildWindow<CWorkspacePaneUI, CChildWindow> {
public:
    static constexpr int kScrollBarId = 100;
    static constexpr int kTimerId = 100;
    static constexpr int kTimerPeriod = 250; // milliseconds

    CWorkspacePaneUI() = default;
    ~CWorkspacePaneUI() override;

    // Stores the style, takes its pane background, builds the glyph strip and lays out again.
    void SetStyle(const SVisualStyle* style);
    void SetDocument(CWorkspaceDoc* document) { m_document = document; }
    void SetOwner(IPaneOwner* owner) { m_owner = owner; }
    // Row height, content height and the scroll bar for the client rectangle.
    void UpdateLayout(const SRect& client);
    // After a change of the tree or the selection: layout with the current size and repaint.
    void RebuildView();
    // The node context menu at a screen point, for the selection.
    virtual void OnContextMenu(int screenX, int screenY);

    void OnCreate(const SCreateInfo& info, void* userParameter) override;
    void OnDestroy() override;
    void OnKeyDown(int virtualKey) override;
    void OnLButtonDown(int x, int y) override;
    void OnRButtonDown(int x, int y) override;
    void OnRButtonUp(int x, int y) override;
    void OnPaint(CDrawContext& dc) override;
    void OnSize(const SRect& client) override;
    void OnTimer(int timerId) override;
    void OnVScroll(int code, int position) override;

    int GetRowHeight() const { return m_rowHeight; }
    int GetTextOffset() const { return m_textOffset; }
    int GetScrollPosition() const { return m_scrollPosition; }
    int GetContentHeight() const { return m_contentHeight; }
    const SRect& GetListArea() const { return m_listArea; }
    QScrollBar* GetScrollBar() const { return m_scrollBar; }
    QMenu* GetContextMenu() const { return m_contextMenu; }
    const CBitmap& GetGlyphStrip() const { return m_glyphStrip; }
    // The document row under a client point of the list area, -1 for none.
    int RowAt(int y) const;
    // The status a frame row shows beside its check box, empty for none: the stack's
    // "alignmentStatus" of the frame without its "not aligned: " or "left out: " lead, nothing
    // for an aligned frame or a node outside an aligning stack.
    static CString GetRowStatus(IImageNode* node);

private:
    void BuildGlyphStrip();
    int CountVisibleRows() const;
    void DestroyScrollBar();
    void CollapseRow(int row);
    void ExpandRow(int row);
    void SelectNode(IImageNode* node);
    int SelectedRow() const;
    // What the frame rows in view show that their stack keeps: check box states and statuses.
    std::string ReadShownFrameStates() const;

    const SVisualStyle* m_style = nullptr;
    CWorkspaceDoc* m_document = nullptr;
    IPaneOwner* m_owner = nullptr;
    SRect m_clientRect;
    SRect m_listArea;
    int m_rowHeight = 16;
    int m_textOffset = 0;
    QMenu* m_contextMenu = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    int m_scrollPosition = 0;
    int m_contentHeight = 20;
    CBitmap m_glyphStrip;
    CMemoryDC m_glyphContext;
    std::string m_shownFrameStates; // as the timer last read them
};
