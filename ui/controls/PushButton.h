#pragma once
// CPushButton: a native push button of a pane, optionally showing one icon of an image list
// above its caption with margins of 3 pixels. Clicks reach the owner's OnChildCommand(id,
// buttonClicked, button). User-interface thread only.
#include <QPushButton>

#include "base/CString.h"
#include "ui/framework/ChildWindow.h"
#include "ui/framework/Font.h"
#include "ui/framework/ImageList.h"

class CPushButton : public QPushButton {
public:
    CPushButton(QWidget* parent, int controlId);

    int GetControlId() const { return m_controlId; }
    // The icon shown above the caption (null removes it); the list must outlive the button.
    void SetImageList(const CImageList* list, int index = 0);
    const CImageList* GetImageList() const { return m_list; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_controlId;
    const CImageList* m_list = nullptr;
    int m_index = 0;
};

// A visible push button child of the owner's window at rect, with the caption, control id and
// font (null keeps the default font).
CPushButton* CreateChildButton(CChildWindow& owner, const SRect& rect, const CString& caption, int controlId,
                               const CFont* font);
