#include "base/ReplaceFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/Array.h"
#include "base/Format.h"
#include "base/Path.h"

static std::atomic<unsigned> g_tempCounter{0};

namespace {

// The name of a temporary file of the target: ".<name>.tmp-<pid>-<n>". The process id lets the
// next run tell a killed process's leftover from a save still in progress.
CString TempFileName(const CString& name, unsigned counter) {
    return FormatString(".%s.tmp-%d-%d", name, int(::getpid()), int(counter));
}

// The decimal number of text[from, to), or -1 when it is empty, not all digits or too long.
int ParseDigits(const char* text, size_t from, size_t to) {
    if (to <= from || to - from > 9) return -1;
    int value = 0;
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

bool IsProcessRunning(int pid) {
    if (pid <= 0) return false;
    if (pid == int(::getpid())) return true;
    // Signal 0 only asks; EPERM means it runs under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

int TempFileProcess(const CString& fileName) {
    const char* text = fileName.c_str();
    const size_t length = size_t(fileName.GetLength());
    static constexpr char kMark[] = ".tmp-";
    if (length < 2 || text[0] != '.') return 0;
    // The last mark: the target's own name may hold one too.
    const std::string name(text, length);
    const size_t mark = name.rfind(kMark);
    if (mark == std::string::npos || mark == 0) return 0;
    const size_t pidStart = mark + sizeof kMark - 1;
    const size_t dash = name.find('-', pidStart);
    if (dash == std::string::npos) return 0;
    const int pid = ParseDigits(text, pidStart, dash);
    if (pid <= 0 || ParseDigits(text, dash + 1, length) < 0) return 0;
    return pid;
}

int RemoveLeftoverTempFiles(const CString& folder, const CString& targetName) {
    DIR* dir = ::opendir(folder.IsEmpty() ? "." : folder.c_str());
    if (!dir) return 0;
    const std::string own = targetName.IsEmpty() ? std::string() : "." + targetName.Std() + ".tmp-";
    TArray<CString> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        const CString name(entry->d_name);
        if (!own.empty() && std::string(entry->d_name).compare(0, own.size(), own) != 0) continue;
        const int pid = TempFileProcess(name);
        if (pid > 0 && !IsProcessRunning(pid)) leftovers.Add(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const CString& name : leftovers) {
        // Only regular files: a folder or a link of that name is no leftover of a save.
        const CString path = AppendPath(folder, name);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

CReplaceFileStream::CReplaceFileStream(const CString& targetPath, bool durable)
    : m_target(targetPath), m_durable(durable) {
    CString name = GetFilenamePart(targetPath);
    // Only a regular file is ever replaced: renaming over a device, a FIFO or a folder would
    // destroy it instead of writing to it.
    struct stat st;
    const bool exists = ::stat(targetPath.c_str(), &st) == 0;
    if (name.IsEmpty() || (exists && !S_ISREG(st.st_mode))) throw CException(errorSaveFile, m_target);
    CString folder = GetFolderPart(targetPath);
    // What a killed save of the same file left goes first. The image cache is cleaned as a
    // whole by the program that holds its workspace, rather than once for every buffer.
    if (durable) RemoveLeftoverTempFiles(folder, name);
    // A name taken by a leftover or by another saver is skipped; any other failure is final.
    for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
        CString temp = folder + TempFileName(name, g_tempCounter++);
        if (PathExists(temp)) continue;
        try {
            m_file = std::make_unique<CFileStream>(temp, CFileStream::flagWrite | CFileStream::flagCreateNew);
            m_temp = temp;
        } catch (const CException& e) {
            if (!PathExists(temp)) throw CException(errorSaveFile, m_target, e.GetReason());
        }
    }
    if (!m_file) throw CException(errorSaveFile, m_target);
}

CReplaceFileStream::~CReplaceFileStream() {
    if (!m_committed) Discard();
}

void CReplaceFileStream::Discard() noexcept {
    m_file.reset();
    if (!m_temp.IsEmpty()) ::unlink(m_temp.c_str());
}

void CReplaceFileStream::Fail(const CException& e) const {
    throw CException(e.GetCode() == errorOpenFile ? errorOpenFile : errorSaveFile, m_target, e.GetReason());
}

CFileStream& CReplaceFileStream::File() {
    if (!m_file) throw CException(errorSaveFile, m_target);
    return *m_file;
}

int64_t CReplaceFileStream::GetPos() {
    try {
        return File().GetPos();
    } catch (const CException& e) {
        Fail(e);
    }
}

int64_t CReplaceFileStream::GetSize() {
    try {
        return File().GetSize();
    } catch (const CException& e) {
        Fail(e);
    }
}

int64_t CReplaceFileStream::Read(void* buffer, int64_t count) {
    try {
        return File().Read(buffer, count);
    } catch (const CException& e) {
        Fail(e);
    }
}

void CReplaceFileStream::Seek(int64_t position, bool fromEnd) {
    try {
        File().Seek(position, fromEnd);
    } catch (const CException& e) {
        Fail(e);
    }
}

int64_t CReplaceFileStream::Write(const void* buffer, int64_t count) {
    try {
        return File().Write(buffer, count);
    } catch (const CException& e) {
        Fail(e);
    }
}

void CReplaceFileStream::Commit() {
    if (m_committed) return;
    try {
        if (m_durable)
            File().Sync();
        else
            File().Flush();
    } catch (const CException& e) {
        Fail(e);
    }
    m_file.reset();
    // The new file keeps the permissions of the one it replaces.
    struct stat st;
    if (::stat(m_target.c_str(), &st) == 0) ::chmod(m_temp.c_str(), st.st_mode & 07777);
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) ThrowFileError(errorSaveFile, m_target);
    m_committed = true;
    if (!m_durable) return;
    // Make the rename itself durable. The file is already in place, so a folder that cannot be
    // synced (some file systems refuse) does not turn the save into a failure.
    CString folder = GetFolderPart(m_target);
    int fd = ::open(folder.IsEmpty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
