#pragma once
// Path helpers on '/' as the separator. Paths read from workspace files pass through
// NormalizeSeparators first, so workspaces written on Windows still resolve.
#include "base/CString.h"

CString GetFolderPart(const CString& path);    // up to and including the last separator
CString GetFilenamePart(const CString& path);  // after the last separator
CString GetExtension(const CString& path);     // after the last '.' of the whole string
CString StripExtension(const CString& path);
CString AppendPath(const CString& folder, const CString& name);
CString AppendExtension(const CString& path, const CString& extension);
bool PathExists(const CString& path);
bool IsDirectory(const CString& path);
bool IsAbsolutePath(const CString& path);  // leading '/', or a drive letter and ':'
CString MakeAbsolutePath(const CString& path);
CString MakeRelativePath(const CString& base, const CString& path);
bool CreateFolderTree(const CString& path);
CString NormalizeSeparators(const CString& path);  // '\\' -> '/'
CString GetCurrentFolder();                        // with a trailing '/'
