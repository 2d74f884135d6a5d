#pragma once
// CMemoryStream: a read-only byte stream over bytes the caller keeps alive (a buffer received
// from elsewhere, a test fixture). Reads never go past the end; writes write nothing.
#include "base/ByteStream.h"

class CMemoryStream : public IByteStream, public IMemoryBlock {
public:
    CMemoryStream(const void* data, int64_t length);

    int64_t GetLength() override { return m_length; }
    const uint8_t* GetPointer() override { return m_data; }
    int64_t GetPos() override { return m_pos; }
    int64_t GetSize() override { return m_length; }
    int64_t Read(void* buffer, int64_t count) override; // min(count, length - position)
    // From the start, or length - position from the end; clamped to 0..length.
    void Seek(int64_t position, bool fromEnd = false) override;
    int64_t Write(const void*, int64_t) override { return 0; }

private:
    const uint8_t* m_data;
    int64_t m_length;
    int64_t m_pos = 0;
};
