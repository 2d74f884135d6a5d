/*
 * Takes a snapshot of one frame's figures at refresh and turns it into captions, texts and boxes
 * by field number when painting. RefreshValue fills the snapshot and the known flag; Paint then
 * asks GetFieldText and GetFieldRect for each field in turn, so text and layout can be changed
 * apart from each other. Nothing is read from the node while painting.
 */
#include "ui/controls/FrameFiguresControl.h"

#include <string>

#include "base/Format.h"
#include "ui/framework/StyleDrawing.h"

namespace {

const char* const kCaptions[CFrameFiguresControl::kFieldCount] = {
    "Status:", "Stars:", "FWHM:", "Roundness:", "Background:", "Noise:"};

} // namespace

void CFrameFiguresControl::RefreshValue() {
    IImageNode* node = GetNode();
    // The old figures are cleared first, so nothing of the previous reading survives when the node
    // is gone or the read fails.
    m_figures = SFrameFigures{};
    m_known = node && ReadFrameFigures(*node, m_figures);
}

CString CFrameFiguresControl::GetFieldCaption(int field) const {
    return field >= 0 && field < kFieldCount ? CString(kCaptions[field]) : CString();
}

CString CFrameFiguresControl::GetFieldText(int field) const {
    if (!m_known) return CString("-");
    const SFrameFigures& f = m_figures;
    if (field == 0) return DescribeFrameState(f);
    if (field == 1) return f.analysed ? CString(std::to_string(f.stars).c_str()) : CString("-");
    // The star count needs only the analysis, while the fields from here on need a measured frame
    // as well.
    if (!f.measured) return CString("-");
    switch (field) {
    case 2:
        return f.fwhm > 0.0f ? FormatFixed(f.fwhm, 2) + " px" : CString("-");
    case 3:
        return f.roundness > 0.0f ? FormatFixed(f.roundness, 2) : CString("-");
    case 4:
        return FormatFixed(f.background, 1);
    case 5:
        return FormatFixed(f.noise, 2);
    default:
        return CString();
    }
}

SRect CFrameFiguresControl::GetFieldRect(int field) const {
    const SRect r = GetPaneRect();
    if (field == 0) return SRect(r.left + kLabelWidth, r.top, r.right, r.top + kFieldHeight);
    // Two fields to a line after the status: stars and FWHM, roundness and background, noise.
    const int line = (field + 1) / 2, column = (field + 1) % 2;
    const int half = r.Width() / 2;
    // With a pane rectangle 300 wide, stars run from 64 to 144 and FWHM from 214 to 300: the left
    // box stops 6 pixels short of the second column.
    const int left = r.left + column * half + kLabelWidth;
    const int top = r.top + line * kLineHeight;
    return SRect(left, top, r.left + (column + 1) * half - (column == 0 ? 6 : 0), top + kFieldHeight);
}

void CFrameFiguresControl::Paint(CDrawContext& dc, const SRect&) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    for (int field = 0; field < kFieldCount; ++field) {
        const SRect box = GetFieldRect(field);
        DrawValueField(dc, GetFieldText(field), box, *style);
        DrawControlLabel(dc, GetFieldCaption(field),
                         SRect(box.left - kLabelWidth, box.top, box.left - 4, box.bottom), true, *style);
    }
}
