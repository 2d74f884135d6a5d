#pragma once
// CWORM: write-once, read-many memory. Reserves its whole address range at construction and
// commits 4096-byte pages as writes reach them, so the contents never move.
#include "base/ByteStream.h"

class CWORM : public IByteStream, public IMemoryBlock {
public:
    explicit CWORM(int64_t reservedSize);  // failure: code 2
    ~CWORM() override;
    CWORM(const CWORM&) = delete;
    CWORM& operator=(const CWORM&) = delete;

    int64_t GetLength() override { return m_written; }
    const uint8_t* GetPointer() override { return m_start; }
    int64_t GetPos() override { return m_pos; }
    int64_t GetSize() override { return m_written; }
    int64_t Read(void* buffer, int64_t count) override;
    void Seek(int64_t position, bool fromEnd = false) override;
    int64_t Write(const void* buffer, int64_t count) override;

private:
    void MakeUsable(int64_t size);  // commits pages up to `size`; beyond the reservation: code 2
    int64_t m_reserved;
    int64_t m_committed = 0;
    int64_t m_written = 0;
    uint8_t* m_start = nullptr;
    int64_t m_pos = 0;
};
