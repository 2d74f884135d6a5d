/*
 * Runs a native push button on behalf of a command group. Caption, icon and command are stored
 * first; Attach then takes a control id from the pane and creates the widget, and clicks come back
 * through OnChildCommand, matched by that id.
 */
#include "ui/controls/ButtonControl.h"

#include "ui/controls/CommandControlHost.h"
#include "ui/controls/CommandGroups.h"
#include "ui/framework/ChildWindow.h"
#include "ui/framework/QtText.h"
#include "ui/framework/VisualStyle.h"

CButtonControl::~CButtonControl() {
    if (CPushButton* button = m_button.data()) {
        // The button may be the sender of the click being handled: it goes once that is over.
        button->hide();
        button->deleteLater();
    }
}

void CButtonControl::Bind(const CString& name, int) {
    m_command = name;
}

// Only stored here: Attach reads it once, so the icon has to be set before that.
void CButtonControl::SetIcon(int iconList) {
    m_iconList = iconList;
}

void CButtonControl::SetCaption(const CString& text) {
    m_caption = text;
    if (m_button) m_button->setText(ToQString(text));
}

void CButtonControl::Attach() {
    ICommandControlHost* pane = GetPane();
    // A second call keeps the existing button and takes no further control id.
    if (!pane || m_button) return;
    const SVisualStyle* style = GetStyle();
    m_controlId = pane->TakeControlId();
    m_button = CreateChildButton(pane->GetHostWindow(), GetPaneRect(), m_caption, m_controlId,
                                 style ? &style->smallBoldFont : nullptr);
    if (m_button && style && m_iconList >= 1 && m_iconList <= 7)
        m_button->SetImageList(&style->GetIconList(m_iconList), 0);
}

bool CButtonControl::OnChildCommand(int id, int code, QWidget*) {
    // Id 0 means Attach has not taken an id yet; such a control claims nothing.
    if (id != m_controlId || m_controlId == 0) return false;
    if (code == buttonClicked) {
        // Handling the command may replace this control's group: nothing of it is used after.
        ICommandGroup* group = m_group;
        // A copy, because the member goes away with the control if the group is replaced.
        const CString command = m_command;
        FocusMainWindow();
        group->OnGroupCommand(command);
    }
    // Other notifications of this button are claimed too, which ends the group's search.
    return true;
}

void CButtonControl::Show(bool visible) {
    if (m_button) m_button->setVisible(visible);
}
