/*
 * Shows a node's float property as a knob on a track and writes the user's changes back. Attach
 * lays out the parts and RefreshValue derives the knob position and text from the property, so the
 * label width must be set before the first and the range before the second. A press starts a drag
 * or arms a button, and moves change only the drag copies. The release writes through WriteValue,
 * which refreshes from the node.
 */
#include "ui/controls/SliderControl.h"

#include <algorithm>
#include <cmath>

#include "base/Format.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/StyleDrawing.h"
#include "workspace/ImageNode.h"

namespace {

const SColor kStepButton(128, 128, 128);
constexpr float kStep = 0.1f;
// Pixels to each side of the knob position in which a press takes hold of the knob.
constexpr int kKnobReach = 5;

} // namespace

void DrawSliderTrack(CDrawContext& target, const SRect& track, int knobX, const SVisualStyle& style) {
    CMemoryDC skin(const_cast<CBitmap&>(style.skin));
    const int y = track.top + (track.Height() - 5) / 2;
    auto piece = [&](int sx, int sy, int w, int h, int x, int top) {
        AlphaBlendBitmap(target, SRect(x, top, x + w, top + h), skin, SRect(sx, sy, sx + w, sy + h), 255,
                         true);
    };
    piece(80, 110, 4, 5, track.left, y);
    // h is the width still to cover up to the right edge. A track 100 wide takes the left cap,
    // middle pieces of 40, 40 and 12, then the right cap of 4.
    int h = track.Width() - 4;
    while (h > 4) {
        const int g = std::min(40, h - 4);
        piece(84, 110, g, 5, track.right - h, y);
        h -= g;
    }
    if (h > 0) piece(124, 110, 4, 5, track.right - h, y);
    // Drawn last so that the knob lies over the track.
    piece(80, 94, 13, 16, knobX - 4, track.top + track.Height() / 2 - 7);
}

void CSliderControl::Bind(const CString& name, int) {
    m_property = name;
}

void CSliderControl::SetCaption(const CString& text) {
    m_caption = text;
}

void CSliderControl::SetLabelWidth(int units) {
    m_labelWidth = 4 * units;
}

void CSliderControl::SetRange(float minimum, float maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
}

// A pane from 0 to 200 with a label width of 20 gives the label 0..16, track 24..144, minus button
// 152..160, value box 160..192 and plus button 192..200.
void CSliderControl::Attach() {
    const SRect r = GetPaneRect();
    m_label = SRect(r.left, r.top, r.left + m_labelWidth - 4, r.bottom);
    m_track = SRect(r.left + m_labelWidth + 4, r.top, r.right - 56, r.bottom);
    m_minusButton = SRect(r.right - 48, r.top, r.right - 40, r.bottom);
    m_valueBox = SRect(r.right - 40, r.top, r.right - 8, r.bottom);
    m_plusButton = SRect(r.right - 8, r.top, r.right, r.bottom);
    m_knobX = m_track.left;
}

void CSliderControl::RefreshValue() {
    if (m_property.IsEmpty()) {
        m_value = 0.0f;
        return;
    }
    IImageNode* node = GetNode();
    m_value = node ? node->GetPropertyFloat(m_property) : 0.0f;
    // The knob travels the track width less 2, matching the limit in DragPosition. On a track from
    // 24 to 154 with range 0..1, c is 128 and the value 0.5 puts the knob at 88. A value outside
    // the range parks the knob at the left, while the text still shows it.
    const int c = m_track.right - m_track.left - 2;
    const float span = m_maximum - m_minimum;
    if (c > 0 && span > 0.0f && m_minimum <= m_value && m_value <= m_maximum)
        m_knobX = m_track.left + int((m_value - m_minimum) / (span / float(c)));
    else
        m_knobX = m_track.left;
    m_valueText = FormatFixed(m_value, 1);
}

std::optional<float> CSliderControl::SliderValueAt(int p) const {
    const int c = m_track.right - m_track.left - 2;
    const float span = m_maximum - m_minimum;
    if (c <= 0 || !(span > 0.0f)) return std::nullopt;
    // The track's first pixel is the minimum itself; the pixel-centre sampling below would
    // otherwise never reach it.
    if (p <= m_track.left) return m_minimum;
    // Values snap down to multiples of step. With c = 128 and range 0..1, pixel 64 samples 64.5 /
    // 128 = 0.5039 and gives 0.503. The last pixel samples just above 1, and the clamp makes it
    // the maximum.
    const float step = span / 1000.0f;
    const float v =
        step * std::floor((m_minimum + (span / float(c)) * (float(p - m_track.left) + 0.5f)) / step);
    return std::clamp(v, m_minimum, m_maximum);
}

int CSliderControl::DragPosition(int x) const {
    // Keeps the pointer's offset from the knob, so the knob does not jump when grabbed: pressed at
    // 90 with the knob at 88, a pointer at 100 gives 98.
    const int p = x + m_knobX - m_dragStartX;
    return std::max(m_track.left, std::min(p, m_track.right - 2));
}

void CSliderControl::WriteValue(float value) {
    if (IImageNode* node = GetNode(); node && !m_property.IsEmpty())
        node->SetPropertyFloat(m_property, value);
    // Reading back shows what the node now holds, which need not be the value passed in.
    RefreshValue();
}

void CSliderControl::Paint(CDrawContext& dc, const SRect&) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    if (!m_enabled) {
        DrawValueField(dc, m_valueText, m_valueBox, *style);
        DrawControlLabel(dc, m_caption, m_label, true, *style);
        return;
    }
    DrawValueField(dc, m_dragging ? m_dragText : m_valueText, m_valueBox, *style);
    DrawControlLabel(dc, m_caption, m_label, true, *style);
    DrawSliderTrack(dc, m_track, m_dragging ? m_dragKnobX : m_knobX, *style);
    FillRectColor(dc, m_minusButton, kStepButton);
    FillRectColor(dc, m_plusButton, kStepButton);
}

// A press on the track away from the knob does nothing.
void CSliderControl::OnLButtonDown(int x, int y) {
    if (!m_enabled) return;
    if (SRect(m_knobX - kKnobReach, m_track.top, m_knobX + kKnobReach, m_track.bottom).Contains(x, y)) {
        FocusMainWindow();
        m_dragging = true;
        m_dragStartX = x;
        m_dragStartY = y;
        m_dragKnobX = m_knobX;
        m_dragText = m_valueText;
    } else if (m_minusButton.Contains(x, y)) {
        m_minusPressed = true;
    } else if (m_plusButton.Contains(x, y)) {
        m_plusPressed = true;
    }
}

void CSliderControl::OnMouseMove(int x, int) {
    if (!m_dragging) return;
    const int p = DragPosition(x);
    if (const std::optional<float> v = SliderValueAt(p)) {
        m_dragKnobX = p;
        m_dragText = FormatFixed(*v, 1);
        Repaint();
    }
}

void CSliderControl::OnLButtonUp(int x, int y) {
    if (m_dragging) {
        m_dragging = false;
        // Without this test a plain click on the knob would snap the value to its pixel, for
        // example 0.5 to 0.503.
        if (x != m_dragStartX)
            if (const std::optional<float> v = SliderValueAt(DragPosition(x))) WriteValue(*v);
        Repaint();
    } else if (m_minusPressed) {
        m_minusPressed = false;
        // Releasing outside the button cancels the step.
        if (m_minusButton.Contains(x, y)) {
            IImageNode* node = GetNode();
            // Steps from the node's present value rather than the copy in m_value, which may be
            // older.
            const float value = node ? node->GetPropertyFloat(m_property) : 0.0f;
            WriteValue(std::max(m_minimum, value - kStep));
            Repaint();
        }
    } else if (m_plusPressed) {
        m_plusPressed = false;
        if (m_plusButton.Contains(x, y)) {
            IImageNode* node = GetNode();
            const float value = node ? node->GetPropertyFloat(m_property) : 0.0f;
            WriteValue(std::min(m_maximum, value + kStep));
            Repaint();
        }
    }
}
