#pragma once
// CWorkspacePaneUI: the tall pane on the left that draws the workspace tree as one-line rows
// (one per visible node, indented 20 pixels per depth, an expander on containers, a check box
// on the frames of an aligning stack), selects nodes by mouse and keys, expands and collapses
// containers, scrolls by whole rows, toggles the frames' "stackShow" ("stackShowChannel" with
// Control) and opens the node context menu. The rows, their collapsed marks and the selection
// belong to the workspace document; every selection change goes through the owner's Select.
//
// Threading: the user-interface thread only; node names and properties are read through the
// nodes' own locking.
#include <QMenu>
#include <QScrollBar>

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

    CWorkspacePaneUI() = default;
    ~CWorkspacePaneUI() override;

    // The text of a node's row: its name, and " (unreadable)" for a frame its stack could not
    // read (the image pane says why).
    static CString RowLabel(IImageNode& node);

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

private:
    void BuildGlyphStrip();
    int CountVisibleRows() const;
    void DestroyScrollBar();
    void CollapseRow(int row);
    void ExpandRow(int row);
    void SelectNode(IImageNode* node);
    int SelectedRow() const;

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
};
