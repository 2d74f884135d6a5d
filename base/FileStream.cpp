#include "base/FileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

static constexpr int kWriteBufferSize = 65536;

CFileStream::CFileStream(const CString& path, int flags) : m_path(path), m_flags(flags) {
    // Never blocks on a FIFO or a device: only regular files are opened.
    int oflags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (flags & flagWrite) {
        oflags |= O_WRONLY | O_CREAT | ((flags & flagCreateNew) ? O_EXCL : O_TRUNC);
    } else if (flags & flagReadOnly) {
        // A read-only open never creates the file: an empty file left where the user's file
        // was missing would only hide the error.
        oflags |= O_RDONLY;
    } else {
        oflags |= O_RDWR | O_CREAT;
    }
    do {
        m_fd = ::open(path.c_str(), oflags, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) ThrowFileError(errorSaveFile, path);
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw CException(errorSaveFile, path);
    }
    // Sharing modes have no POSIX counterpart; other processes may always open the file.
}

CFileStream::~CFileStream() {
    try {
        Flush();
    } catch (const CException&) {
        // A destructor cannot report; callers that need to know flush or Sync first.
    }
    ::close(m_fd);
}

static std::atomic<FFileFaultHook> g_faultHook{nullptr};

void SetFileFaultHook(FFileFaultHook hook) {
    g_faultHook.store(hook);
}

// True when an installed fault hook refuses the operation on the file.
static bool FaultInjected(const CString& path) {
    const FFileFaultHook hook = g_faultHook.load(std::memory_order_relaxed);
    if (!hook || hook(path)) return false;
    errno = ENOSPC;
    return true;
}

static bool WriteAll(const CString& path, int fd, const uint8_t* data, int64_t count) {
    if (FaultInjected(path)) return false;
    while (count > 0) {
        ssize_t n = ::write(fd, data, size_t(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        count -= n;
    }
    return true;
}

void CFileStream::Flush() {
    if (m_used == 0) return;
    int used = m_used;
    // The buffer is emptied even on failure so the destructor does not write the bytes again.
    m_used = 0;
    if (!WriteAll(m_path, m_fd, m_buffer.get(), used)) ThrowFileError(errorSaveFile, m_path);
}

void CFileStream::Sync() {
    Flush();
    if (FaultInjected(m_path) || ::fsync(m_fd) != 0) ThrowFileError(errorSaveFile, m_path);
}

int64_t CFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (kWriteBufferSize - m_used < count) Flush();
    if (count > kWriteBufferSize - m_used) {
        if (!WriteAll(m_path, m_fd, static_cast<const uint8_t*>(buffer), count))
            ThrowFileError(errorSaveFile, m_path);
        return count;
    }
    if (!m_buffer) m_buffer = std::make_unique<uint8_t[]>(kWriteBufferSize);
    std::memcpy(m_buffer.get() + m_used, buffer, size_t(count));
    m_used += int(count);
    return count;
}

int64_t CFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Bytes still in the write buffer go to the file first, so the file pointer is where the
    // caller believes it is.
    Flush();
    int64_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (total < count) {
        ssize_t n = ::read(m_fd, out + total, size_t(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CException(errorOpenFile, m_path);
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

int64_t CFileStream::GetPos() {
    Flush();
    off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0) throw CException(errorOpenFile, m_path);
    return int64_t(pos);
}

int64_t CFileStream::GetSize() {
    Flush();
    struct stat st;
    if (::fstat(m_fd, &st) != 0) throw CException(errorOpenFile, m_path);
    return int64_t(st.st_size);
}

void CFileStream::Seek(int64_t position, bool fromEnd) {
    Flush();
    if (::lseek(m_fd, off_t(position), fromEnd ? SEEK_END : SEEK_SET) < 0)
        throw CException(errorOpenFile, m_path);
}

static bool SetLock(int fd, short type, int64_t offset, int64_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = off_t(length);
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

bool CFileStream::Lock(int64_t offset, int64_t length) {
    Flush();
    short type = (m_flags & flagWrite) || !(m_flags & flagReadOnly) ? F_WRLCK : F_RDLCK;
    if (SetLock(m_fd, type, offset, length)) return true;
    // Held by another process: the range is locked, which is what the caller asked for.
    if (errno == EACCES || errno == EAGAIN) return true;
    throw CException(errorOpenFile, m_path);
}

void CFileStream::Unlock(int64_t offset, int64_t length) {
    Flush();
    if (!SetLock(m_fd, F_UNLCK, offset, length)) throw CException(errorSaveFile, m_path);
}
