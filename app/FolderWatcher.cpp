/*
 * Finds finished frame files in a folder by comparing what successive scans see. Poll scans, waits
 * once on the inotify descriptor if nothing was ready, and scans again. Scan keeps the last size
 * and change time of each candidate in m_pending and moves its path to m_reported when it is
 * handed on. IsFrameFileComplete judges the contents, so a pause in writing alone does not make a
 * file count as whole. Events carry no information here beyond the wake-up.
 */
#include "app/FolderWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FramePaths.h"
#include "base/Exception.h"
#include "base/FileStream.h"
#include "base/FrameFiles.h"
#include "fits/FitsHeader.h"
#include "workspace/ImageNode.h"

namespace {

// Settle times after which an unchanged file that is still no whole frame is reported anyway.
constexpr int kGiveUpSettles = 5;

// Nanoseconds rather than whole seconds, so that two writes within one second can still be told
// apart.
int64_t ChangeTime(const struct stat& info) {
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Bytes of the header and data of the primary image, from its header; -1 when unknown.
int64_t DeclaredBytes(CFileStream& stream, int64_t fileSize) {
    CFitsHeader header;
    ParseHeader(stream, header);
    // The position after parsing serves as the length of the header.
    const int64_t headerBytes = stream.GetPos();
    const int axes = header.GetAxisCount();
    // Without axes there is no data size to compute. A file of whole FITS blocks is then taken as
    // it is: returning its own size makes the caller's comparison pass.
    if (axes <= 0) return fileSize >= headerBytes && fileSize % CFitsHeader::kBlockSize == 0 ? fileSize : -1;
    int64_t samples = 1;
    for (int i = 0; i < axes && i < 3; ++i) {
        const int n = header.GetAxis(i);
        if (n <= 0) return -1;
        samples *= n;
        if (samples > (int64_t(1) << 40)) return -1;
    }
    const int bitpix = header.GetInteger("BITPIX");
    // A negative BITPIX marks floating point and its magnitude is the sample width in bits. With
    // 1000 x 1000 samples at -32 this gives 1000000 * 32 / 8 = 4000000 bytes. The fill after the
    // data is not counted, so a file lacking only that still passes.
    const int64_t bytes = samples * (bitpix < 0 ? -bitpix : bitpix) / 8;
    return headerBytes + bytes;
}

} // namespace

bool IsFrameFileComplete(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    try {
        const CString name(path);
        // Compressed files skip the byte count, since their size on disk cannot be compared with
        // the size the header declares.
        const bool plain =
            !IsGzipFrameFileName(name) && !CString(path.substr(path.size() - 3)).EqualsNoCase(".fz");
        if (plain) {
            CFileStream stream(name, CFileStream::flagReadOnly);
            const int64_t declared = DeclaredBytes(stream, int64_t(info.st_size));
            if (declared < 0 || int64_t(info.st_size) < declared) return false;
        }
        // The frame's own reader decides whether its header is whole and names an image.
        std::unique_ptr<IImageNode> frame(CreateImageNode(0, name));
        return frame != nullptr;
    } catch (...) {
        // A header cut off in the middle may make the reader throw; that means "not whole yet",
        // not a failure of the watch.
        return false;
    }
}

CFolderWatcher::CFolderWatcher(const std::string& folder, std::chrono::milliseconds settle)
    : m_folder(folder), m_settle(settle) {
    if (!std::filesystem::is_directory(folder))
        ThrowMessage(CString("\"" + folder + "\" is not a folder that can be watched."));
    // Non-blocking, because Drain reads until nothing is left and would otherwise hang on the
    // empty queue.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0 || inotify_add_watch(m_inotify, folder.c_str(),
                                           IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY) < 0) {
        // The reason is taken before close, which may change errno. The descriptor is closed by
        // hand because the destructor does not run when a constructor throws.
        const std::string reason = std::strerror(errno);
        if (m_inotify >= 0) close(m_inotify);
        ThrowMessage(CString("The folder \"" + folder + "\" cannot be watched: " + reason + "."));
    }
}

CFolderWatcher::~CFolderWatcher() {
    if (m_inotify >= 0) close(m_inotify);
}

// Empties the event queue without looking at the events. Events left in it would make the next
// wait return at once.
void CFolderWatcher::Drain() {
    alignas(struct inotify_event) char buffer[4096];
    while (read(m_inotify, buffer, sizeof buffer) > 0) {
    }
}

void CFolderWatcher::Scan(std::vector<std::string>& complete) {
    const auto now = std::chrono::steady_clock::now();
    std::error_code error;
    std::filesystem::directory_iterator entries(m_folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string path = entries->path().string();
        // A path once reported or ignored stays out, even if the file is written again later.
        if (m_reported.count(path) || !IsFrameFileName(CString(entries->path().filename().string())))
            continue;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A path seen for the first time gets size -1, which matches no file, so the branch below
        // starts its settle clock.
        SSeen& seen = m_pending[path];
        if (seen.size != int64_t(info.st_size) || seen.changed != ChangeTime(info)) {
            seen.size = int64_t(info.st_size);
            seen.changed = ChangeTime(info);
            seen.since = now;
            continue;
        }
        // A file that stays unchanged but never becomes a whole frame is handed on after a
        // while all the same: reading it then names what is wrong with it.
        if (now - seen.since < m_settle) continue;
        // With a settle time of 2 s, a whole file is reported by the first scan at least 2 s after
        // its last change, an incomplete one after 5 * 2 = 10 s.
        if (!IsFrameFileComplete(path) && now - seen.since < kGiveUpSettles * m_settle) continue;
        complete.push_back(path);
        m_reported.insert(path);
        m_pending.erase(path);
    }
}

// Waits at most once per call. An event from a file still being written can therefore end the call
// early with an empty list, and the caller has to keep polling.
std::vector<std::string> CFolderWatcher::Poll(std::chrono::milliseconds timeout) {
    std::vector<std::string> complete;
    Scan(complete);
    if (complete.empty()) {
        // Wake on a change, or in time to see a pending file settle.
        auto wait = timeout;
        // With a settle time of 2000 ms the wait is at most 1001 ms. The extra millisecond keeps
        // it above zero for a tiny settle time, which would otherwise turn a polling caller into a
        // busy loop.
        if (!m_pending.empty()) wait = std::min(wait, m_settle / 2 + std::chrono::milliseconds(1));
        pollfd fd{m_inotify, POLLIN, 0};
        // A timeout gives 0 and a signal -1; both skip the drain and go straight to the second
        // scan.
        if (::poll(&fd, 1, int(wait.count())) > 0) Drain();
        Scan(complete);
    }
    TArray<CString> sorted;
    for (const std::string& path : complete)
        sorted.Add(CString(path));
    // Directory iteration has no defined order, so the batch is sorted before it is returned.
    SortAsAddImages(sorted);
    complete.clear();
    for (const CString& path : sorted)
        complete.push_back(path.Std());
    return complete;
}
