/*
 * Keeps a copy of the stack's frame figures and draws a scrolling window of it, from m_firstRow
 * down. RefreshValue replaces the copy and brings the scroll position back into range; ScrollTo
 * does the same for the mouse and the wheel. Painting and hit testing share the same header, row
 * and bar measures, so a change to one has to be made in the other. A press either pages, starts a
 * thumb drag or remembers a row, and the release on that same row raises the selection command.
 */
#include "ui/controls/FrameTableControl.h"

#include <algorithm>
#include <string>

#include "base/Format.h"
#include "ui/controls/CommandControlHost.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/TextDrawing.h"
#include "ui/framework/VisualStyle.h"

namespace {

const SColor kBorder(145, 145, 145);
const SColor kHeader(80, 80, 80);
const SColor kRowEven(60, 60, 60);
const SColor kRowOdd(74, 74, 74);
const SColor kRowHighlighted(92, 92, 70);
const SColor kText(255, 255, 255);
const SColor kDimText(170, 170, 170);
const SColor kLeftOutText(255, 196, 96);
const SColor kFailedText(255, 128, 112);
const SColor kBarTrack(56, 56, 56);
const SColor kBarThumb(145, 145, 145);
constexpr int kCellPadding = 2;
constexpr int kWheelStep = 40; // one row per 40 of delta: three rows a notch

// Columns after the name and status hold numbers, right-aligned.
constexpr int kFirstNumberColumn = 2;

// The colour of a row's status word.
SColor StateColour(int32_t state) {
    switch (state) {
    case frameStateIncluded:
        return kText;
    case frameStateLeftOut:
        return kLeftOutText;
    case frameStateNoMatch:
    case frameStateNoStars:
        return kFailedText;
    default:
        return kDimText;
    }
}

} // namespace

// Wide enough for the header and for the usual values in the normal font: five-digit stars
// and sky levels, offsets and rotations to a tenth.
const SFrameTableColumn CFrameTableControl::kColumns[kColumnCount] = {
    {"Frame", 74}, {"Status", 50}, {"Stars", 30}, {"FWHM", 34}, {"Round", 34},
    {"Sky", 34},   {"Noise", 30},  {"x", 38},     {"y", 38},    {"Rot.", 36},
};

int CFrameTableControl::GetNeededWidth() {
    // The 2 is the frame, one pixel on each side. The columns add up to 398, so the table asks for
    // 408 pixels.
    int width = 2 + kScrollBarWidth;
    for (const SFrameTableColumn& column : kColumns)
        width += column.width;
    return width;
}

void CFrameTableControl::RefreshValue() {
    IImageNode* node = GetNode();
    m_rows = node ? ReadStackFrameFigures(*node) : std::vector<SFrameFigures>();
    // The groups are made again when a frame is highlighted in the stack's picture: the new
    // table starts with that frame's row in view.
    if (!m_placedHighlight && !m_rows.empty()) {
        // Set only once rows have arrived, so an empty first read does not use up the one
        // automatic scroll. Later refreshes leave the user's scroll position alone.
        m_placedHighlight = true;
        for (int row = 0; row < GetRowCount(); ++row)
            if (m_rows[size_t(row)].highlighted && row >= GetVisibleRowCount())
                m_firstRow = row - GetVisibleRowCount() / 2;
    }
    // Fewer rows than before, or a highlight near the end, can leave the first row too far down.
    // With 10 rows visible, a highlighted row 25 asks for first row 20, which is cut to 17 if
    // there are only 27 rows.
    m_firstRow = std::clamp(m_firstRow, 0, MaxFirstRow());
    if (m_pressedRow >= GetRowCount()) m_pressedRow = -1;
}

CString CFrameTableControl::GetCellText(int row, int column) const {
    const SFrameFigures& f = m_rows[size_t(row)];
    // The last three columns depend on the alignment alone, not on the measurement, so a row can
    // show offsets beside dashes or the reverse.
    const bool aligned = f.aligned;
    switch (column) {
    case 0:
        return f.name;
    case 1:
        return FrameStateWord(f);
    case 2:
        return f.analysed ? CString(std::to_string(f.stars).c_str()) : CString("-");
    case 3:
        return f.measured && f.fwhm > 0.0f ? FormatFixed(f.fwhm, 2) : CString("-");
    case 4:
        return f.measured && f.roundness > 0.0f ? FormatFixed(f.roundness, 2) : CString("-");
    case 5:
        return f.measured ? FormatFixed(f.background, 0) : CString("-");
    case 6:
        return f.measured ? FormatFixed(f.noise, 1) : CString("-");
    case 7:
        return aligned ? FormatFixed(f.offsetX, 1) : CString("-");
    case 8:
        return aligned ? FormatFixed(f.offsetY, 1) : CString("-");
    case 9:
        return aligned ? FormatFixed(f.rotation, 1) : CString("-");
    default:
        return CString();
    }
}

int CFrameTableControl::GetVisibleRowCount() const {
    // Only whole rows count: a table 120 high has 108 pixels left after frame and header, which is
    // 9 rows; at 125 it is still 9.
    return std::max(0, (m_rect.Height() - 2 - kHeaderHeight) / kRowHeight);
}

int CFrameTableControl::MaxFirstRow() const {
    return std::max(0, GetRowCount() - GetVisibleRowCount());
}

void CFrameTableControl::ScrollTo(int row) {
    const int first = std::clamp(row, 0, MaxFirstRow());
    if (first == m_firstRow) return;
    m_firstRow = first;
    Repaint();
}

SRect CFrameTableControl::GetBarRect() const {
    // The empty rectangle is the sign for "no bar" that the thumb, hit testing, painting and
    // dragging all test by its height.
    if (MaxFirstRow() == 0) return SRect();
    const SRect r = GetPaneRect();
    return SRect(r.right - 1 - kScrollBarWidth, r.top + 1 + kHeaderHeight, r.right - 1, r.bottom - 1);
}

SRect CFrameTableControl::GetThumbRect() const {
    const SRect bar = GetBarRect();
    if (bar.Height() <= 0) return SRect();
    const int rows = GetRowCount(), visible = GetVisibleRowCount();
    // A bar exists only when there are more rows than fit, so the divisor is at least 1. For a bar
    // of 108 pixels with 9 of 36 rows visible the thumb is 27 high; at first row 9 of at most 27
    // it starts 81 * 9 / 27 = 27 pixels down.
    const int height = std::max(6, bar.Height() * visible / rows);
    const int top = bar.top + (bar.Height() - height) * m_firstRow / std::max(1, MaxFirstRow());
    return SRect(bar.left + 1, top, bar.right - 1, top + height);
}

int CFrameTableControl::RowAt(int x, int y) const {
    const SRect r = GetPaneRect();
    const SRect bar = GetBarRect();
    if (!r.Contains(x, y) || (bar.Height() > 0 && x >= bar.left)) return -1;
    const int offset = y - (r.top + 1 + kHeaderHeight);
    // Integer division rounds towards zero, so without this test a point just above the rows would
    // count as the first row.
    if (offset < 0) return -1;
    const int row = m_firstRow + offset / kRowHeight;
    // The first condition rules out the strip below the last whole row, where nothing is drawn;
    // the second rules out the space under a short list.
    return offset / kRowHeight < GetVisibleRowCount() && row < GetRowCount() ? row : -1;
}

void CFrameTableControl::Paint(CDrawContext& dc, const SRect& r) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    FillRectColor(dc, r, kRowEven);
    FrameRectColor(dc, r, kBorder, 1);

    // Header.
    int x = r.left + 1;
    const int headerTop = r.top + 1;
    FillRectColor(dc, SRect(r.left + 1, headerTop, r.right - 1, headerTop + kHeaderHeight), kHeader);
    for (int c = 0; c < kColumnCount; ++c) {
        const SRect cell(x + kCellPadding, headerTop, x + kColumns[c].width - kCellPadding,
                         headerTop + kHeaderHeight);
        DrawTextInRect(dc, kColumns[c].caption, cell, style->smallBoldFont, kText,
                       textSingleLine | textVCenter | textEndEllipsis |
                           (c >= kFirstNumberColumn ? textRight : textLeft));
        x += kColumns[c].width;
    }

    // Rows.
    const int visible = GetVisibleRowCount();
    for (int i = 0; i < visible && m_firstRow + i < GetRowCount(); ++i) {
        const int row = m_firstRow + i;
        const SFrameFigures& f = m_rows[size_t(row)];
        const int top = headerTop + kHeaderHeight + kRowHeight * i;
        // The stripe follows the row's number in the table, not its place on screen, so a frame
        // keeps its shade while scrolling.
        const SColor background = f.highlighted ? kRowHighlighted : (row % 2 ? kRowOdd : kRowEven);
        FillRectColor(dc, SRect(r.left + 1, top, r.right - 1, top + kRowHeight), background);
        const SColor text = f.state == frameStateIncluded ? kText : kDimText;
        x = r.left + 1;
        for (int c = 0; c < kColumnCount; ++c) {
            const SRect cell(x + kCellPadding, top, x + kColumns[c].width - kCellPadding, top + kRowHeight);
            DrawTextInRect(dc, GetCellText(row, c), cell, style->normalFont,
                           c == 1 ? StateColour(f.state) : text,
                           textSingleLine | textVCenter | textEndEllipsis |
                               (c >= kFirstNumberColumn ? textRight : textLeft));
            x += kColumns[c].width;
        }
    }

    // Drawn last, because the row backgrounds reach to the right edge and would cover it.
    const SRect bar = GetBarRect();
    if (bar.Height() > 0) {
        FillRectColor(dc, bar, kBarTrack);
        FillRectColor(dc, GetThumbRect(), kBarThumb);
    }
}

void CFrameTableControl::OnLButtonDown(int x, int y) {
    FocusMainWindow();
    const SRect bar = GetBarRect();
    if (bar.Height() > 0 && bar.Contains(x, y)) {
        const SRect thumb = GetThumbRect();
        if (y < thumb.top) {
            ScrollTo(m_firstRow - GetVisibleRowCount());
        } else if (y >= thumb.bottom) {
            ScrollTo(m_firstRow + GetVisibleRowCount());
        } else {
            // The drag keeps its starting point and starting row, and each move is worked out from
            // these, so rounding does not add up and the thumb finds its place again after running
            // past an end.
            m_dragging = true;
            m_dragStartY = y;
            m_dragStartRow = m_firstRow;
        }
        return;
    }
    // Only remembered here; the frame is selected on release, and -1 means the press hit no row.
    m_pressedRow = RowAt(x, y);
}

void CFrameTableControl::OnMouseMove(int, int y) {
    if (!m_dragging) return;
    const SRect bar = GetBarRect();
    const int travel = bar.Height() - GetThumbRect().Height();
    // Also true when a refresh during the drag leaves every row visible, since the bar is then
    // empty.
    if (travel <= 0) return;
    // The thumb follows the pointer; rows move in whole steps.
    const int moved = (y - m_dragStartY) * MaxFirstRow();
    // Half the travel is added away from zero to round to the nearest row in both directions. With
    // 81 pixels of travel and a last first row of 27, moving 5 down gives (135 + 40) / 81 = 2
    // rows.
    ScrollTo(m_dragStartRow + (moved >= 0 ? moved + travel / 2 : moved - travel / 2) / travel);
}

void CFrameTableControl::OnLButtonUp(int x, int y) {
    m_dragging = false;
    const int pressed = m_pressedRow;
    // Cleared before any return, so a press never outlives its release. After a press on the bar
    // it is -1 and nothing is selected.
    m_pressedRow = -1;
    if (pressed < 0 || RowAt(x, y) != pressed) return;
    // The row's frame, found again by its id: the table may be older than the stack's children.
    IImageNode* stack = GetNode();
    ICommandControlHost* pane = GetPane();
    if (!stack || !pane) return;
    const NodeId id = m_rows[size_t(pressed)].id;
    for (int i = 0; i < stack->GetChildCount(); ++i) {
        IImageNode* child = stack->GetChild(i);
        if (child && child->GetId() == id) {
            // The command is the last thing done: no member is read after it.
            pane->RaiseNamedCommand("selectNode", child);
            return;
        }
    }
}

bool CFrameTableControl::OnMouseWheel(int delta) {
    // False tells the caller that the wheel was not used; at either end of a scrolling table the
    // answer is still true.
    if (MaxFirstRow() == 0) return false;
    // Turning the wheel away from the user shows earlier rows.
    const int step = delta / kWheelStep;
    ScrollTo(m_firstRow - (step != 0 ? step : (delta > 0 ? 1 : -1)));
    return true;
}
