/*
 * Turns the program's filter strings into chooser requests, runs them through GetUserDialogs() and
 * checks what comes back. Each file chooser builds its request with MakeRequest, which parses the
 * filter and also writes it in Qt's form. Results are gathered in locals and copied to the
 * caller's outputs only after the last check, so a cancelled or rejected choice changes nothing. A
 * result that is empty or too long is reported just like a cancel.
 */
#include "ui/dialogs/FileChoosers.h"

#include "base/Path.h"
#include "base/Text.h"

namespace {

SFileChooserRequest MakeRequest(EFileChooserMode mode, const CString& filter, const CString& initialFolder) {
    SFileChooserRequest request;
    request.mode = mode;
    request.filter = filter;
    // Several filters are separated by '|'; the first is the one the chooser starts with.
    const int bar = filter.Find('|');
    request.parsed = ParseFileFilter(bar < 0 ? filter : filter.Left(bar));
    request.qtFilter = ToQtFileFilter(request.parsed);
    // Appends the filters after the first, separated by ";;" as Qt expects: "A;*.a|B;*.b" becomes
    // "A (*.a);;B (*.b)". Without a bar the loop does not run.
    for (int start = bar + 1; bar >= 0 && start <= filter.GetLength();) {
        const int next = filter.Find('|', start);
        const int end = next < 0 ? filter.GetLength() : next;
        request.qtFilter += ";;";
        request.qtFilter += ToQtFileFilter(ParseFileFilter(filter.Mid(start, end - start)));
        if (next < 0) break;
        start = next + 1;
    }
    request.initialFolder = initialFolder;
    if (mode == chooseSaveFile) request.defaultExtension = GetDefaultExtension(request.parsed);
    return request;
}

CString FolderWithoutSeparator(const CString& path) {
    CString folder = GetFolderPart(path);
    // Drops the final slash, so "/data/" becomes "/data"; the root "/" is kept because it would
    // otherwise become empty.
    if (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == '/')
        folder = folder.Left(folder.GetLength() - 1);
    return folder;
}

} // namespace

// Splits at the first semicolon. Without one the whole text is the description and the pattern
// list stays empty, which ToQtFileFilter shows as "*".
SFileFilter ParseFileFilter(const CString& filter) {
    SFileFilter parsed;
    int split = filter.Find(';');
    if (split < 0) {
        parsed.description = Trim(filter);
        return parsed;
    }
    parsed.description = Trim(filter.Left(split));
    CString rest = filter.Mid(split + 1);
    int start = 0;
    while (start <= rest.GetLength()) {
        int comma = rest.Find(',', start);
        int end = comma < 0 ? rest.GetLength() : comma;
        CString pattern = Trim(rest.Mid(start, end - start));
        // Blank pieces are skipped, so "*.fts, ,*.fit" or a trailing comma adds no empty pattern.
        if (!pattern.IsEmpty()) parsed.patterns.Add(pattern);
        if (comma < 0) break;
        start = comma + 1;
    }
    return parsed;
}

CString ToQtFileFilter(const SFileFilter& filter) {
    CString patterns;
    for (const CString& pattern : filter.patterns) {
        if (!patterns.IsEmpty()) patterns += " ";
        patterns += pattern;
    }
    if (patterns.IsEmpty()) patterns = "*";
    return filter.description + " (" + patterns + ")";
}

CString GetDefaultExtension(const SFileFilter& filter) {
    if (filter.patterns.IsEmpty()) return CString();
    const CString& first = filter.patterns[0];
    // At least one character has to follow "*.", hence the minimum length of 3.
    if (first.GetLength() < 3 || first[0] != '*' || first[1] != '.') return CString();
    CString extension = first.Mid(2);
    // A wildcard in the rest means there is no fixed extension: "*.*" gives an empty result, while
    // "*.tar.gz" gives "tar.gz".
    for (int i = 0; i < extension.GetLength(); ++i)
        if (extension[i] == '*' || extension[i] == '?') return CString();
    return extension;
}

bool ChooseOpenFile(QWidget* owner, const CString& filter, const CString& initialFolder, CString& path) {
    TArray<CString> paths;
    if (!GetUserDialogs().RunFileChooser(owner, MakeRequest(chooseOpenFile, filter, initialFolder), paths))
        return false;
    if (paths.IsEmpty() || paths[0].IsEmpty() || paths[0].GetLength() > kMaxChosenPath) return false;
    path = paths[0];
    return true;
}

bool ChooseOpenFiles(QWidget* owner, const CString& filter, const CString& initialFolder, CString& folder,
                     TArray<CString>& names) {
    TArray<CString> paths;
    if (!GetUserDialogs().RunFileChooser(owner, MakeRequest(chooseOpenFiles, filter, initialFolder), paths))
        return false;
    if (paths.IsEmpty()) return false;
    // The folder is taken from the first path alone, so the chooser has to return files of a
    // single folder.
    CString chosenFolder = FolderWithoutSeparator(paths[0]);
    TArray<CString> chosenNames;
    int total = chosenFolder.GetLength();
    for (const CString& path : paths) {
        CString name = GetFilenamePart(path);
        if (name.IsEmpty()) return false;
        // Counts one extra character per name: "/data" with "a.fts" and "b.fts" makes 5 + 6 + 6 =
        // 17. One path without a file name rejects the whole choice.
        total += name.GetLength() + 1;
        chosenNames.Add(name);
    }
    if (total > kMaxChosenFileList) return false;
    folder = chosenFolder;
    names = std::move(chosenNames);
    return true;
}

bool ChooseSaveFile(QWidget* owner, const CString& filter, const CString& initialFolder, CString& path) {
    SFileChooserRequest request = MakeRequest(chooseSaveFile, filter, initialFolder);
    TArray<CString> paths;
    if (!GetUserDialogs().RunFileChooser(owner, request, paths)) return false;
    if (paths.IsEmpty() || paths[0].IsEmpty()) return false;
    CString chosen = paths[0];
    CString name = GetFilenamePart(chosen);
    if (name.IsEmpty()) return false;
    // Only the name is searched for a dot, so one in a folder does not count. With the default
    // "tif", "m31" becomes "m31.tif" but "m31.v2" stays as typed.
    if (name.Find('.') < 0 && !request.defaultExtension.IsEmpty()) chosen += "." + request.defaultExtension;
    // Checked after the extension was added, so the limit holds for the path actually returned.
    if (chosen.GetLength() > kMaxChosenPath) return false;
    path = chosen;
    return true;
}

bool ChooseFolder(QWidget* owner, const CString& title, const CString& initialFolder, bool newStyle,
                  CString& path) {
    CString chosen;
    if (!GetUserDialogs().RunFolderChooser(owner, title, initialFolder, newStyle, chosen) || chosen.IsEmpty())
        return false;
    path = chosen;
    return true;
}
