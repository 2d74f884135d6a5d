/*
 * Recognizes image frames by name alone, without opening the file. The tests drop the folder part
 * and compare the extension regardless of case with the FITS names or the raw table. The raw table
 * also supplies the patterns of GetRawFramePatterns, so a new entry there changes both.
 */
#include "base/FrameFiles.h"

#include "base/Path.h"

const char* const kFrameFileFilter = "FITS Image File;*.fits,*.fit,*.fts,*.fits.gz,*.fit.gz,*.fts.gz,*.fz";

namespace {

bool IsFitsExtension(const CString& extension) {
    return extension.EqualsNoCase("fits") || extension.EqualsNoCase("fit") || extension.EqualsNoCase("fts");
}

const char* const kRawExtensions[] = {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
                                      "orf", "raf", "rw2", "pef", "dng", "3fr", "erf", "kdc",
                                      "mrw", "raw", "rwl", "srw", "iiq", "mef", "mos", "x3f"};

// The extension of the name (not of a folder above it) before its last one.
CString InnerExtension(const CString& path) {
    return GetExtension(StripExtension(GetFilenamePart(path)));
}

} // namespace

bool IsFrameFileName(const CString& path) {
    const CString name = GetFilenamePart(path);
    const CString extension = GetExtension(name);
    // ".fits" has 5 characters and its extension 4, so it is refused; "a.fits" passes.
    if (name.GetLength() <= extension.GetLength() + 1) return false; // ".fits" alone names no frame
    if (IsFitsExtension(extension) || extension.EqualsNoCase("fz") || IsRawFrameFileName(name)) return true;
    // The name inside decides: "a.fits.gz" is a frame, "a.txt.gz" is not.
    return extension.EqualsNoCase("gz") && IsFitsExtension(InnerExtension(name));
}

bool IsGzipFrameFileName(const CString& path) {
    // IsFrameFileName has already required a FITS name inside the gz, so checking the last
    // extension is enough.
    return IsFrameFileName(path) && GetExtension(GetFilenamePart(path)).EqualsNoCase("gz");
}

bool IsRawFrameFileName(const CString& path) {
    const CString name = GetFilenamePart(path);
    const CString extension = GetExtension(name);
    if (name.GetLength() <= extension.GetLength() + 1) return false; // ".dng" alone names no frame
    for (const char* raw : kRawExtensions)
        if (extension.EqualsNoCase(raw)) return true;
    return false;
}

CString GetRawFramePatterns() {
    CString patterns;
    for (const char* raw : kRawExtensions) {
        if (!patterns.IsEmpty()) patterns += ",";
        patterns += "*.";
        patterns += raw;
    }
    return patterns;
}
