#pragma once
// CFileBlock: a whole file mapped read-only on first use; reads never go past its end.
#include "base/ByteStream.h"

class CFileBlock : public IByteStream, public IMemoryBlock {
public:
    explicit CFileBlock(const CString& path); // only records the path
    ~CFileBlock() override;
    CFileBlock(const CFileBlock&) = delete;
    CFileBlock& operator=(const CFileBlock&) = delete;

    // First use of any of these maps the file; failure throws code 4 with the path.
    int64_t GetLength() override;
    const uint8_t* GetPointer() override;
    int64_t GetPos() override;
    int64_t GetSize() override;
    int64_t Read(void* buffer, int64_t count) override; // min(count, length - position)
    void Seek(int64_t position, bool fromEnd = false) override;
    int64_t Write(const void*, int64_t) override { return 0; }

private:
    void Open();
    CString m_path;
    int m_fd = -1;
    const uint8_t* m_view = nullptr;
    int64_t m_length = 0;
    int64_t m_pos = 0;
    bool m_open = false;
};
