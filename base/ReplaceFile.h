#pragma once
// CReplaceFileStream: saves a file safely. The bytes go to a temporary file beside the target
// (same folder, unique name); Commit flushes and syncs it, renames it over the target and
// syncs the folder. Destroying the stream without Commit removes the temporary file, so a
// failed save leaves neither a partial file nor a damaged previous one. Writes are buffered
// like CFileStream's. Every failure throws code 5 with the target path (reads: code 4).
// Not thread-safe: one thread at a time.
#include <memory>

#include "base/ByteStream.h"
#include "base/FileStream.h"

class CReplaceFileStream : public IByteStream {
public:
    // A durable stream syncs the file and its folder on Commit. Files that can be recomputed
    // (the image cache) pass false: the rename still never exposes a partial file, and a file
    // cut short by a power failure is recognised as damaged when it is read.
    explicit CReplaceFileStream(const CString& targetPath, bool durable = true);
    ~CReplaceFileStream() override;
    CReplaceFileStream(const CReplaceFileStream&) = delete;
    CReplaceFileStream& operator=(const CReplaceFileStream&) = delete;

    int64_t GetPos() override;
    int64_t GetSize() override;
    int64_t Read(void* buffer, int64_t count) override;
    void Seek(int64_t position, bool fromEnd = false) override;
    int64_t Write(const void* buffer, int64_t count) override;

    // Puts the written bytes in place of the target. After it the stream accepts no more
    // operations; calling it again does nothing.
    void Commit();
    bool IsCommitted() const { return m_committed; }
    const CString& GetTargetPath() const { return m_target; }
    const CString& GetTempPath() const { return m_temp; }

private:
    CFileStream& File();
    [[noreturn]] void Fail(const CException& e) const;
    void Discard() noexcept;

    CString m_target;
    CString m_temp;
    std::unique_ptr<CFileStream> m_file;
    bool m_committed = false;
    bool m_durable = true;
};

// True while a process of that id runs (also one of another user); false once it has ended.
bool IsProcessRunning(int pid);
// The process id in a temporary file name of CReplaceFileStream (".<name>.tmp-<pid>-<n>"), or 0
// for any other name.
int TempFileProcess(const CString& fileName);
// Removes the temporary files in `folder` that CReplaceFileStreams of processes that no longer
// run left behind (a killed save or export, a killed cache write); those of running processes
// stay, and nothing else is touched. With `targetName`, only the temporary files of that
// target. Returns how many were removed; a folder that cannot be read removes none.
int RemoveLeftoverTempFiles(const CString& folder, const CString& targetName = CString());
