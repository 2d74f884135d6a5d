/*
 * Shows an integer property as the name at that index in the choice list and steps it on a click.
 * The label width and the choices have to be set before Attach and RefreshValue use them; a click
 * writes the new value to the node, then reads it back for display.
 */
#include "ui/controls/ChoiceControl.h"

#include "ui/framework/StyleDrawing.h"
#include "workspace/ImageNode.h"

void CChoiceControl::Bind(const CString& name, int) {
    m_property = name;
}

void CChoiceControl::SetCaption(const CString& text) {
    m_caption = text;
}

void CChoiceControl::SetLabelWidth(int units) {
    // Units of 4 pixels: 5 units give 20, the same as the default.
    m_labelWidth = 4 * units;
}

void CChoiceControl::SetChoices(const std::vector<CString>& choices) {
    m_choices = choices;
}

void CChoiceControl::Attach() {
    const SRect r = GetPaneRect();
    m_field = SRect(r.left + m_labelWidth, r.top, r.right, r.bottom);
}

void CChoiceControl::RefreshValue() {
    IImageNode* node = GetNode();
    m_value = node && !m_property.IsEmpty() ? node->GetPropertyInt(m_property) : 0;
    // With three choices, 0 to 2 give a name, while -1 or 3 gives the question marks.
    m_text = m_value >= 0 && size_t(m_value) < m_choices.size() ? m_choices[size_t(m_value)] : CString("???");
}

void CChoiceControl::Paint(CDrawContext& dc, const SRect& r) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    DrawValueField(dc, m_text, SRect(r.left + m_labelWidth, r.top, r.right, r.bottom), *style);
    DrawControlLabel(dc, m_caption, SRect(r.left, r.top, r.left + m_labelWidth - 4, r.bottom), true, *style);
}

void CChoiceControl::OnLButtonDown(int x, int y) {
    if (!IsEnabled() || !m_field.Contains(x, y)) return;
    FocusMainWindow();
    m_pressed = true;
}

void CChoiceControl::OnLButtonUp(int x, int y) {
    if (!m_pressed) return;
    // Cleared before the checks, so a release outside the field also ends the press.
    m_pressed = false;
    if (!m_field.Contains(x, y) || m_choices.empty()) return;
    IImageNode* node = GetNode();
    if (!node || m_property.IsEmpty()) return;
    // With three choices 0 goes to 1 and 2 wraps to 0; a value outside the list, such as -1 or 7,
    // also restarts at 0.
    const int next = m_value >= 0 && size_t(m_value + 1) < m_choices.size() ? m_value + 1 : 0;
    node->SetPropertyInt(m_property, next);
    RefreshValue();
    Repaint();
}
