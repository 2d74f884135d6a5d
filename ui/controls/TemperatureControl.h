#pragma once
// CTemperatureControl: a value field showing a temperature range property in the workspace's
// temperature unit ("-" while no temperature is known); a press anywhere on it switches the
// unit between Celsius and Fahrenheit for every temperature shown.
// Threading: the user-interface thread only.
#include "ui/controls/CommandControls.h"

// The value of an unknown temperature.
constexpr float kUnknownTemperature = -666.0f;

// t in the unit (1 Celsius, 2 Fahrenheit, 3 Kelvin; Celsius values are given), "%.1f" with "+"
// before values above 0 and, when asked, the unit's suffix (" °C", " °F", " K").
CString FormatTemperature(float t, int unit, bool withSuffix);

class CTemperatureControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;

    void Bind(const CString& name, int valueKind) override;
    void SetCaption(const CString& text) override;
    void SetLabelWidth(int units) override;
    void OnLButtonDown(int x, int y) override;
    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    // The text the field shows in the unit.
    CString GetText(int unit) const;
    float GetLow() const { return m_low; }
    float GetHigh() const { return m_high; }

private:
    float m_low = kUnknownTemperature;
    float m_high = kUnknownTemperature;
    CString m_caption;
    int m_labelWidth = 20; // pixels
    CString m_property;
};
