/*
 * Reads a regular file on demand through one descriptor. The reading calls go through Open, which
 * fixes the length once, and later reads and seeks are bounded by that length. Read copies from
 * memory once GetPointer has loaded the file, and otherwise uses pread, which ignores the
 * descriptor's own offset, so m_pos alone holds the position.
 */
#include "base/FileBlock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "base/Format.h"

// What GetPointer gives for an empty file, which holds no bytes to point at.
static const uint8_t kEmptyContents[1] = {0};

int OpenRegularFileForReading(const CString& path, int64_t& size) {
    size = 0;
    int fd;
    do {
        // With O_NONBLOCK, opening a FIFO that has no writer returns at once, and the S_ISREG test
        // then refuses it.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode) || st.st_size < 0)
        error = EINVAL;
    if (error != 0) {
        ::close(fd);
        // close may overwrite errno, so the reason is put back for the caller.
        errno = error;
        return -1;
    }
    size = int64_t(st.st_size);
    return fd;
}

CString FileChangedMessage(const CString& path) {
    return FormatString("%s changed while it was read.", path);
}

CFileBlock::CFileBlock(const CString& path) : m_path(path) {}

CFileBlock::~CFileBlock() {
    if (m_fd >= 0) ::close(m_fd);
}

void CFileBlock::Open() {
    if (m_open) return;
    int64_t size = 0;
    const int fd = OpenRegularFileForReading(m_path, size);
    if (fd < 0) throw CException(errorOpenFile, m_path);
    m_fd = fd;
    m_length = size;
    m_pos = 0;
    // Set last, so after a failed open the next call tries again.
    m_open = true;
}

void CFileBlock::ReadAt(int64_t offset, void* buffer, int64_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pread(m_fd, out, size_t(count), off_t(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CException(errorOpenFile, m_path);
        }
        // pread returns 0 at end of file; with bytes still wanted, the file is now shorter than
        // when it was opened.
        if (n == 0) ThrowMessage(FileChangedMessage(m_path));
        out += n;
        offset += n;
        count -= n;
    }
}

int64_t CFileBlock::GetLength() {
    Open();
    return m_length;
}

const uint8_t* CFileBlock::GetPointer() {
    Open();
    if (m_length == 0) return kEmptyContents;
    if (!m_contents) {
        if (uint64_t(m_length) > uint64_t(SIZE_MAX)) ThrowOutOfMemory();
        // Frames are read whole one after another: their buffers are reused.
        std::unique_ptr<uint8_t[], SRecyclableDelete> contents(AllocateRecyclable<uint8_t>(size_t(m_length)));
        if (!contents) ThrowOutOfMemory();
        ReadAt(0, contents.get(), m_length);
        // Stored only after the whole read succeeded: if ReadAt throws, the buffer is released and
        // m_contents stays null.
        m_contents = std::move(contents);
    }
    return m_contents.get();
}

int64_t CFileBlock::GetPos() {
    Open();
    return m_pos;
}

int64_t CFileBlock::GetSize() {
    Open();
    return m_length;
}

int64_t CFileBlock::Read(void* buffer, int64_t count) {
    Open();
    // At position 90 of 100 bytes, a request for 20 gives 10. At the end, or for a negative count,
    // nothing is copied.
    int64_t n = count < m_length - m_pos ? count : m_length - m_pos;
    if (n <= 0) return 0;
    if (m_contents)
        std::memcpy(buffer, m_contents.get() + m_pos, size_t(n));
    else
        ReadAt(m_pos, buffer, n);
    m_pos += n;
    return n;
}

void CFileBlock::Seek(int64_t position, bool fromEnd) {
    Open();
    // Kept inside the file so a later Read never asks for bytes outside it.
    auto clamp = [this](int64_t p) { return p < 0 ? 0 : (p > m_length ? m_length : p); };
    // From the end, the position counts backwards: 10 in a 100-byte file gives 90, and a negative
    // value gives 100.
    m_pos = fromEnd ? m_length - clamp(position) : clamp(position);
}
