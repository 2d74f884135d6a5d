/*
 * Serves a caller's buffer through one position, which Read advances and Seek clamps to 0..length,
 * so the count of bytes left never goes negative.
 */
#include "base/MemoryStream.h"

#include <cstring>

// Null data or a negative length gives an empty stream.
CMemoryStream::CMemoryStream(const void* data, int64_t length)
    : m_data(static_cast<const uint8_t*>(data)), m_length(data && length > 0 ? length : 0) {}

int64_t CMemoryStream::Read(void* buffer, int64_t count) {
    const int64_t n = count <= 0 ? 0 : (count < m_length - m_pos ? count : m_length - m_pos);
    if (n > 0) std::memcpy(buffer, m_data + m_pos, size_t(n));
    m_pos += n;
    return n;
}

void CMemoryStream::Seek(int64_t position, bool fromEnd) {
    int64_t target = fromEnd ? m_length - position : position;
    m_pos = target < 0 ? 0 : (target > m_length ? m_length : target);
}
