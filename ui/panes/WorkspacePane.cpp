/*
 * Draws the visible rows of the workspace document as a scrolling tree and turns mouse, key and
 * scroll input into changes of the selection, the collapsed rows and the stack flags. UpdateLayout
 * derives the row height, list area and scroll position; OnPaint, RowAt and ReadShownFrameStates
 * place rows from these three, so their arithmetic must stay in step. Rows are not laid out or
 * painted until SetStyle has supplied a style. A timer catches the changes that a stack makes by
 * itself.
 */
#include "ui/panes/WorkspacePane.h"

#include <QGuiApplication>
#include <algorithm>

#include "app/CommandIds.h"
#include "base/Text.h"
#include "ui/controls/ScrollBar.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/KeyCodes.h"
#include "ui/framework/TextDrawing.h"
#include "ui/framework/UserDialogs.h"
#include "ui/panes/Menus.h"
#include "ui/panes/PaneOwner.h"
#include "workspace/WorkspaceDoc.h"

namespace {

constexpr int kGlyphSize = 16;
constexpr int kIndent = 20;
// The four x offsets pick cells 0, 1, 6 and 7 of the glyph strip, whose cells are 16 pixels wide.
constexpr int kExpanderX = 0;
constexpr int kCollapsedX = 16;
constexpr int kCheckClearX = 96;
constexpr int kCheckSetX = 112;
constexpr int kPageRows = 10;
const SColor kRowLine(195, 195, 195);
const SColor kStatusPending(80, 80, 80);
const SColor kStatusLeftOut(150, 0, 0);
constexpr int kStatusGap = 4; // pixels between the status, the name and the check box

// Rounds a non-negative pixel offset up to a whole number of rows.
int RoundUpToRows(int offset, int rowHeight) {
    // With 18-pixel rows, 36 stays 36 and 37 gives 18 * ((37 + 17) / 18) = 54. The row height must
    // not be 0.
    return rowHeight * ((std::max(offset, 0) + rowHeight - 1) / rowHeight);
}

bool IsControlDown() {
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

bool IsInAligningStack(IImageNode* node) {
    // The root has no parent and so does not count as a frame.
    IImageNode* parent = node->GetParent();
    return parent && parent->GetPropertyBool("isAligningNode");
}

} // namespace

CWorkspacePaneUI::~CWorkspacePaneUI() = default;

void CWorkspacePaneUI::OnCreate(const SCreateInfo&, void*) {
    m_contextMenu = CreateNodeContextMenu(GetWindow());
    SetTimer(kTimerId, kTimerPeriod);
}

void CWorkspacePaneUI::OnDestroy() {
    KillTimer(kTimerId);
    m_contextMenu = nullptr; // a child of the window, deleted with it
    m_scrollBar = nullptr;
}

void CWorkspacePaneUI::SetStyle(const SVisualStyle* style) {
    // Only the pointer is kept, so the style must outlive its use here. A null style stops row
    // layout and painting.
    m_style = style;
    if (m_style) {
        SetBackgroundColor(m_style->paneBackground);
        BuildGlyphStrip();
    }
    UpdateLayout(GetClientRect());
}

void CWorkspacePaneUI::BuildGlyphStrip() {
    // The strip holds the skin's glyph row twice, blended on the pane colour above and on the
    // selection colour below. Blending once here lets OnPaint make plain copies and choose the
    // half with a y offset of 0 or 16.
    m_glyphStrip.EnsureDeviceBitmap(8 * kGlyphSize, 2 * kGlyphSize);
    m_glyphContext.SelectBitmap(&m_glyphStrip);
    CMemoryDC skin(const_cast<CBitmap&>(m_style->skin));
    const SRect glyphRow(0, 94, 8 * kGlyphSize, 94 + kGlyphSize);
    const SRect upper(0, 0, 8 * kGlyphSize, kGlyphSize);
    const SRect lower = upper.Offset(0, kGlyphSize);
    FillRectColor(m_glyphContext, upper, m_style->paneBackground);
    AlphaBlendBitmap(m_glyphContext, upper, skin, glyphRow, 255, true);
    FillRectColor(m_glyphContext, lower, m_style->selection);
    AlphaBlendBitmap(m_glyphContext, lower, skin, glyphRow, 255, true);
}

int CWorkspacePaneUI::CountVisibleRows() const {
    // The loop takes row 0 for granted, so an empty document has to be turned away first. A
    // negative index ends the walk.
    if (!m_document || m_document->IsEmpty()) return 0;
    int count = 0;
    for (int row = 0; row >= 0; row = m_document->NextVisibleRow(row))
        ++count;
    return count;
}

void CWorkspacePaneUI::DestroyScrollBar() {
    delete m_scrollBar;
    m_scrollBar = nullptr;
}

void CWorkspacePaneUI::UpdateLayout(const SRect& client) {
    m_clientRect = client;
    // Each layout starts from the full width; the bar's width comes off at the end, once a bar is
    // known to be needed.
    m_listArea = client;
    if (!m_style) return;
    const int lineHeight = m_style->normalFont.GetLineHeight();
    // A 15-pixel font gives 17-pixel rows with the text 1 pixel down; a 12-pixel font gives 16,
    // the glyph size, with the text 2 pixels down.
    m_rowHeight = std::max(lineHeight + 2, kGlyphSize);
    m_textOffset = (m_rowHeight - lineHeight) / 2;
    m_contentHeight = 20 + CountVisibleRows() * m_rowHeight;

    const int areaHeight = m_listArea.Height();
    if (areaHeight >= m_contentHeight) {
        DestroyScrollBar();
        m_scrollPosition = 0;
        return;
    }
    const int barWidth = GetVerticalScrollBarWidth();
    const SRect barRect(m_listArea.right - barWidth, m_listArea.top, m_listArea.right, m_listArea.bottom);
    if (!m_scrollBar)
        m_scrollBar = CreateVerticalScrollBar(*this, barRect, kScrollBarId);
    else
        m_scrollBar->setGeometry(barRect.left, barRect.top, barRect.Width(), barRect.Height());
    // The content may have shrunk, so the old position is limited again. Ten rows of 18 make a
    // content height of 200; in an area of 100 the limit is 100, rounded up to 108, which keeps
    // the top row whole.
    m_scrollPosition = RoundUpToRows(std::min(m_scrollPosition, m_contentHeight - areaHeight), m_rowHeight);
    SetScrollBarInfo(m_scrollBar, 0, m_contentHeight, areaHeight, m_scrollPosition);
    m_listArea.right -= barWidth;
}

void CWorkspacePaneUI::RebuildView() {
    UpdateLayout(GetClientRect());
    Invalidate();
}

void CWorkspacePaneUI::OnSize(const SRect& client) {
    UpdateLayout(client);
}

void CWorkspacePaneUI::OnVScroll(int code, int position) {
    if (!m_scrollBar || m_rowHeight == 0) return;
    int target = m_scrollPosition;
    switch (code) {
    case scrollLineUp:
        target = m_scrollPosition - m_rowHeight;
        break;
    case scrollLineDown:
        target = m_scrollPosition + m_rowHeight;
        break;
    case scrollPageUp:
        target = m_scrollPosition - kPageRows * m_rowHeight;
        break;
    case scrollPageDown:
        target = m_scrollPosition + kPageRows * m_rowHeight;
        break;
    case scrollThumbPosition:
        target = position;
        break;
    default:
        break;
    }
    const int highest = std::max(m_contentHeight - m_listArea.Height(), 0);
    // A thumb dropped at 20 with 18-pixel rows lands on 36. Codes not handled above keep the
    // current position and leave at the next test.
    target = RoundUpToRows(std::clamp(target, 0, highest), m_rowHeight);
    if (target == m_scrollPosition) return;
    const int old = m_scrollPosition;
    // Stored before ScrollClient, because OnPaint reads it when the uncovered strip is drawn.
    // Scrolling down gives a negative shift, which moves the rows up.
    m_scrollPosition = target;
    ScrollClient(old - target, m_listArea);
    SetScrollBarPosition(m_scrollBar, target);
}

int CWorkspacePaneUI::RowAt(int y) const {
    if (!m_document || m_document->IsEmpty() || m_rowHeight <= 0) return -1;
    // This reverses the placement in OnPaint: with 18-pixel rows, a scroll position of 36 and a
    // point 20 below the area's top, 56 / 18 = 3, the fourth visible row.
    const int offset = m_scrollPosition + y - m_listArea.top;
    if (offset < 0) return -1;
    int n = offset / m_rowHeight;
    int row = 0;
    // Document indexes also count hidden rows, so the visible ones have to be walked. A point
    // below the last row ends with a negative result.
    while (row >= 0 && n-- > 0)
        row = m_document->NextVisibleRow(row);
    return row;
}

CString CWorkspacePaneUI::GetRowStatus(IImageNode* node) {
    if (!node || !IsInAligningStack(node)) return CString();
    const CString status = node->GetParent()->GetChildPropertyString(node, "alignmentStatus");
    if (status.IsEmpty() || status.EqualsNoCase("aligned")) return CString();
    // The row is narrow: the reason alone ("no match", "FWHM 4.8 > 4.0").
    const int colon = status.Find(':');
    // In "not aligned: no match" the colon is at 11, so the text from 12 on, trimmed, is "no
    // match". A status without a colon, such as "pending", is shown whole.
    return colon < 0 ? status : Trim(status.Mid(colon + 1));
}

std::string CWorkspacePaneUI::ReadShownFrameStates() const {
    std::string states;
    if (!m_document || m_document->IsEmpty() || m_rowHeight <= 0) return states;
    int r = 0;
    // r counts visible rows and gives the position; row is the document index, which jumps over
    // the contents of collapsed rows.
    for (int row = 0; row >= 0; row = m_document->NextVisibleRow(row), ++r) {
        const int top = m_listArea.top - m_scrollPosition + r * m_rowHeight;
        if (top + m_rowHeight <= m_listArea.top) continue;
        if (top >= m_listArea.bottom) break;
        IImageNode* node = m_document->GetRow(row).node;
        if (!IsInAligningStack(node)) continue;
        // A frame adds one line such as "3+pending". The row number makes scrolling or expanding
        // count as a change too.
        states += std::to_string(row);
        states += node->GetPropertyBool("stackShow") ? '+' : '-';
        states += GetRowStatus(node).Std();
        states += '\n';
    }
    return states;
}

void CWorkspacePaneUI::OnTimer(int timerId) {
    if (timerId != kTimerId || !m_style) return;
    std::string states = ReadShownFrameStates();
    // Without this test the pane would repaint four times a second.
    if (states == m_shownFrameStates) return;
    m_shownFrameStates = std::move(states);
    Invalidate();
}

int CWorkspacePaneUI::SelectedRow() const {
    if (!m_document || !m_document->GetSelection()) return -1;
    return m_document->FindRow(m_document->GetSelection());
}

void CWorkspacePaneUI::SelectNode(IImageNode* node) {
    // With an owner, both the document's selection and the repaint are left to Select. A null node
    // clears the selection.
    if (m_owner) {
        m_owner->Select(node);
    } else if (m_document && m_document->GetSelection() != node) {
        m_document->SetSelection(node);
        Invalidate();
    }
}

void CWorkspacePaneUI::CollapseRow(int row) {
    if (!m_document || row < 0 || row >= m_document->GetRowCount()) return;
    const SWorkspaceRow& entry = m_document->GetRow(row);
    if (entry.collapsed || entry.node->GetChildCount() <= 0) return;
    // Collapse can hand back a node that has to become the selection. It is selected before
    // RebuildView, so the repaint shows the new rows and the new selection together.
    if (IImageNode* select = m_document->Collapse(row)) SelectNode(select);
    RebuildView();
}

void CWorkspacePaneUI::ExpandRow(int row) {
    if (!m_document || row < 0 || row >= m_document->GetRowCount()) return;
    const SWorkspaceRow& entry = m_document->GetRow(row);
    if (!entry.collapsed || entry.node->GetChildCount() <= 0) return;
    m_document->Expand(row);
    RebuildView();
}

void CWorkspacePaneUI::OnLButtonDown(int x, int y) {
    if (!m_listArea.Contains(x, y)) return;
    SetFocus();
    if (!m_document) return;
    const int row = RowAt(y);
    if (row < 0) {
        SelectNode(nullptr);
        return;
    }
    const SWorkspaceRow& entry = m_document->GetRow(row);
    IImageNode* node = entry.node;
    const int indent = m_listArea.left + kIndent * entry.depth;
    // These are the pixels where OnPaint puts the expander: at depth 2 in a list starting at 0, x
    // from 44 to 59. A click here does not select the row.
    if (x >= indent + 4 && x < indent + 20 && node->GetChildCount() > 0) {
        if (entry.collapsed)
            ExpandRow(row);
        else
            CollapseRow(row);
        return;
    }
    // The check box is the last 16 pixels of the list area, which already excludes the scroll bar.
    // Toggling it leaves the selection as it was.
    if (x >= m_listArea.right - kGlyphSize && x < m_listArea.right && IsInAligningStack(node)) {
        node->TogglePropertyBool(IsControlDown() ? "stackShowChannel" : "stackShow");
        Invalidate();
        return;
    }
    SelectNode(node);
}

void CWorkspacePaneUI::OnRButtonDown(int x, int y) {
    if (!m_listArea.Contains(x, y) || !m_document) return;
    const int row = RowAt(y);
    SelectNode(row >= 0 ? m_document->GetRow(row).node : nullptr);
}

void CWorkspacePaneUI::OnRButtonUp(int x, int y) {
    // The menu serves the selection made when the button went down, not the row under the pointer
    // at its release.
    const SPoint screen = ClientToScreen(SPoint{x, y});
    OnContextMenu(screen.x, screen.y);
}

void CWorkspacePaneUI::OnContextMenu(int screenX, int screenY) {
    if (!m_contextMenu) return;
    // Read once before the popup runs, so that the item states and the chosen command refer to the
    // same node even if the selection changes meanwhile.
    IImageNode* node = m_document ? m_document->GetSelection() : nullptr;
    if (m_owner)
        m_owner->UpdateImageMenu(m_contextMenu, node);
    else
        UpdateImageMenu(m_contextMenu, false, node);
    const int command = TrackPopupMenu(m_contextMenu, screenX, screenY);
    if (m_owner) m_owner->DispatchNodeCommand(command, node);
}

void CWorkspacePaneUI::OnKeyDown(int virtualKey) {
    if (!m_document) return;
    IImageNode* selection = m_document->GetSelection();
    const int row = SelectedRow();
    // From here on the selection has a row in the document, which the cases below rely on.
    if (!selection || row < 0) return;
    switch (virtualKey) {
    case keyUp: {
        const int previous = m_document->PrevVisibleRow(row);
        if (previous >= 0) SelectNode(m_document->GetRow(previous).node);
        break;
    }
    case keyDown: {
        const int next = m_document->NextVisibleRow(row);
        if (next >= 0) SelectNode(m_document->GetRow(next).node);
        break;
    }
    case keyDelete:
        if (m_owner) m_owner->DispatchNodeCommand(cmdDeleteImage, selection);
        break;
    case keyAdd:
        ExpandRow(row);
        break;
    case keySubtract:
        CollapseRow(row);
        break;
    case keyF1 + 4: // F5
        if (m_owner) m_owner->DispatchNodeCommand(cmdRefresh, selection);
        break;
    default:
        break;
    }
}

void CWorkspacePaneUI::OnPaint(CDrawContext& dc) {
    if (!m_style || !m_document || m_document->IsEmpty()) return;
    const SRect& area = m_listArea;
    IImageNode* selection = m_document->GetSelection();
    int r = 0;
    for (int row = 0; row >= 0; row = m_document->NextVisibleRow(row), ++r) {
        const int top = area.top - m_scrollPosition + r * m_rowHeight;
        const int bottom = top + m_rowHeight;
        // Rows wholly above the area are skipped but still counted in r; the first row wholly
        // below it ends the loop.
        if (bottom <= area.top) continue;
        if (top >= area.bottom) break;
        const SWorkspaceRow& entry = m_document->GetRow(row);
        IImageNode* node = entry.node;
        const bool selected = node == selection;
        const int glyphRow = selected ? kGlyphSize : 0;
        const int indent = area.left + kIndent * entry.depth;
        if (selected)
            FillRectColor(dc, SRect(area.left, top, area.right, bottom).Intersect(area), m_style->selection);
        if (node->GetChildCount() > 0)
            CopyBitmapRect(dc, indent + 4, top, kGlyphSize, kGlyphSize, m_glyphContext,
                           entry.collapsed ? kCollapsedX : kExpanderX, glyphRow);
        // The name gives way to what stands on its right. With the area ending at 200, the check
        // box starts at 184 and the status ends at 180; a 50-pixel status starts at 128, so the
        // name stops at 124.
        int nameRight = area.right;
        if (IsInAligningStack(node)) {
            CopyBitmapRect(dc, area.right - kGlyphSize, top, kGlyphSize, kGlyphSize, m_glyphContext,
                           node->GetPropertyBool("stackShow") ? kCheckSetX : kCheckClearX, glyphRow);
            nameRight = area.right - kGlyphSize - kStatusGap;
            const CString status = GetRowStatus(node);
            if (!status.IsEmpty()) {
                const CFont& font = m_style->smallFont;
                const int statusLeft = nameRight - MeasureTextWidth(status, font) - 2;
                const int textTop = top + (m_rowHeight - font.GetLineHeight()) / 2;
                DrawTextInRect(dc, status, SRect(statusLeft, std::max(textTop, area.top), nameRight, bottom),
                               font, status.EqualsNoCase("pending") ? kStatusPending : kStatusLeftOut,
                               textSingleLine | textEndEllipsis);
                nameRight = statusLeft - kStatusGap;
            }
        }
        DrawTextInRect(dc, node->GetName(),
                       SRect(indent + 20, std::max(top, area.top) + m_textOffset, nameRight, bottom),
                       m_style->normalFont, m_style->text, textSingleLine | textEndEllipsis);
        // Drawn last, because the selection fill, and in 16-pixel rows the glyphs, reach down to
        // this line and would cover it.
        FillRectColor(dc, SRect(area.left, bottom - 1, area.right, bottom).Intersect(area), kRowLine);
    }
}
