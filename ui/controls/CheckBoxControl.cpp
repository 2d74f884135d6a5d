/*
 * Draws a check box and tracks the mouse over it, while the node's property stays the real state
 * and m_checked is only a copy for painting. A press arms the control, moves switch the pressed
 * look on and off, and the release decides whether the property is toggled.
 */
#include "ui/controls/CheckBoxControl.h"

#include "ui/framework/StyleDrawing.h"
#include "workspace/ImageNode.h"

void CCheckBoxControl::Bind(const CString& name, int) {
    m_property = name;
}

void CCheckBoxControl::SetCaption(const CString& text) {
    m_caption = text;
}

void CCheckBoxControl::Attach() {
    const SRect r = GetPaneRect();
    m_box = SRect(r.left, r.top, r.left + 16, r.bottom);
    // The label starts 4 pixels after the 16-pixel box: with r.left at 100, the box spans 100 to
    // 116 and the label begins at 120.
    m_label = SRect(r.left + 20, r.top, r.right, r.bottom);
}

void CCheckBoxControl::RefreshValue() {
    IImageNode* node = GetNode();
    // Without a node or a bound property the box shows as clear.
    m_checked = !m_property.IsEmpty() && node && node->GetPropertyBool(m_property);
}

void CCheckBoxControl::Paint(CDrawContext& dc, const SRect&) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    int glyph = m_checked ? glyphCheckSet : glyphCheckClear;
    if (m_pressedInside) glyph = m_checked ? glyphCheckSetPressed : glyphCheckClearPressed;
    DrawSkinGlyph(dc, m_box.left, m_box.top, glyph, *style);
    DrawControlLabel(dc, m_caption, m_label, false, *style);
}

void CCheckBoxControl::OnLButtonDown(int x, int y) {
    if (!m_box.Contains(x, y)) return;
    FocusMainWindow();
    m_pressed = m_pressedInside = true;
    Repaint();
}

void CCheckBoxControl::OnMouseMove(int x, int y) {
    if (!m_pressed) return;
    const bool inside = m_box.Contains(x, y);
    // Redraws only when the pointer crosses the edge of the box, not on every move.
    if (inside == m_pressedInside) return;
    m_pressedInside = inside;
    Repaint();
}

void CCheckBoxControl::OnLButtonUp(int x, int y) {
    if (!m_pressed) return;
    m_pressed = m_pressedInside = false;
    if (m_box.Contains(x, y)) {
        if (IImageNode* node = GetNode(); node && !m_property.IsEmpty()) node->TogglePropertyBool(m_property);
        // Read back from the node instead of flipping the copy, so the box shows what the node
        // really holds.
        RefreshValue();
    }
    Repaint();
}
