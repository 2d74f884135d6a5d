/*
 * Refuses an output path before anything is written to it. CheckOutputPath tests the name, then
 * what stands at the path or its folder, then whether it is the open workspace, one of its frames
 * or one of the inputs; the first failure throws. The comparisons go through SameFile, which looks
 * at the file behind a name and not only at its spelling. CheckNewFileFolder covers the folder
 * alone and can create it.
 */
#include "app/OutputGuard.h"

#include <sys/stat.h>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "fits/FITSImage.h"
#include "workspace/WorkspaceDoc.h"

namespace {

// The file `path` names when it exists, for comparing two names of one file.
struct SFileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// stat follows symbolic links, so a link and its target get the same identity. An empty path, or
// one that cannot be examined, yields exists = false.
SFileIdentity IdentityOf(const CString& path) {
    SFileIdentity identity;
    struct stat st;
    if (!path.IsEmpty() && ::stat(path.c_str(), &st) == 0) {
        identity.exists = true;
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
    }
    return identity;
}

// IsSameFile with the identity of `a` known (a missing frame keeps its name).
bool SameFile(const CString& a, const SFileIdentity& aIdentity, const CString& b) {
    const SFileIdentity bIdentity = IdentityOf(b);
    // Device and inode together identify a file, so hard links and different spellings are
    // recognised as one.
    if (aIdentity.exists && bIdentity.exists)
        return aIdentity.device == bIdentity.device && aIdentity.inode == bIdentity.inode;
    // If either file is missing there is nothing to compare but the names, made absolute so that
    // "out.fits" and its full path agree.
    return MakeAbsolutePath(a) == MakeAbsolutePath(b);
}

// The first frame of the tree under `node` that names the same file as `output`, or null.
CFITSImage* FindFrame(IImageNode& node, const CString& output, const SFileIdentity& identity) {
    // The node itself is tested before its children, depth first. The identity of the output is
    // passed down, so it is looked up once and not again for each frame.
    if (auto* frame = dynamic_cast<CFITSImage*>(&node))
        if (SameFile(output, identity, frame->GetPath())) return frame;
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i)
        if (CFITSImage* found = FindFrame(*node.GetChild(i), output, identity)) return found;
    return nullptr;
}

CString FolderOf(const CString& path) {
    // Made absolute first, so that a bare "out.tif" yields the current folder and not an empty
    // one.
    const CString folder = GetFolderPart(MakeAbsolutePath(path));
    return folder.IsEmpty() ? CString("./") : folder;
}

} // namespace

void CheckOutputPath(const CString& output, const CWorkspaceDoc* doc, const TArray<CString>& inputs) {
    if (output.IsEmpty() || GetFilenamePart(output).IsEmpty())
        ThrowMessage(FormatString("\"%s\" names no file to write.", output));
    struct stat st;
    // An existing regular file passes this step, so overwriting is allowed. The folder is checked
    // only when nothing is found at the path.
    if (::stat(output.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) ThrowMessage(FormatString("%s is a folder; name a file to write.", output));
        if (!S_ISREG(st.st_mode))
            ThrowMessage(FormatString("%s is not a regular file; name a file to write.", output));
    } else if (!IsDirectory(FolderOf(output))) {
        ThrowMessage(FormatString("The folder of %s does not exist.", output));
    }
    const SFileIdentity identity = IdentityOf(output);
    if (doc && doc->IsOpen()) {
        // The workspace file is compared separately because it is not a node of the tree searched
        // next.
        if (SameFile(output, identity, doc->GetPath()))
            ThrowMessage(FormatString("%s is the open workspace; name another file to write.", output));
        // GetRoot needs a non-const document; the search only reads from it.
        if (CFITSImage* frame = FindFrame(const_cast<CWorkspaceDoc*>(doc)->GetRoot(), output, identity))
            ThrowMessage(FormatString("%s is the frame \"%s\" of the workspace; name another file to write.",
                                      output, frame->GetName()));
    }
    // These frames need not belong to any workspace, so the tree search above would not find them.
    for (const CString& input : inputs)
        if (SameFile(output, identity, input))
            ThrowMessage(FormatString("%s is one of the frames read; name another file to write.", output));
}

void CheckOutputPath(const CString& output, const CWorkspaceDoc* doc) {
    CheckOutputPath(output, doc, TArray<CString>());
}

// Two names of missing files can count as the same too, if their absolute paths are equal.
bool IsSameFile(const CString& a, const CString& b) {
    return SameFile(a, IdentityOf(a), b);
}

void CheckNewFileFolder(const CString& path, bool createFolders) {
    const CString folder = FolderOf(path);
    // An existing folder is enough; whether the file itself already exists is not checked here.
    if (IsDirectory(folder)) return;
    if (!createFolders)
        ThrowMessage(FormatString("The folder of %s does not exist (--parents creates it).", path));
    // The exception carries the folder, since that is what could not be created.
    if (!CreateFolderTree(folder)) throw CException(errorInvalidPath, folder);
}
