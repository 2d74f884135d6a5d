#pragma once
// CCheckBoxControl: a skin check box with a label after it, bound to a boolean property. A
// press inside the box and a release inside it toggles the property; a release elsewhere
// changes nothing.
// Threading: the user-interface thread only.
#include "ui/controls/CommandControls.h"

class CCheckBoxControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;

    bool GetChecked() override { return m_checked; }
    void Bind(const CString& name, int valueKind) override;
    void SetCaption(const CString& text) override;
    void Attach() override;
    void OnLButtonDown(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void OnMouseMove(int x, int y) override;
    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    const CString& GetProperty() const { return m_property; }
    const SRect& GetBox() const { return m_box; } // pane coordinates
    bool IsPressed() const { return m_pressed; }
    bool IsPressedInside() const { return m_pressedInside; }

private:
    CString m_caption;
    bool m_checked = false;
    CString m_property;
    SRect m_box;
    SRect m_label;
    bool m_pressed = false;
    bool m_pressedInside = false;
};
