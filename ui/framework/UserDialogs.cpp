/*
 * Routes every modal question to one current implementation, either a replacement or a Qt object
 * created on first use. The replacement is not owned, so it must stay alive until another call
 * removes it.
 */
#include "ui/framework/UserDialogs.h"

#include "ui/framework/QtUserDialogs.h"

namespace {

IUserDialogs* g_replacement = nullptr;

} // namespace

IUserDialogs& GetUserDialogs() {
    static CQtUserDialogs qtDialogs;
    return g_replacement ? *g_replacement : qtDialogs;
}

IUserDialogs* SetUserDialogs(IUserDialogs* dialogs) {
    IUserDialogs* previous = g_replacement;
    g_replacement = dialogs;
    return previous;
}

int ShowMessageBox(QWidget* owner, const CString& text, const CString& caption, unsigned flags) {
    return GetUserDialogs().RunMessageBox(owner, text, caption, flags);
}

int TrackPopupMenu(QMenu* menu, int screenX, int screenY) {
    return menu ? GetUserDialogs().RunPopupMenu(menu, screenX, screenY) : 0;
}
