#pragma once
// The file and folder choosers of the program's commands, reached through IUserDialogs. All
// are modal, return false when cancelled and then leave their outputs unchanged.
//
// A filter is a description, ";", and one or more patterns separated by ",", for example
// "FITS Image File;*.fts,*.fit"; the chooser shows it as "FITS Image File (*.fts *.fit)".
// Several filters are joined with "|" ("FITS Image File;*.fts|Camera raw files;*.cr2,*.nef"):
// the chooser offers each, the first selected; the request's parsed filter is the first.
#include <QWidget>

#include "base/Array.h"
#include "base/CString.h"
#include "ui/framework/UserDialogs.h"

constexpr int kMaxChosenPath = 8191;      // characters of one chosen path
constexpr int kMaxChosenFileList = 32766; // characters of a several-file result

SFileFilter ParseFileFilter(const CString& filter);
CString ToQtFileFilter(const SFileFilter& filter);
// The text after "*." of the first pattern ("tif" for "TIFF File;*.tif"); empty when that
// pattern names no plain extension.
CString GetDefaultExtension(const SFileFilter& filter);

// One existing file: its full path.
bool ChooseOpenFile(QWidget* owner, const CString& filter, const CString& initialFolder, CString& path);
// Several existing files: their folder (no trailing separator) and their names in the
// chooser's order.
bool ChooseOpenFiles(QWidget* owner, const CString& filter, const CString& initialFolder, CString& folder,
                     TArray<CString>& names);
// A file to write: the name starts empty, overwriting is confirmed by the user, and the
// default extension of the filter is added when the name has none.
bool ChooseSaveFile(QWidget* owner, const CString& filter, const CString& initialFolder, CString& path);
// A file-system folder; `title` is the prompt. The initial folder, when given, is selected.
bool ChooseFolder(QWidget* owner, const CString& title, const CString& initialFolder, bool newStyle,
                  CString& path);
