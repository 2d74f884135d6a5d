/*
 * Caches the bound property as text in RefreshValue and only draws that text in Paint, so a change
 * in the node shows after the next refresh; Bind has to come before that refresh, since it picks
 * the getter.
 */
#include "ui/controls/EditControl.h"

#include "base/Format.h"
#include "ui/framework/StyleDrawing.h"
#include "workspace/ImageNode.h"

void CEditControl::Bind(const CString& name, int valueKind) {
    m_property = name;
    m_valueKind = valueKind;
}

void CEditControl::SetCaption(const CString& text) {
    m_caption = text;
}

void CEditControl::SetLabelWidth(int units) {
    // Units become pixels at four to one: 10 units give a 40-pixel label.
    m_labelWidth = 4 * units;
}

void CEditControl::RefreshValue() {
    IImageNode* node = GetNode();
    switch (m_valueKind) {
    case valueFloat:
        // Without a node a float binding shows 0.00, a string binding an empty field.
        m_text = FormatFixed(node ? node->GetPropertyFloat(m_property) : 0.0f, 2);
        break;
    case valueString:
        m_text = node ? node->GetPropertyString(m_property) : CString();
        break;
    default:
        m_text = "???";
        break;
    }
}

void CEditControl::Paint(CDrawContext& dc, const SRect& r) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    DrawValueField(dc, m_text, SRect(r.left + m_labelWidth, r.top, r.right, r.bottom), *style);
    DrawControlLabel(dc, m_caption, SRect(r.left, r.top, r.left + m_labelWidth - 4, r.bottom), true, *style);
}
