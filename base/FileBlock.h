#pragma once
// CFileBlock: a whole file read on first use; reads never go past its end.
//
// The file is opened without blocking and refused unless it is a regular file, so a FIFO, a
// device or a socket given as a frame or a workspace fails at once instead of waiting for a
// writer. Bytes are copied with pread, never mapped: a file that shrinks while it is read (a
// capture program still writing it, a copy over it) fails as that file's error instead of
// ending the program with a signal. Read takes only the bytes asked for; GetPointer reads the
// whole file into memory once.
#include <memory>

#include "base/BlockRecycler.h"
#include "base/ByteStream.h"

class CFileBlock : public IByteStream, public IMemoryBlock {
public:
    explicit CFileBlock(const CString& path); // only records the path
    ~CFileBlock() override;
    CFileBlock(const CFileBlock&) = delete;
    CFileBlock& operator=(const CFileBlock&) = delete;

    // First use of any of these opens the file; failure throws code 4 with the path. A file
    // that ends before the length it had when opened throws code 0 naming the file.
    int64_t GetLength() override;
    const uint8_t* GetPointer() override;
    int64_t GetPos() override;
    int64_t GetSize() override;
    int64_t Read(void* buffer, int64_t count) override; // min(count, length - position)
    void Seek(int64_t position, bool fromEnd = false) override;
    int64_t Write(const void*, int64_t) override { return 0; }

private:
    void Open();
    void ReadAt(int64_t offset, void* buffer, int64_t count);
    CString m_path;
    int m_fd = -1;
    std::unique_ptr<uint8_t[], SRecyclableDelete> m_contents; // the whole file, once GetPointer asked for it
    int64_t m_length = 0;
    int64_t m_pos = 0;
    bool m_open = false;
};

// Opens `path` for reading without blocking and returns the descriptor, or -1 with errno set
// (ENOENT, EACCES, ... or EINVAL for anything that is not a regular file). `size` receives the
// file's length.
int OpenRegularFileForReading(const CString& path, int64_t& size);

// The message of a file that ended early while it was read: "<path> changed while it was read."
CString FileChangedMessage(const CString& path);
