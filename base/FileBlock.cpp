#include "base/FileBlock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

// What GetPointer gives for an empty file, which is never mapped.
static const uint8_t kEmptyView[1] = {0};

CFileBlock::CFileBlock(const CString& path) : m_path(path) {}

CFileBlock::~CFileBlock() {
    if (m_view && m_view != kEmptyView) ::munmap(const_cast<uint8_t*>(m_view), size_t(m_length));
    if (m_fd >= 0) ::close(m_fd);
}

void CFileBlock::Open() {
    if (m_open) return;
    int fd;
    do {
        fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw CException(errorOpenFile, m_path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        uint64_t(st.st_size) > uint64_t(SIZE_MAX)) {
        ::close(fd);
        throw CException(errorOpenFile, m_path);
    }
    const uint8_t* view = kEmptyView;
    if (st.st_size > 0) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            throw CException(errorOpenFile, m_path);
        }
        view = static_cast<const uint8_t*>(p);
    }
    // The mapping keeps the file's contents reachable; the descriptor is not needed any more.
    ::close(fd);
    m_view = view;
    m_length = int64_t(st.st_size);
    m_pos = 0;
    m_open = true;
}

int64_t CFileBlock::GetLength() {
    Open();
    return m_length;
}

const uint8_t* CFileBlock::GetPointer() {
    Open();
    return m_view;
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
    int64_t n = count < m_length - m_pos ? count : m_length - m_pos;
    if (n <= 0) return 0;
    std::memcpy(buffer, m_view + m_pos, size_t(n));
    m_pos += n;
    return n;
}

void CFileBlock::Seek(int64_t position, bool fromEnd) {
    Open();
    // Kept inside the file so a later Read can never address memory outside the view.
    auto clamp = [this](int64_t p) { return p < 0 ? 0 : (p > m_length ? m_length : p); };
    m_pos = fromEnd ? m_length - clamp(position) : clamp(position);
}
