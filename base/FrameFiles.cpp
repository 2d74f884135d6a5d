#include "base/FrameFiles.h"

#include "base/Path.h"

const char* const kFrameFileFilter = "FITS Image File;*.fits,*.fit,*.fts,*.fits.gz,*.fit.gz,*.fts.gz,*.fz";

namespace {

bool IsFitsExtension(const CString& extension) {
    return extension.EqualsNoCase("fits") || extension.EqualsNoCase("fit") || extension.EqualsNoCase("fts");
}

// The extension of the name (not of a folder above it) before its last one.
CString InnerExtension(const CString& path) {
    return GetExtension(StripExtension(GetFilenamePart(path)));
}

} // namespace

bool IsFrameFileName(const CString& path) {
    const CString name = GetFilenamePart(path);
    const CString extension = GetExtension(name);
    if (name.GetLength() <= extension.GetLength() + 1) return false; // ".fits" alone names no frame
    if (IsFitsExtension(extension) || extension.EqualsNoCase("fz")) return true;
    return extension.EqualsNoCase("gz") && IsFitsExtension(InnerExtension(name));
}

bool IsGzipFrameFileName(const CString& path) {
    return IsFrameFileName(path) && GetExtension(GetFilenamePart(path)).EqualsNoCase("gz");
}
