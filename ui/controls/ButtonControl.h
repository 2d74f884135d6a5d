#pragma once
// CButtonControl: a native push button of the command pane with a caption, an optional icon
// of the style's icon lists above it, and a command name that a click hands to its group's
// OnGroupCommand (after the keyboard focus goes back to the main window).
// Threading: the user-interface thread only.
#include <QPointer>

#include "ui/controls/CommandControls.h"
#include "ui/controls/PushButton.h"

class CButtonControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;
    // Destroys the native button (once its events are delivered).
    ~CButtonControl() override;

    void Bind(const CString& name, int valueKind) override;
    void SetIcon(int iconList) override;
    void SetCaption(const CString& text) override;
    bool OnChildCommand(int id, int code, QWidget* window) override;
    void Attach() override;
    void Show(bool visible) override;

    CPushButton* GetButton() const { return m_button.data(); }
    int GetControlId() const { return m_controlId; }
    const CString& GetCommand() const { return m_command; }
    const CString& GetCaption() const { return m_caption; }
    int GetIcon() const { return m_iconList; }

private:
    QPointer<CPushButton> m_button;
    CString m_caption;
    int m_controlId = 0;
    CString m_command;
    int m_iconList = 0; // 0: no icon
};
