#pragma once
// CEditControl: a read-only value field with a right-aligned label before it, showing a float
// property ("%.2f"), a string property, or "???" for any other binding.
// Threading: the user-interface thread only.
#include "ui/controls/CommandControls.h"

class CEditControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;

    void Bind(const CString& name, int valueKind) override;
    void SetCaption(const CString& text) override;
    void SetLabelWidth(int units) override;
    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    const CString& GetText() const { return m_text; }
    const CString& GetCaption() const { return m_caption; }
    const CString& GetProperty() const { return m_property; }
    int GetValueKind() const { return m_valueKind; }
    int GetLabelWidth() const { return m_labelWidth; }

private:
    CString m_text;
    CString m_caption;
    int m_labelWidth = 20; // pixels
    int m_valueKind = valueNone;
    CString m_property;
};
