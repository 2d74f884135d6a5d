/*
 * Converts paths between their stored relative form and full ones, and guards reading against
 * absurd counts and runaway nesting.
 */
#include "workspace/WorkspaceIO.h"

#include "base/Exception.h"
#include "base/Path.h"

CWorkspaceIO::CWorkspaceIO(IByteStream* stream, uint32_t fileVersion, const CString& folder)
    : m_stream(stream), m_fileVersion(fileVersion), m_folder(folder) {}

CString CWorkspaceIO::ReadPath() {
    const CString path = NormalizeSeparators(ReadString(*m_stream));
    if (IsAbsolutePath(path)) return path;
    return AppendPath(m_folder, path);
}

void CWorkspaceIO::WritePath(const CString& path) {
    WriteString(*m_stream, MakeRelativePath(m_folder, path));
}

int32_t CWorkspaceIO::ReadCount(int64_t minItemBytes) {
    const int32_t count = ReadInt32(*m_stream);
    // The product is taken in 64 bits so that a huge count cannot wrap; with 100 bytes left and 12
    // per item, 8 passes and 9 fails.
    if (count < 0 || int64_t(count) * minItemBytes > BytesLeft(*m_stream)) ThrowMessage(kCorruptFileMessage);
    return count;
}

void CWorkspaceIO::AddMissingFolder(const CString& folder) {
    CString key = folder;
    if (key.IsEmpty() || key[key.GetLength() - 1] != '/') key += '/';
    if (PathExists(key)) return;
    // Folders are names of a case-sensitive file system: /Night/ and /night/ are two folders, which
    // the map, comparing keys without case, would take for one.
    bool known = false;
    m_missingFolders.ForEach([&](const CString& folder, CString&) { known = known || folder == key; });
    if (!known) m_missingFolders.Add(key, CString());
}

void CWorkspaceIO::EnterNode() {
    // Throws before counting, so a refused level needs no LeaveNode: CNodeNestingGuard's
    // destructor does not run when its constructor throws.
    if (m_depth >= kMaxNodeNesting) ThrowMessage(kCorruptFileMessage);
    ++m_depth;
}
