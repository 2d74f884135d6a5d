#pragma once
// IUserDialogs: the one way by which the program asks the user something modally: message
// boxes, the file and folder choosers and popup menus. The Qt implementation shows real
// dialogs; CScriptedUserDialogs (tests) records the questions and gives queued answers.
// User-interface thread only.
#include <QMenu>
#include <QWidget>

#include "base/Array.h"
#include "base/CString.h"

enum EMessageBoxFlags : unsigned {
    messageOk = 0x0,
    messageOkCancel = 0x1,
    messageYesNoCancel = 0x3,
    messageYesNo = 0x4,
    messageButtonsMask = 0xF,
    messageIconError = 0x10,
    messageIconQuestion = 0x20,
    messageIconWarning = 0x30,
    messageIconInformation = 0x40,
    messageIconMask = 0xF0,
};

enum EMessageBoxResult {
    resultOk = 1,
    resultCancel = 2,
    resultYes = 6,
    resultNo = 7,
};

enum EFileChooserMode {
    chooseOpenFile,  // one existing file
    chooseOpenFiles, // several existing files
    chooseSaveFile,  // a file to write, overwriting confirmed by the user
};

// A filter "Description;*.a,*.b": the description and its patterns.
struct SFileFilter {
    CString description;
    TArray<CString> patterns;
};

struct SFileChooserRequest {
    EFileChooserMode mode = chooseOpenFile;
    CString filter;           // as the program wrote it
    SFileFilter parsed;       // its parts
    CString qtFilter;         // "Description (*.a *.b)", several joined by ";;"
    CString initialFolder;    // may be empty
    CString defaultExtension; // save: added when the user types no extension
};

class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;
    // One of EMessageBoxResult.
    virtual int RunMessageBox(QWidget* owner, const CString& text, const CString& caption,
                              unsigned flags) = 0;
    // Full paths of the chosen files in the chooser's order; false when cancelled.
    virtual bool RunFileChooser(QWidget* owner, const SFileChooserRequest& request,
                                TArray<CString>& paths) = 0;
    // A file-system folder; false when cancelled.
    virtual bool RunFolderChooser(QWidget* owner, const CString& title, const CString& initialFolder,
                                  bool newStyle, CString& path) = 0;
    // Shows the menu at a screen point and returns the command id chosen, 0 when dismissed.
    virtual int RunPopupMenu(QMenu* menu, int screenX, int screenY) = 0;
};

// The dialogs in use: the Qt ones unless replaced.
IUserDialogs& GetUserDialogs();
// Replaces the dialogs in use (null restores the Qt ones); returns the previous replacement.
IUserDialogs* SetUserDialogs(IUserDialogs* dialogs);

int ShowMessageBox(QWidget* owner, const CString& text, const CString& caption, unsigned flags);
int TrackPopupMenu(QMenu* menu, int screenX, int screenY);
