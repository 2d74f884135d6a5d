#pragma once
// CChoiceControl: a labelled value field showing which of a few named choices an integer
// property holds. A press and release inside the field moves the property to the next choice,
// after the last back to the first; a value outside the choices shows "???".
// Threading: the user-interface thread only.
#include <vector>

#include "ui/controls/CommandControls.h"

class CChoiceControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;

    void Bind(const CString& name, int valueKind) override;
    void SetCaption(const CString& text) override;
    void SetLabelWidth(int units) override;
    // The names of the values 0, 1, 2, ...
    void SetChoices(const std::vector<CString>& choices);
    void Attach() override;
    void OnLButtonDown(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    const CString& GetProperty() const { return m_property; }
    int GetValue() const { return m_value; }
    const CString& GetText() const { return m_text; }
    const SRect& GetField() const { return m_field; } // pane coordinates

private:
    CString m_property;
    CString m_caption;
    std::vector<CString> m_choices;
    int m_labelWidth = 20; // pixels
    int m_value = 0;
    CString m_text;
    SRect m_field;
    bool m_pressed = false;
};
