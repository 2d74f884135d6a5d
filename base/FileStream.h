#pragma once
// CFileStream: a file opened with POSIX calls, writes buffered in 64 KiB (a failed buffered
// write shows at the next flush: Flush, Sync, GetPos, GetSize, Seek, Read). Without flagWrite
// or flagReadOnly a missing file is created empty. One thread at a time.
#include <memory>

#include "base/ByteStream.h"

// Fault injection for tests of full disks and failing devices: while a hook is installed,
// every write and sync of a CFileStream (and so of every file the program saves) asks it
// first, and a false answer fails that call as a full disk would (code 5). No hook is
// installed unless a test sets one. Any thread may install or remove it; the hook runs on the
// writing thread and must not write through a CFileStream itself.
using FFileFaultHook = bool (*)(const CString& path);
void SetFileFaultHook(FFileFaultHook hook);

class CFileStream : public IByteStream {
public:
    enum {
        flagWrite = 1,     // create or truncate, write access
        flagCreateNew = 2, // with flagWrite: fail if the file exists
        flagShare = 4,
        flagReadOnly = 8, // without flagWrite: read access only, the file must exist
    };
    // Opens the file; any failure throws code 5 with the path.
    CFileStream(const CString& path, int flags);
    ~CFileStream() override; // flushes (errors swallowed), closes

    int64_t GetPos() override;
    int64_t GetSize() override;
    int64_t Read(void* buffer, int64_t count) override; // failure: code 4
    void Seek(int64_t position, bool fromEnd = false) override;
    int64_t Write(const void* buffer, int64_t count) override; // failure: code 5
    bool Lock(int64_t offset, int64_t length) override;
    void Unlock(int64_t offset, int64_t length) override;

    // Writes the buffer out; failure throws code 5.
    void Flush();
    // Flushes and fsyncs the file to disk; failure throws code 5.
    void Sync();
    const CString& GetPath() const { return m_path; }

private:
    CString m_path;
    int m_flags;
    int m_fd = -1;
    std::unique_ptr<uint8_t[]> m_buffer;
    int m_used = 0;
};
