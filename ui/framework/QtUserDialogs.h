#pragma once
// CQtUserDialogs: message boxes (QMessageBox), file and folder choosers (QFileDialog) and
// popup menus (QMenu::exec), all modal. User-interface thread only.
#include "ui/framework/UserDialogs.h"

class CQtUserDialogs : public IUserDialogs {
public:
    int RunMessageBox(QWidget* owner, const CString& text, const CString& caption, unsigned flags) override;
    bool RunFileChooser(QWidget* owner, const SFileChooserRequest& request, TArray<CString>& paths) override;
    bool RunFolderChooser(QWidget* owner, const CString& title, const CString& initialFolder, bool newStyle,
                          CString& path) override;
    int RunPopupMenu(QMenu* menu, int screenX, int screenY) override;
};
