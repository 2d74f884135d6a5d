/*
 * Keeps the written bytes in one vector with a single position shared by reading and writing, so a
 * writer can seek back and patch earlier bytes before a test inspects the result.
 */
#pragma once
// CByteSink: a growable in-memory byte stream that the TIFF writer tests write into.
#include <cstring>
#include <vector>

#include "base/ByteStream.h"

class CByteSink : public IByteStream {
public:
    int64_t GetPos() override { return m_pos; }
    int64_t GetSize() override { return int64_t(m_bytes.size()); }
    int64_t Read(void* buffer, int64_t count) override {
        // A read is cut to what is left, and gives 0 at or past the end.
        const int64_t n = std::min<int64_t>(count, GetSize() - m_pos);
        if (n <= 0) return 0;
        std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    void Seek(int64_t position, bool fromEnd = false) override {
        // From the end, the position counts backwards: 4 in a stream of 10 bytes leads to 6.
        m_pos = fromEnd ? GetSize() - position : position;
    }
    int64_t Write(const void* buffer, int64_t count) override {
        // Writing past the end after a seek fills the gap with zeros.
        if (m_pos + count > GetSize()) m_bytes.resize(size_t(m_pos + count));
        std::memcpy(m_bytes.data() + m_pos, buffer, size_t(count));
        m_pos += count;
        ++m_writes;
        return count;
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // Little-endian, without a bounds check.
    uint32_t U16(size_t offset) const { return m_bytes[offset] | (m_bytes[offset + 1] << 8); }
    uint32_t U32(size_t offset) const { return U16(offset) | (U16(offset + 2) << 16); }
    // Counts calls of Write, not bytes.
    int m_writes = 0;

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_pos = 0;
};
