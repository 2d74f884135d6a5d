#include "base/ReplaceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "base/Format.h"
#include "base/Path.h"

static std::atomic<unsigned> g_tempCounter{0};

CReplaceFileStream::CReplaceFileStream(const CString& targetPath, bool durable)
    : m_target(targetPath), m_durable(durable) {
    CString name = GetFilenamePart(targetPath);
    // Only a regular file is ever replaced: renaming over a device, a FIFO or a folder would
    // destroy it instead of writing to it.
    struct stat st;
    const bool exists = ::stat(targetPath.c_str(), &st) == 0;
    if (name.IsEmpty() || (exists && !S_ISREG(st.st_mode))) throw CException(errorSaveFile, m_target);
    CString folder = GetFolderPart(targetPath);
    // A name taken by a leftover or by another saver is skipped; any other failure is final.
    for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
        CString temp = folder + FormatString(".%s.tmp-%d-%d", name, int(::getpid()), int(g_tempCounter++));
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
