#pragma once
// CWorkspaceIO: the stream context handed to every node's LoadData and SaveData: the stream,
// the version of the file being read (kWorkspaceVersion when writing), the program version, the workspace
// folder that relative paths are based on, the folders of image files found missing while
// opening, and the nesting depth of the node envelopes being read.
//
// Threading: one thread at a time (the user-interface thread while the engine is stopped).
#include <cstdint>

#include "base/ByteStream.h"
#include "base/CString.h"
#include "base/Map.h"

// The version written into every workspace file, and the one this program reads up to.
// Version 55 added calibration groups, pixel rejection, per-frame quality figures and camera
// raw frames; each reader fills the documented defaults for files older than the field.
constexpr uint32_t kWorkspaceVersion = 55;
// The version that added the update stamp to node envelopes.
constexpr uint32_t kStampVersion = 39;
// Node envelopes nest at most this deep in a file; deeper files are refused as corrupt.
constexpr int kMaxNodeNesting = 256;

class CWorkspaceIO {
public:
    CWorkspaceIO(IByteStream* stream, uint32_t fileVersion, const CString& folder);
    CWorkspaceIO(const CWorkspaceIO&) = delete;
    CWorkspaceIO& operator=(const CWorkspaceIO&) = delete;

    IByteStream& Stream() { return *m_stream; }
    IByteStream* GetStream() const { return m_stream; }
    uint32_t GetFileVersion() const { return m_fileVersion; }
    void SetFileVersion(uint32_t version) { m_fileVersion = version; }
    uint32_t GetProgramVersion() const { return m_programVersion; }
    const CString& GetFolder() const { return m_folder; }
    void SetFolder(const CString& folder) { m_folder = folder; }
    // True when the file was written by a version that stores envelope stamps.
    bool HasStamps() const { return m_fileVersion >= kStampVersion; }

    // A path read from the file: separators normalised, relative paths based on the folder.
    CString ReadPath();
    // Writes the path relative to the folder when it lies below it, otherwise as it is.
    void WritePath(const CString& path);

    // A count of items read from the file; fails with "Invalid or corrupt file." when it is
    // negative or when `minItemBytes` bytes per item cannot fit in the rest of the stream, so
    // nothing is allocated for an absurd count.
    int32_t ReadCount(int64_t minItemBytes);
    // Bytes of the smallest node envelope in this file (kind, id and, when stored, stamp).
    int64_t GetMinEnvelopeBytes() const { return HasStamps() ? 12 : 8; }

    // Records the folder of a missing image file (with a trailing separator) unless it still
    // exists on disk or is already recorded.
    void AddMissingFolder(const CString& folder);
    // Missing folder -> the folder the user located (empty until located).
    TMap<CString>& GetMissingFolders() { return m_missingFolders; }

    // Nesting of node envelopes being read; entering beyond kMaxNodeNesting fails as corrupt.
    void EnterNode();
    void LeaveNode() { --m_depth; }
    int GetDepth() const { return m_depth; }

private:
    IByteStream* m_stream;
    uint32_t m_fileVersion;
    uint32_t m_programVersion = kWorkspaceVersion;
    CString m_folder;
    TMap<CString> m_missingFolders{999};
    int m_depth = 0;
};

// Holds one level of envelope nesting for the length of a scope.
class CNodeNestingGuard {
public:
    explicit CNodeNestingGuard(CWorkspaceIO& io) : m_io(io) { m_io.EnterNode(); }
    ~CNodeNestingGuard() { m_io.LeaveNode(); }
    CNodeNestingGuard(const CNodeNestingGuard&) = delete;
    CNodeNestingGuard& operator=(const CNodeNestingGuard&) = delete;

private:
    CWorkspaceIO& m_io;
};
