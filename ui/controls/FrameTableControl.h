#pragma once
// CFrameTableControl: the frames of the group's stack as a table, one row per frame with its
// name, where it stands ("included", "left out", "no match", ...), its quality figures (stars,
// FWHM, roundness, background, noise) and its alignment (x, y, rotation). Re-read from the
// stack at every refresh, so the rows follow the analysis as it runs. A header row names the
// columns; rows that do not fit scroll with the mouse wheel or the bar at the right edge (drag
// the thumb, or press above or below it for a page). A click on a row selects that frame. The
// frame highlighted in the stack's picture has its row marked, and is scrolled into view when
// the table is made.
// Threading: the user-interface thread only.
#include <vector>

#include "app/FrameFigures.h"
#include "ui/controls/CommandControls.h"

struct SFrameTableColumn {
    const char* caption;
    int width; // pixels
};

class CFrameTableControl : public ICommandControl {
public:
    static constexpr int kHeaderHeight = 10;
    static constexpr int kRowHeight = 12;
    static constexpr int kScrollBarWidth = 8;
    static constexpr int kColumnCount = 10;
    static const SFrameTableColumn kColumns[kColumnCount];

    using ICommandControl::ICommandControl;

    // Width in pixels the columns and the scroll bar need.
    static int GetNeededWidth();

    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;
    void OnLButtonDown(int x, int y) override;
    void OnMouseMove(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    bool OnMouseWheel(int delta) override;

    int GetRowCount() const { return int(m_rows.size()); }
    const SFrameFigures& GetRow(int index) const { return m_rows[size_t(index)]; }
    // The text of a cell as it is drawn.
    CString GetCellText(int row, int column) const;
    int GetFirstRow() const { return m_firstRow; }
    int GetVisibleRowCount() const;
    // Scrolls so that `row` is the first one shown, held within the rows.
    void ScrollTo(int row);
    // The row at a pane point, or -1.
    int RowAt(int x, int y) const;

private:
    SRect GetBarRect() const;   // pane coordinates; empty while every row fits
    SRect GetThumbRect() const; // pane coordinates
    int MaxFirstRow() const;

    std::vector<SFrameFigures> m_rows;
    int m_firstRow = 0;
    bool m_placedHighlight = false; // the first rows read have scrolled to the highlighted one
    int m_pressedRow = -1;
    bool m_dragging = false;
    int m_dragStartY = 0;
    int m_dragStartRow = 0;
};
