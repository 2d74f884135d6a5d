/*
 * Replaces folders in a list of paths by the frame files they hold and provides the sort order
 * that goes with it. ExpandFramePaths works through the list once and calls FramesInFolder for
 * each folder. That function and SortAsAddImages share ComesBefore, so both order names alike.
 */
#include "app/FramePaths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/Exception.h"
#include "base/FrameFiles.h"
#include "base/Path.h"

namespace {

bool ComesBefore(const CString& a, const CString& b) {
    return GetFilenamePart(a).CompareNoCase(GetFilenamePart(b)) < 0;
}

// The frame files directly inside the folder, sorted.
std::vector<CString> FramesInFolder(const CString& folder) {
    std::vector<CString> frames;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder.Std(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const CString name(entries->path().filename().string());
        std::error_code typeError;
        // The type check has its own error code: an entry that cannot be examined is skipped and
        // does not end the listing.
        if (!IsFrameFileName(name) || !entries->is_regular_file(typeError)) continue;
        frames.push_back(AppendPath(folder, name));
    }
    // An error partway through also lands here, so a partly read folder throws instead of yielding
    // a short list.
    if (error)
        ThrowMessage("The folder \"" + folder + "\" cannot be read: " + CString(error.message()) + ".");
    if (frames.empty()) ThrowMessage("The folder \"" + folder + "\" holds no FITS files.");
    std::stable_sort(frames.begin(), frames.end(), ComesBefore);
    return frames;
}

} // namespace

void SortAsAddImages(TArray<CString>& paths) {
    std::vector<CString> sorted(paths.begin(), paths.end());
    std::stable_sort(sorted.begin(), sorted.end(), ComesBefore);
    paths.RemoveAll();
    for (const CString& path : sorted)
        paths.Add(path);
}

// Only the files within one folder are sorted. "b.fits" followed by a folder with A.fits and
// c.fits gives b, A, c.
TArray<CString> ExpandFramePaths(const TArray<CString>& paths) {
    TArray<CString> expanded;
    for (const CString& path : paths) {
        // Anything that is not a directory passes unchecked, so a wrong file name surfaces only
        // when the file is read.
        if (!IsDirectory(path)) {
            expanded.Add(path);
            continue;
        }
        for (const CString& frame : FramesInFolder(path))
            expanded.Add(frame);
    }
    return expanded;
}
