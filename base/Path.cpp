/*
 * Splits, joins and resolves paths as text, and asks the file system only for existence, the
 * current folder and folder creation. MakeRelativePath compares the absolute forms from
 * MakeAbsolutePath, which builds on GetCurrentFolder and its trailing '/'.
 */
#include "base/Path.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/Exception.h"

// Keeps the slash, so this part and GetFilenamePart join back into the path: "a/b.fts" gives "a/"
// and "b.fts".
CString GetFolderPart(const CString& path) {
    int slash = path.ReverseFind('/');
    return slash < 0 ? CString() : path.Left(slash + 1);
}

CString GetFilenamePart(const CString& path) {
    int slash = path.ReverseFind('/');
    return slash < 0 ? path : path.Mid(slash + 1);
}

CString GetExtension(const CString& path) {
    int dot = path.ReverseFind('.');
    return dot <= 0 ? CString() : path.Mid(dot + 1);
}

// The scan stops at the last slash, so a dot in a folder name is left alone: "a.b/c" comes back
// whole.
CString StripExtension(const CString& path) {
    for (int i = path.GetLength() - 1; i > 0; --i) {
        char c = path[i];
        if (c == '/') break;
        if (c == '.') return path.Left(i);
    }
    return path;
}

CString AppendPath(const CString& folder, const CString& name) {
    // Without this an empty folder would turn a relative name into one under the root.
    if (folder.IsEmpty()) return name;
    if (folder[folder.GetLength() - 1] == '/') return folder + name;
    return folder + "/" + name;
}

CString AppendExtension(const CString& path, const CString& extension) {
    if (!extension.IsEmpty() && extension[0] == '.') return path + extension;
    return path + "." + extension;
}

bool PathExists(const CString& path) {
    struct stat st;
    // stat follows links, so a link whose target is gone counts as missing.
    return !path.IsEmpty() && ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const CString& path) {
    struct stat st;
    return !path.IsEmpty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAbsolutePath(const CString& path) {
    if (path.IsEmpty()) return false;
    if (path[0] == '/') return true;
    char drive = path[0];
    bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    return letter && path.GetLength() >= 2 && path[1] == ':';
}

CString GetCurrentFolder() {
    // Given a null buffer, getcwd allocates one of the needed size, which must be freed here.
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) return CString();
    std::string folder(cwd);
    std::free(cwd);
    // The root is already "/", so it gets no second slash.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return CString(std::move(folder));
}

CString MakeAbsolutePath(const CString& path) {
    if (IsAbsolutePath(path)) return path;
    CString current = GetCurrentFolder();
    if (current.IsEmpty()) throw CException(errorInvalidPath, path);
    std::string folder = current.Std(); // always ends with '/'
    const std::string& text = path.Std();

    // Resolve leading "." and ".." components against the current folder; from the first
    // ordinary component on, the rest is appended as it stands.
    size_t pos = 0;
    // With the current folder "/w/a/", "../b/../c" drops "a/", stops at "b" and gives "/w/b/../c".
    while (pos < text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view component(text.data() + pos, end - pos);
        if (component == ".") {
        } else if (component == "..") {
            // At the root, ".." has nothing to remove and stays there.
            if (folder.size() > 1) {
                // The search starts before the trailing slash, so it finds the one that ends the
                // parent.
                size_t cut = folder.rfind('/', folder.size() - 2);
                folder.resize(cut + 1);
            }
        } else {
            break;
        }
        pos = end < text.size() ? end + 1 : end;
    }
    folder.append(text, pos, std::string::npos);
    return CString(std::move(folder));
}

CString MakeRelativePath(const CString& base, const CString& path) {
    std::string absBase = MakeAbsolutePath(base).Std();
    std::string absPath = MakeAbsolutePath(path).Std();
    // A path outside the base is returned as given, not in its absolute form.
    if (absBase.empty() || absPath.compare(0, absBase.size(), absBase) != 0) return path;
    // The prefix must end on a folder boundary: base "/w" is not a prefix of "/wx/a.fts".
    if (absBase.back() != '/' && absPath.size() > absBase.size() && absPath[absBase.size()] != '/')
        return path;
    // Base "/w/" and path "/w/x/a.fts" give "x/a.fts"; equal paths give an empty string.
    return CString(absPath.substr(absBase.size()));
}

bool CreateFolderTree(const CString& path) {
    const std::string& text = path.Std();
    if (text.empty()) return false;
    // Create each prefix ending before a separator, outermost first, then the whole path.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        if (text[i - 1] == '/') continue; // repeated separators
        std::string prefix = text.substr(0, i);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        // An existing folder is fine, but a file of that name fails the call. Folders made before
        // a failure remain.
        if (errno != EEXIST || !IsDirectory(CString(prefix))) return false;
    }
    return true;
}

CString NormalizeSeparators(const CString& path) {
    std::string text = path.Std();
    for (char& c : text)
        if (c == '\\') c = '/';
    return CString(std::move(text));
}
