/*
 * Draws a push button with an image-list icon over its caption, and leaves painting to Qt when no
 * icon is set. CreateChildButton builds such a button in an owner's window and routes its clicks
 * to the owner.
 */
#include "ui/controls/PushButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "base/Exception.h"
#include "ui/framework/QtText.h"

namespace {

constexpr int kIconMargin = 3;

} // namespace

CPushButton::CPushButton(QWidget* parent, int controlId) : QPushButton(parent), m_controlId(controlId) {
    setProperty("controlId", controlId);
}

void CPushButton::SetImageList(const CImageList* list, int index) {
    // A list or index that cannot be used counts as no icon, so paintEvent can fetch the image
    // without checking the index again.
    m_list = list && list->IsValid() && index >= 0 && index < list->GetCount() ? list : nullptr;
    m_index = index;
    update();
}

void CPushButton::paintEvent(QPaintEvent* event) {
    if (!m_list) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are taken out so that the style draws just the button's body; both are drawn
    // by hand below.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    QRect inner = rect().adjusted(kIconMargin, kIconMargin, -kIconMargin, -kIconMargin);
    const QImage& icon = m_list->GetImage(m_index);
    // Icon and caption move one pixel right and down while the button is pressed.
    int shift = isDown() ? 1 : 0;
    QPoint iconAt(inner.left() + (inner.width() - icon.width()) / 2 + shift, inner.top() + shift);
    painter.drawImage(iconAt, icon);
    // QRect's bottom is the last row inside, hence the + 1. In a button 60 high with a 32-pixel
    // icon the caption gets rows 35 to 56, 22 in all.
    QRect textArea(inner.left() + shift, iconAt.y() + icon.height(), inner.width(),
                   inner.bottom() - (iconAt.y() + icon.height()) + 1);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(textArea,
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
}

CPushButton* CreateChildButton(CChildWindow& owner, const SRect& rect, const CString& caption, int controlId,
                               const CFont* font) {
    QWidget* parent = owner.GetWindow();
    if (!parent) return nullptr;
    CPushButton* button = new CPushButton(parent, controlId);
    button->setText(ToQString(caption));
    button->setGeometry(ToQRect(rect));
    if (font && font->IsValid()) button->setFont(font->GetQFont());
    CChildWindow* target = &owner;
    // The button is the connection's context, so the connection ends with it. The owner is held as
    // a plain pointer and has to outlive the button's clicks. Exceptions are caught here because
    // Qt does not support throwing through a signal.
    QObject::connect(button, &QPushButton::clicked, button, [button, target]() {
        try {
            target->OnChildCommand(button->GetControlId(), buttonClicked, button);
        } catch (const CException&) {
        }
    });
    // A child added to a window that is already visible stays hidden until shown.
    button->show();
    return button;
}
