#pragma once
// CSliderControl: a labelled slider over a float property: a skin track with a knob that can
// be dragged, minus and plus buttons that step by 0.1, and a value field ("%.1f"). Dragged
// values snap to a thousandth of the range and stay within it; a drag released where it
// started writes nothing. A disabled slider shows only its label and value.
// Threading: the user-interface thread only.
#include <optional>

#include "ui/controls/CommandControls.h"

class CSliderControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;

    void Bind(const CString& name, int valueKind) override;
    void SetCaption(const CString& text) override;
    void SetLabelWidth(int units) override;
    void SetRange(float minimum, float maximum) override;
    void Attach() override;
    void OnLButtonDown(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void OnMouseMove(int x, int y) override;
    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    // The value at track position p (pane x), none for an empty track or range.
    std::optional<float> SliderValueAt(int p) const;

    const CString& GetProperty() const { return m_property; }
    float GetValue() const { return m_value; }
    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }
    int GetKnobX() const { return m_knobX; }
    const CString& GetValueText() const { return m_valueText; }
    const SRect& GetTrack() const { return m_track; } // pane coordinates
    const SRect& GetMinusButton() const { return m_minusButton; }
    const SRect& GetPlusButton() const { return m_plusButton; }
    const SRect& GetValueBox() const { return m_valueBox; }
    bool IsDragging() const { return m_dragging; }

private:
    // The drag position for pointer x, held on the track.
    int DragPosition(int x) const;
    void WriteValue(float value);

    CString m_caption;
    int m_labelWidth = 20; // pixels
    CString m_property;
    float m_value = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 1.0f;
    int m_knobX = 0;
    SRect m_label;
    SRect m_track;
    SRect m_minusButton;
    SRect m_valueBox;
    SRect m_plusButton;
    CString m_valueText;
    bool m_dragging = false;
    int m_dragStartX = 0;
    int m_dragStartY = 0;
    int m_dragKnobX = 0;
    CString m_dragText;
    bool m_minusPressed = false;
    bool m_plusPressed = false;
};

// Draws the skin's slider track across `track` with the knob centred near knobX.
void DrawSliderTrack(CDrawContext& target, const SRect& track, int knobX, const SVisualStyle& style);
