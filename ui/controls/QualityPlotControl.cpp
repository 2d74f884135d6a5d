/*
 * Plots FWHM and sky background over the frames of a stack, each series on its own vertical scale,
 * with a legend above and an optional rejection line below. RefreshValue copies the figures and
 * works out the scales from them; legend, points and painting then use that copy. HasValue decides
 * everywhere which frames count, so scales, legend and curves rest on the same values. The plot's
 * height depends on the rejection text, so every position goes through GetPlotRect.
 */
#include "ui/controls/QualityPlotControl.h"

#include <algorithm>
#include <cmath>

#include "base/Format.h"
#include "ui/framework/AntialiasedLine.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/TextDrawing.h"
#include "ui/framework/VisualStyle.h"
#include "workspace/ImageNode.h"

namespace {

const SColor kBorder(145, 145, 145);
const SColor kPlotBackground(52, 52, 52);
const SColor kGuide(84, 84, 84);
const SColor kHighlight(120, 120, 88);
const SColor kText(255, 255, 255);
constexpr int kSwatchWidth = 10;
constexpr int kInset = 4; // between the plot's frame and its first and last points

} // namespace

SPlotRange PlotRangeOf(const std::vector<float>& values) {
    if (values.empty()) return SPlotRange{};
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    // The margin is above zero even when all values are equal, which keeps GetPoint from dividing
    // by zero. Values from 3.0 to 5.0 get 0.2 and the range 2.8 to 5.2; a lone 3.0 gets 0.03.
    const float low = *lowest, high = *highest;
    // A tenth of the span above and below; at least a hundredth of the value's size.
    const float margin = std::max((high - low) * 0.1f, std::max(std::fabs(high), 1.0f) * 0.01f);
    return SPlotRange{low - margin, high + margin};
}

void CQualityPlotControl::RefreshValue() {
    IImageNode* node = GetNode();
    // The frames have to be replaced before the loop, since HasValue and ValueOf read them.
    m_frames = node ? ReadStackFrameFigures(*node) : std::vector<SFrameFigures>();
    for (int series = seriesFwhm; series <= seriesBackground; ++series) {
        std::vector<float> values;
        for (int i = 0; i < GetFrameCount(); ++i)
            if (HasValue(series, i)) values.push_back(ValueOf(series, i));
        m_ranges[series] = PlotRangeOf(values);
    }
    // Cleared on each refresh, so the line disappears and the plot takes its space when rejection
    // is off or the node is gone.
    m_rejected.Empty();
    m_share.Empty();
    if (node && node->GetPropertyInt("rejection") != 0) {
        m_share = node->GetPropertyString("rejectedDesc");
        m_rejected = CString("Rejected: ") + m_share;
    }
}

bool CQualityPlotControl::HasValue(int series, int index) const {
    const SFrameFigures& f = m_frames[size_t(index)];
    // Values that are not finite would spoil the minimum and maximum and have no place on the
    // plot. An FWHM of zero counts as no value, while a background of zero is plotted.
    return f.measured && std::isfinite(ValueOf(series, index)) && (series != seriesFwhm || f.fwhm > 0.0f);
}

float CQualityPlotControl::ValueOf(int series, int index) const {
    const SFrameFigures& f = m_frames[size_t(index)];
    return series == seriesFwhm ? f.fwhm : f.background;
}

SRect CQualityPlotControl::GetPlotRect() const {
    const SRect r = GetPaneRect();
    const int bottom = m_rejected.IsEmpty() ? r.bottom : r.bottom - kRejectedHeight;
    return SRect(r.left, r.top + 2 * kLegendLineHeight + 1, r.right, bottom);
}

float CQualityPlotControl::FrameX(int index) const {
    const SRect plot = GetPlotRect();
    const float left = float(plot.left + kInset), right = float(plot.right - kInset);
    const int count = GetFrameCount();
    // A single frame sits in the middle, which also avoids a division by zero. With 5 frames
    // between x 4 and 104, frame 1 is at 29.
    return count > 1 ? left + (right - left) * float(index) / float(count - 1) : (left + right) / 2.0f;
}

bool CQualityPlotControl::GetPoint(int series, int index, SPointF& point) const {
    if (series < seriesFwhm || series > seriesBackground || index < 0 || index >= GetFrameCount() ||
        !HasValue(series, index))
        return false;
    const SRect plot = GetPlotRect();
    const float top = float(plot.top + 2), bottom = float(plot.bottom - 3);
    point.x = FrameX(index);
    const SPlotRange& range = m_ranges[series];
    // The range's low end maps to the bottom and its high end to the top; y grows downwards, hence
    // the subtraction. In the range 2.8 to 5.2 a value of 4.0 gives t = 0.5, half way up.
    const float t = (ValueOf(series, index) - range.low) / (range.high - range.low);
    point.y = bottom - (bottom - top) * t;
    return true;
}

CString CQualityPlotControl::GetLegend(int series) const {
    std::vector<float> values;
    for (int i = 0; i < GetFrameCount(); ++i)
        if (HasValue(series, i)) values.push_back(ValueOf(series, i));
    const bool fwhm = series == seriesFwhm;
    CString text(fwhm ? "FWHM" : "Sky");
    if (values.empty()) return text;
    // Taken from the values themselves, because the stored range has its margin added.
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const int decimals = fwhm ? 2 : 0;
    text += " " + FormatFixed(*low, decimals);
    // The formatted texts are compared, not the numbers: 3.101 and 3.104 give "FWHM 3.10 px",
    // while 3.10 and 4.25 give "FWHM 3.10-4.25 px".
    if (!(FormatFixed(*low, decimals) == FormatFixed(*high, decimals)))
        text += "-" + FormatFixed(*high, decimals);
    if (fwhm) text += " px";
    return text;
}

void CQualityPlotControl::Paint(CDrawContext& dc, const SRect& r) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    // Legend: each line's colour and range, one under the other.
    const SColor colours[2] = {kFwhmColour, kBackgroundColour};
    for (int series = seriesFwhm; series <= seriesBackground; ++series) {
        const int top = r.top + series * kLegendLineHeight;
        const int middle = top + kLegendLineHeight / 2 - 1;
        FillRectColor(dc, SRect(r.left + 1, middle, r.left + 1 + kSwatchWidth, middle + 2), colours[series]);
        DrawTextInRect(dc, GetLegend(series),
                       SRect(r.left + kSwatchWidth + 4, top, r.right, top + kLegendLineHeight),
                       style->normalFont, colours[series], textSingleLine | textVCenter | textEndEllipsis);
    }

    const SRect plot = GetPlotRect();
    FillRectColor(dc, plot, kPlotBackground);
    FrameRectColor(dc, plot, kBorder, 1);
    const int count = GetFrameCount();
    // The antialiased lines are drawn straight into the bitmap, so without one the plot stays an
    // empty frame; legend and rejection line do not depend on it.
    if (count > 0 && dc.GetBitmap()) {
        CBitmap& bitmap = *dc.GetBitmap();
        // The frame highlighted in the stack's picture, and the frames that are not stacked.
        for (int i = 0; i < count; ++i) {
            const int x = int(FrameX(i));
            if (m_frames[size_t(i)].highlighted)
                FillRectColor(dc, SRect(x, plot.top + 1, x + 1, plot.bottom - 1), kHighlight);
            if (m_frames[size_t(i)].state != frameStateIncluded)
                FillRectColor(dc, SRect(x - 1, plot.bottom - 4, x + 2, plot.bottom - 1), kOutColour);
        }
        // The guide at half height comes before the curves so that they lie over it.
        FillRectColor(dc,
                      SRect(plot.left + 1, plot.top + (plot.Height() / 2), plot.right - 1,
                            plot.top + (plot.Height() / 2) + 1),
                      kGuide);
        // Runs backwards so that the FWHM curve is drawn last and stays on top where the two
        // cross.
        for (int series = seriesBackground; series >= seriesFwhm; --series) {
            const uint32_t pixel = colours[series].ToPixel();
            bool previous = false;
            SPointF last;
            for (int i = 0; i < count; ++i) {
                SPointF point;
                // A frame without a value gets no dot, and the line runs on from the last point
                // before it to the next one after it.
                if (!GetPoint(series, i, point)) continue;
                if (previous) DrawAntialiasedLine(bitmap, last, point, 1.5f, pixel);
                const int px = int(point.x), py = int(point.y);
                FillRectColor(dc, SRect(px - 1, py - 1, px + 2, py + 2), colours[series]);
                last = point;
                previous = true;
            }
        }
    }

    if (!m_rejected.IsEmpty()) {
        // Three colour channels may need the small font, and then the short label.
        const SRect line(r.left + 2, plot.bottom + 1, r.right, r.bottom);
        const CFont* font = &style->normalFont;
        CString text = m_rejected;
        // Each step is tried only if the text is still too wide: small font first, then the short
        // label, and finally the ellipsis cuts what does not fit.
        if (MeasureTextWidth(text, *font) >= line.Width() - 1) font = &style->smallFont;
        if (MeasureTextWidth(text, *font) >= line.Width() - 1) text = CString("Rej.: ") + m_share;
        DrawTextInRect(dc, text, line, *font, kText, textSingleLine | textVCenter | textEndEllipsis);
    }
}
