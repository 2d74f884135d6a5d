/*
 * Shows real modal Qt dialogs and translates between the program's flags, requests and result
 * codes and Qt's own. A message box or chooser lives on the stack for one call, blocks in exec and
 * is gone on return, while a popup menu belongs to the caller. Output arguments are written only
 * after the user accepts, so a cancelled chooser leaves them as they were.
 */
#include "ui/framework/QtUserDialogs.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>

#include "ui/framework/MenuHelpers.h"
#include "ui/framework/QtText.h"

int CQtUserDialogs::RunMessageBox(QWidget* owner, const CString& text, const CString& caption,
                                  unsigned flags) {
    QMessageBox box(owner);
    box.setWindowTitle(ToQString(caption));
    box.setText(ToQString(text));
    // Plain text stops Qt from guessing the format, which would render a message that looks like
    // HTML as markup.
    box.setTextFormat(Qt::PlainText);
    // Icon and buttons are numbers in two 4-bit fields, not single bits: 0x34 splits into 0x30, a
    // warning, and 0x4, Yes/No. Compare the masked value, since 0x30 also holds the bits of 0x10
    // and 0x20.
    switch (flags & messageIconMask) {
    case messageIconError:
        box.setIcon(QMessageBox::Critical);
        break;
    case messageIconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case messageIconWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    case messageIconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (flags & messageButtonsMask) {
    case messageOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case messageYesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case messageYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return resultYes;
    case QMessageBox::No:
        return resultNo;
    case QMessageBox::Cancel:
        return resultCancel;
    case QMessageBox::Ok:
        return resultOk;
    default:
        // A result that is none of the four buttons counts as OK when OK stood alone, otherwise as
        // Cancel.
        return (flags & messageButtonsMask) == messageOk ? resultOk : resultCancel;
    }
}

bool CQtUserDialogs::RunFileChooser(QWidget* owner, const SFileChooserRequest& request,
                                    TArray<CString>& paths) {
    QFileDialog dialog(owner);
    dialog.setNameFilter(ToQString(request.qtFilter));
    if (!request.initialFolder.IsEmpty()) dialog.setDirectory(ToQString(request.initialFolder));
    dialog.setOption(QFileDialog::ReadOnly, false);
    switch (request.mode) {
    case chooseOpenFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case chooseOpenFiles:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case chooseSaveFile:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(ToQString(request.defaultExtension));
        dialog.selectFile(QString());
        break;
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    paths.RemoveAll();
    for (const QString& file : dialog.selectedFiles())
        paths.Add(ToCString(file));
    return paths.GetSize() > 0;
}

bool CQtUserDialogs::RunFolderChooser(QWidget* owner, const CString& title, const CString& initialFolder,
                                      bool newStyle, CString& path) {
    QFileDialog dialog(owner, ToQString(title));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // The same Qt dialog serves both styles; the old one merely loses its size grip.
    if (!newStyle) dialog.setSizeGripEnabled(false);
    if (!initialFolder.IsEmpty()) {
        dialog.setDirectory(ToQString(initialFolder));
        dialog.selectFile(ToQString(initialFolder));
    }
    // Acceptance with nothing selected counts as cancelled, which also keeps first() off an empty
    // list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = ToCString(dialog.selectedFiles().first());
    return true;
}

int CQtUserDialogs::RunPopupMenu(QMenu* menu, int screenX, int screenY) {
    QAction* chosen = menu->exec(QPoint(screenX, screenY));
    // exec gives null when the menu is dismissed, so 0 must not be the id of a real command.
    return chosen ? GetMenuCommandId(chosen) : 0;
}
