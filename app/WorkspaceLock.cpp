#include "app/WorkspaceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "image/ImageStore.h"

namespace {

constexpr int kPollMs = 50;

// The process id a holder wrote into the lock file, 0 when it cannot be read.
long ReadOwner(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    return std::strtol(text, nullptr, 10);
}

// True when `fd` is still the file at `path`: a holder that let go removes the file, and a
// lock taken on the removed file would guard nothing.
bool StillThere(int fd, const CString& path) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

} // namespace

CString CWorkspaceLock::LockPathOf(const CString& workspacePath) {
    return GetFolderPart(workspacePath) + "." + GetFilenamePart(workspacePath) + ".lock";
}

void CWorkspaceLock::Acquire(const CString& workspacePath, int waitMs) {
    Release();
    const CString path = LockPathOf(workspacePath);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    for (;;) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // Read-only media or a folder of someone else: no one can save there through us.
            if (errno == EACCES || errno == EROFS || errno == EPERM) return;
            // A folder that does not exist fails later when the workspace is read or written.
            if (errno == ENOENT || errno == ENOTDIR) return;
            throw CException(errorOpenFile, path);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw CException(errorOpenFile, path);
        }
        int result;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            if (!StillThere(fd, path)) {
                ::close(fd);
                continue;
            }
            const std::string pid = std::to_string(long(::getpid())) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
                // The id only serves the message of a second program; the lock holds without it.
            }
            m_fd = fd;
            m_path = path;
            m_workspace = workspacePath;
            return;
        }
        if (errno != EWOULDBLOCK) {
            // A file system without locks: working without one beats refusing every command.
            ::close(fd);
            return;
        }
        const long owner = ReadOwner(fd);
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            ThrowMessage(
                FormatString("The workspace is in use by another Starloom (process %d).", int(owner)));
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void CWorkspaceLock::Release() {
    if (m_fd < 0) return;
    // Cache files still being written behind belong to this workspace: none may land after
    // another program has taken it over.
    GetImageStore().FlushCacheWrites();
    // Removed while still held, so that whoever waits on this file sees it is gone and opens
    // the next one.
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_path = CString();
    m_workspace = CString();
}

void CWorkspaceLock::TakeFrom(CWorkspaceLock& other) {
    if (&other == this) return;
    Release();
    m_fd = other.m_fd;
    m_path = other.m_path;
    m_workspace = other.m_workspace;
    other.m_fd = -1;
    other.m_path = CString();
    other.m_workspace = CString();
}
