/*
 * A byte stream over one reserved address range. Reads and writes share a single position, and
 * both Write and Seek go through MakeUsable before touching new pages. Positions satisfy m_pos <=
 * m_written <= m_reserved, which the subtractions in the bounds checks rely on.
 */
#include "base/WORM.h"

#include <sys/mman.h>

#include <cstring>

static constexpr int64_t kPageSize = 4096;

static int64_t RoundUpToPage(int64_t size) {
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

CWORM::CWORM(int64_t reservedSize) : m_reserved(reservedSize > 0 ? reservedSize : 0) {
    if (m_reserved == 0) return;
    // Keeps the rounding up to a page from overflowing.
    if (m_reserved > INT64_MAX - kPageSize) ThrowOutOfMemory();
    // The last partial page is reserved too, so the whole requested size can be committed.
    void* p = ::mmap(nullptr, size_t(RoundUpToPage(m_reserved)), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) ThrowOutOfMemory();
    m_start = static_cast<uint8_t*>(p);
}

CWORM::~CWORM() {
    if (m_start) ::munmap(m_start, size_t(RoundUpToPage(m_reserved)));
}

void CWORM::MakeUsable(int64_t size) {
    // Committed pages may run past the reserved size (the last page is whole); the limit is
    // the size itself.
    if (size > m_reserved) ThrowOutOfMemory();
    if (size <= m_committed) return;
    // With 4096 bytes committed, a size of 5000 rounds to 8192 and only the second page is
    // unprotected. m_committed stays a page multiple, as mprotect requires of its start address.
    int64_t commit = RoundUpToPage(size);
    if (::mprotect(m_start + m_committed, size_t(commit - m_committed), PROT_READ | PROT_WRITE) != 0)
        ThrowOutOfMemory();
    m_committed = commit;
}

int64_t CWORM::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Compared by subtraction, since m_pos + count could overflow.
    if (count > m_reserved - m_pos) ThrowOutOfMemory();
    MakeUsable(m_pos + count);
    std::memcpy(m_start + m_pos, buffer, size_t(count));
    m_pos += count;
    // Writing over earlier bytes leaves the length unchanged.
    if (m_pos > m_written) m_written = m_pos;
    return count;
}

int64_t CWORM::Read(void* buffer, int64_t count) {
    int64_t n = count < m_written - m_pos ? count : m_written - m_pos;
    if (n <= 0) return 0;
    std::memcpy(buffer, m_start + m_pos, size_t(n));
    m_pos += n;
    return n;
}

void CWORM::Seek(int64_t position, bool fromEnd) {
    int64_t target = position;
    if (fromEnd) {
        // With 100 bytes written, -30 moves to 70 and -200 stops at 0.
        if (position <= 0) {
            m_pos = position < -m_written ? 0 : m_written + position;
            return;
        }
        if (position > m_reserved - m_written) ThrowOutOfMemory();
        target = m_written + position;
    }
    if (target < 0) target = 0;
    // Runs before the position changes, so a failed seek leaves it as it was. Seeking past the end
    // lengthens the contents, and bytes skipped over read as zero because anonymous pages start
    // zeroed.
    MakeUsable(target);
    m_pos = target;
    if (m_pos > m_written) m_written = m_pos;
}
