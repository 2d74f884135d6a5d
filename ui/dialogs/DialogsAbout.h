#pragma once
// CAboutDialog: the About dialog, 320 x 230 dialog units: the About picture at full size in
// the top-left corner, the version line, the description, a two-line note and OK. It is
// centred over its parent, one third down, when it is shown.
// Threading: the user-interface thread only.
#include <QDialog>
#include <QPushButton>

#include "ui/framework/Bitmap.h"

class CAboutDialog : public QDialog {
public:
    // Takes the decoded picture.
    CAboutDialog(QWidget* parent, CBitmap picture);

    QPushButton* GetOkButton() const { return m_ok; }
    const CBitmap& GetPicture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CBitmap m_picture;
    QPushButton* m_ok;
};
