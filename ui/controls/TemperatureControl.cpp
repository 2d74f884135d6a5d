/*
 * Formats a temperature range held in Celsius as one value or as two joined by "to". RefreshValue
 * copies the range from the node, and Paint asks the pane for the unit at each drawing, so a
 * change of unit needs no new read. A press only asks the pane to toggle the unit and repaints.
 */
#include "ui/controls/TemperatureControl.h"

#include "base/Format.h"
#include "ui/controls/CommandControlHost.h"
#include "ui/framework/StyleDrawing.h"
#include "workspace/ImageNode.h"
#include "workspace/WorkspaceDoc.h"

namespace {

const char* const kDegreeSign = "\xC2\xB0"; // U+00B0 in the program's UTF-8 text

} // namespace

CString FormatTemperature(float t, int unit, bool withSuffix) {
    float shown = t;
    CString suffix;
    if (unit == unitFahrenheit) {
        shown = t * 9.0f / 5.0f + 32.0f;
        suffix = CString(" ") + kDegreeSign + "F";
    } else if (unit == unitKelvin) {
        shown = t + 273.15f;
        suffix = " K";
    } else {
        // Any other unit number is shown as Celsius.
        suffix = CString(" ") + kDegreeSign + "C";
    }
    // The sign follows the converted value: -10 Celsius reads "+14.0" in Fahrenheit.
    CString text = shown > 0.0f ? CString("+") : CString();
    text += FormatFixed(shown, 1);
    if (withSuffix) text += suffix;
    return text;
}

void CTemperatureControl::Bind(const CString& name, int) {
    m_property = name;
}

void CTemperatureControl::SetCaption(const CString& text) {
    m_caption = text;
}

void CTemperatureControl::SetLabelWidth(int units) {
    m_labelWidth = 4 * units;
}

void CTemperatureControl::RefreshValue() {
    if (m_property.IsEmpty()) return;
    IImageNode* node = GetNode();
    const SPropertyRange range = node ? node->GetPropertyRange(m_property) : SPropertyRange{};
    m_low = range.low;
    m_high = range.high;
}

CString CTemperatureControl::GetText(int unit) const {
    // The low end alone decides. Exact comparison works because -666 has an exact float form.
    if (m_low == kUnknownTemperature) return "-";
    // Only the second number carries the suffix, as in "-10.0 to +5.0 °C".
    if (m_low != m_high)
        return FormatTemperature(m_low, unit, false) + " to " + FormatTemperature(m_high, unit, true);
    return FormatTemperature(m_low, unit, true);
}

void CTemperatureControl::Paint(CDrawContext& dc, const SRect& r) {
    const SVisualStyle* style = GetStyle();
    if (!style) return;
    const ICommandControlHost* pane = GetPane();
    // Without a pane the text falls back to Celsius.
    const int unit = pane ? pane->GetTemperatureUnit() : int(unitCelsius);
    DrawValueField(dc, GetText(unit), SRect(r.left + m_labelWidth, r.top, r.right, r.bottom), *style);
    DrawControlLabel(dc, m_caption, SRect(r.left, r.top, r.left + m_labelWidth - 4, r.bottom), true, *style);
}

void CTemperatureControl::OnLButtonDown(int, int) {
    if (ICommandControlHost* pane = GetPane()) pane->ToggleTemperatureUnit();
    Repaint();
}
