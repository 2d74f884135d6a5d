/*
 * Builds and runs a fixed-size modal dialog with a painted picture and child widgets placed in
 * dialog units. ShowAboutDialog loads the picture first and moves it into the dialog, which owns
 * it until the function returns. The constructor does the layout, showEvent the centring and
 * paintEvent the picture.
 */
#include "ui/dialogs/DialogsAbout.h"

#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "ui/dialogs/Dialogs.h"
#include "ui/framework/JPEGDecoder.h"
#include "ui/framework/Resources.h"
#include "ui/framework/WindowHelpers.h"

namespace {

const QColor kBackground(68, 68, 68);
const QColor kText(230, 230, 230);

QLabel* AddStatic(QWidget* parent, const char* text, int x, int y, int w, int h) {
    QLabel* label = new QLabel(QString::fromUtf8(text), parent);
    // Plain text keeps Qt from guessing at markup, and "\n" still breaks the line.
    label->setTextFormat(Qt::PlainText);
    QRect place = DialogUnitsToPixels(x, y, w, h);
    // A fallback face may need a little more height than the layout gives its lines.
    place.setHeight(std::max(place.height(), label->sizeHint().height()));
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

CAboutDialog::CAboutDialog(QWidget* parent, CBitmap picture)
    : QDialog(parent), m_picture(std::move(picture)) {
    setWindowTitle("About Starloom");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // At 96 dots per inch this is 480 x 374 pixels.
    setFixedSize(DialogUnitsToPixels(320, 230));
    // The labels inherit this palette from the dialog, which gives them their light text.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    colours.setColor(QPalette::WindowText, kText);
    setPalette(colours);
    setAutoFillBackground(true);

    AddStatic(this, "Version 0.6", 134, 159, 179, 8);
    AddStatic(this, "Astronomical image manipulation software", 134, 168, 179, 8);
    AddStatic(this,
              "Finds the stars, aligns and stacks the frames\nof a night, and brings out the faint light.",
              134, 186, 179, 16);
    m_ok = new QPushButton("OK", this);
    m_ok->setGeometry(DialogUnitsToPixels(134, 209, 50, 14));
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CAboutDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Without a valid picture the plain background stays.
    if (!m_picture.IsValid()) return;
    QPainter painter(this);
    // Child widgets paint after their parent, so the text and button stay above the picture.
    painter.drawImage(QPoint(0, 0), m_picture.GetImage());
}

void CAboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centring at show time uses the place the parent has then, not the one it had at
    // construction.
    CenterWindowOnParent(this);
}

void ShowAboutDialog(QWidget* mainWindow) {
    CBitmap picture;
    LoadJPEGResource(resourceAboutPicture, 0, picture);
    CAboutDialog dialog(mainWindow, std::move(picture));
    dialog.exec();
}
