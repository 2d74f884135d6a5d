#include "image/ImageStore.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/FileBlock.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/Path.h"
#include "base/ReplaceFile.h"
#include "base/Text.h"

namespace {

// Cache file layout: magic "FFBP", version, width, height and (from version 2) bytes per pixel.
constexpr uint8_t kCacheMagic[4] = {0x46, 0x46, 0x42, 0x50};
constexpr uint32_t kCacheVersion = 2;
constexpr int64_t kHeaderSizeOld = 16; // versions 0 and 1: no bytes-per-pixel field, 16-bit
constexpr int64_t kHeaderSize = 20;
const char* const kCacheExtension = ".pbuffer";

std::atomic<FFitsPlaneLoader> g_fitsPlaneLoader{nullptr};

// The first cache write that failed on this thread since TakeCacheFailure last ran.
thread_local CString t_cacheFailure;
// The first cache write that failed on any thread since TakeFirstCacheFailure last ran.
std::mutex g_firstCacheFailureLock;
CString g_firstCacheFailure;

struct SEntry : SImageStoreEntry {
    // Set while the planes of one frame file are being registered, so that making room for
    // a later plane of the file never evicts an earlier one before it is looked up.
    bool pinned = false;
};

// The file part of a frame plane id "<path>:<index>" (all of an id without ':' after its first
// character).
CString FramePathOf(const CString& id) {
    const int colon = id.ReverseFind(':');
    return colon > 0 ? id.Left(colon) : id;
}

void FreePixels(void* pixels, int bytesPerPixel) {
    if (bytesPerPixel == 4)
        FreeRecyclable(static_cast<float*>(pixels));
    else
        FreeRecyclable(static_cast<uint16_t*>(pixels));
}

bool IsRegularFile(const CString& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int32_t LoadInt32(const uint8_t* bytes) {
    uint32_t value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return int32_t(value);
}

// What the header of a cache file says.
struct SCacheHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
};

// Reads and checks the header of a cache file, leaving the block at the first pixel. Anything
// but a complete file of a known version, a pixel type, a positive size and exactly as many
// pixel bytes as the header promises fails: such a file counts as absent, and what makes it
// runs again. Only regular files are opened (a FIFO would block a reader).
bool ReadCacheHeader(CFileBlock& block, SCacheHeader& header) {
    uint8_t bytes[kHeaderSize] = {};
    const int64_t length = block.GetLength();
    if (length < kHeaderSizeOld || block.Read(bytes, kHeaderSizeOld) != kHeaderSizeOld) return false;
    if (std::memcmp(bytes, kCacheMagic, 4) != 0) return false;
    const uint32_t version = uint32_t(LoadInt32(bytes + 4));
    if (version > kCacheVersion) return false;
    const int64_t headerSize = version == kCacheVersion ? kHeaderSize : kHeaderSizeOld;
    if (headerSize > kHeaderSizeOld &&
        block.Read(bytes + kHeaderSizeOld, headerSize - kHeaderSizeOld) != headerSize - kHeaderSizeOld)
        return false;
    header.width = LoadInt32(bytes + 8);
    header.height = LoadInt32(bytes + 12);
    header.bytesPerPixel = version == kCacheVersion ? LoadInt32(bytes + 16) : 2;
    if (header.bytesPerPixel != 2 && header.bytesPerPixel != 4) return false;
    if (header.width <= 0 || header.height <= 0) return false;
    // Checked by division so that no product can overflow; nothing is allocated for a header
    // that promises more than the file holds.
    const int64_t pixelCount = int64_t(header.width) * int64_t(header.height);
    if (pixelCount > (length - headerSize) / header.bytesPerPixel) return false;
    return length - headerSize == pixelCount * header.bytesPerPixel;
}

// A byte that may stand in a cache file name as it is. Separators, NUL and control
// characters must not, and '%' is the escape character itself.
bool IsOrdinaryNameChar(unsigned char c) {
    return c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != '%';
}

// The file name of an id without the extension. Ordinary ids are kept exactly; anything else
// is percent-encoded, which keeps the name inside the folder and distinct from every other id.
CString MakeSafeName(const CString& id) {
    if (id.IsEmpty()) return CString("%"); // no encoded id is a lone '%'
    static const char kHex[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(size_t(id.GetLength()));
    for (int i = 0; i < id.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(id[i]);
        // A leading '.' would turn "." and ".." into folder references and hide the file.
        if (IsOrdinaryNameChar(c) && !(i == 0 && c == '.')) {
            name += char(c);
        } else {
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    return CString(std::move(name));
}

template <class T> constexpr int32_t BytesOf() {
    return int32_t(sizeof(T));
}

// Keeps a failed cache write, as SaveToCache reports it: the first one for the thread it
// belongs to, and the first one of the run.
void KeepFirstFailure(CString& slot, const CString& message) {
    if (slot.IsEmpty()) slot = message;
    std::lock_guard<std::mutex> first(g_firstCacheFailureLock);
    if (g_firstCacheFailure.IsEmpty()) g_firstCacheFailure = message;
}

// Writes a cache file beside its target and renames it over it, so a reader (or the next run,
// after a killed process) finds the complete file or none. Not synced: a cache file damaged by
// a power failure reads as absent and is recomputed.
void WriteCacheFile(const CString& folder, const CString& path, int32_t width, int32_t height,
                    int32_t bytesPerPixel, const void* pixels) {
    // A cache folder deleted while the program runs is made again, so results go on being cached.
    if (!IsDirectory(folder)) CreateFolderTree(folder);
    CReplaceFileStream stream(path, /*durable=*/false);
    stream.Write(kCacheMagic, 4);
    WriteUInt32(stream, kCacheVersion);
    WriteInt32(stream, width);
    WriteInt32(stream, height);
    WriteInt32(stream, bytesPerPixel);
    stream.Write(pixels, int64_t(width) * height * bytesPerPixel);
    stream.Commit();
}

// True for the failures of a cache write that leave the computed buffer good (a full disk, a
// folder that cannot be written); anything else goes to the caller.
bool IsCacheWriteFailure(const CException& e) {
    return e.GetCode() == errorSaveFile || e.GetCode() == errorOpenFile;
}

// A cache file to be written by the writer thread, with its own copy of the pixels.
struct SPendingWrite {
    CString id;
    CString folder;
    CString path;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    std::unique_ptr<uint8_t[], SRecyclableDelete> pixels;
    bool writing = false; // a writer thread has taken it
    std::thread::id owner; // the thread that asked for it, which its failure is reported to

    int64_t Bytes() const { return int64_t(width) * height * bytesPerPixel; }
};

} // namespace

struct CImageStore::SImpl {
    CString cacheFolder;
    TArray<SEntry> buffers{10};
    TArray<SEntry> detached{10};
    CCriticalSection lock;
    // Frame files being decoded, each by one thread that does it outside the lock; a thread
    // that wants a buffer of such a file waits for `loaded` and looks again.
    TArray<CString> loading{10};
    int64_t roomBytes = 0; // of every CRoom alive
    std::condition_variable_any loaded;

    // Cache files written behind (SaveToCacheBehind): queued in order and written by up to
    // kWriters threads (the page cache takes a copy at about the speed the stack makes them,
    // so one thread falls behind); a write stays queued while it is being written, and a
    // write waits for an earlier one of its id. Guarded by `writeLock`, which is never held
    // while the store's lock is taken.
    static constexpr int kWriters = 3;
    std::mutex writeLock;
    std::condition_variable writeChanged;
    std::list<SPendingWrite> writes; // a list: writers keep references while others finish
    int64_t writeBytes = 0;
    bool stopWriter = false;
    std::vector<std::thread> writers;
    // Failures of queued writes, for the threads that queued them (see TakeCacheFailure).
    std::map<std::thread::id, CString> writeFailures;

    // The first queued write that no writer has taken and that no earlier write of its id
    // precedes; null when there is none.
    SPendingWrite* NextWrite() {
        for (auto write = writes.begin(); write != writes.end(); ++write) {
            if (write->writing) continue;
            bool earlier = false;
            for (auto other = writes.begin(); other != write && !earlier; ++other)
                earlier = other->id == write->id;
            if (!earlier) return &*write;
        }
        return nullptr;
    }

    bool IsQueued(const CString& id) const {
        for (const SPendingWrite& write : writes)
            if (write.id == id) return true;
        return false;
    }
    bool HasQueuedFrom(std::thread::id owner) const {
        for (const SPendingWrite& write : writes)
            if (write.owner == owner) return true;
        return false;
    }
    // Waits until the cache file of `id` is written, when a write of it is queued: whoever reads
    // the file (or replaces it) then sees what a direct write would have left.
    void WaitForWrite(const CString& id) {
        std::unique_lock<std::mutex> guard(writeLock);
        writeChanged.wait(guard, [&] { return !IsQueued(id); });
    }
    void FlushWrites() {
        std::unique_lock<std::mutex> guard(writeLock);
        writeChanged.wait(guard, [&] { return writes.empty(); });
    }
    void WriterLoop();
    template <class T> void SaveToCacheBehind(const TImagePlane<T>& plane);
    int64_t budget = kDefaultMemoryBudget;
    std::atomic<bool> keptForReopening{true};

    int FindById(const CString& id) const {
        for (int i = 0; i < buffers.GetSize(); ++i)
            if (buffers[i].id == id) return i; // ids hold file paths, which differ by case
        return -1;
    }
    int FindByPixels(const TArray<SEntry>& list, const void* pixels) const {
        if (!pixels) return -1;
        for (int i = 0; i < list.GetSize(); ++i)
            if (list[i].pixels == pixels) return i;
        return -1;
    }

    static int64_t EntryBytes(const SEntry& entry) {
        return int64_t(entry.width) * entry.height * entry.bytesPerPixel;
    }

    // Makes room for a new entry of `newBytes`: while the buffers in memory, the rooms held and
    // the new one together exceed the budget, or the list holds kMaxEntries, the oldest entry
    // that nobody borrows is freed. Borrowed (and pinned) entries stay, so the store may exceed
    // its budget while they are in use.
    void MakeRoom(int64_t newBytes) {
        int64_t total = newBytes;
        for (const SEntry& entry : buffers)
            total += EntryBytes(entry);
        total += roomBytes;
        for (int i = 0; i < buffers.GetSize() && (total > budget || buffers.GetSize() >= kMaxEntries);) {
            if (buffers[i].lockCount == 0 && !buffers[i].pinned) {
                total -= EntryBytes(buffers[i]);
                FreePixels(buffers[i].pixels, buffers[i].bytesPerPixel);
                buffers.RemoveAt(i);
            } else {
                ++i;
            }
        }
    }

    bool IsLoading(const CString& path) const {
        for (const CString& other : loading)
            if (other == path) return true;
        return false;
    }

    // Waits (releasing the lock) while the frame file at `path` is being decoded.
    void WaitForFile(std::unique_lock<CCriticalSection>& guard, const CString& path) {
        while (IsLoading(path))
            loaded.wait(guard);
    }

    // Decodes the frame file at `path` (if no other thread does) and returns the index of the
    // entry `frameId`, or -1. The decoder runs without the lock, so other buffers can be locked
    // meanwhile; what it registers is pinned until this thread has looked it up.
    int LoadFrameFile(CImageStore& store, std::unique_lock<CCriticalSection>& guard, const CString& path,
                      const CString& frameId);

    // Adds a new entry owning `pixels`; on failure the caller still owns them.
    void Append(const CString& id, int width, int height, void* pixels, int bytesPerPixel, bool pin = false) {
        SEntry entry;
        entry.id = id;
        entry.width = width;
        entry.height = height;
        entry.pixels = pixels;
        entry.bytesPerPixel = bytesPerPixel;
        entry.pinned = pin;
        MakeRoom(EntryBytes(entry));
        buffers.Add(entry);
    }

    // Gives the entry at `index` new pixels. Borrowers of the old pixels keep them alive
    // through the detached list; unborrowed old pixels are freed.
    void Replace(int index, const CString& id, int width, int height, void* pixels, int bytesPerPixel,
                 bool pin = false) {
        SEntry& entry = buffers[index];
        if (entry.lockCount > 0) {
            SEntry old = entry;
            old.pinned = false;
            detached.Add(old);
        } else {
            FreePixels(entry.pixels, entry.bytesPerPixel);
        }
        entry.id = id;
        entry.width = width;
        entry.height = height;
        entry.pixels = pixels;
        entry.bytesPerPixel = bytesPerPixel;
        entry.lockCount = 0;
        entry.pinned = pin;
    }

    // Reads a cache file into a new entry. Anything that is not a complete cache file of the
    // wanted pixel size counts as absent and leaves nothing behind.
    bool ReadCacheFile(const CString& id, const CString& path, int32_t wantedBytesPerPixel);

    template <class T> bool LockPlane(CImageStore& store, const CString& id, TImagePlane<T>& plane);
    template <class T> void UnlockPlane(TImagePlane<T>& plane);
    template <class T> void SaveToCache(const TImagePlane<T>& plane);

    CString CacheFilePath(const CString& id) const {
        if (cacheFolder.IsEmpty()) return CString();
        return AppendPath(cacheFolder, MakeSafeName(id) + kCacheExtension);
    }
};

bool CImageStore::SImpl::ReadCacheFile(const CString& id, const CString& path, int32_t wantedBytesPerPixel) {
    void* pixels = nullptr;
    SCacheHeader header;
    try {
        CFileBlock block(path);
        if (!ReadCacheHeader(block, header) || header.bytesPerPixel != wantedBytesPerPixel) return false;
        const int64_t pixelCount = int64_t(header.width) * int64_t(header.height);
        if (wantedBytesPerPixel == 4)
            pixels = AllocateRecyclable<float>(size_t(pixelCount));
        else
            pixels = AllocateRecyclable<uint16_t>(size_t(pixelCount));
        if (!pixels) ThrowOutOfMemory();
        const int64_t byteCount = pixelCount * wantedBytesPerPixel;
        if (block.Read(pixels, byteCount) != byteCount) ThrowMessage(FileChangedMessage(path));
    } catch (const CException& e) {
        FreePixels(pixels, wantedBytesPerPixel);
        if (e.GetCode() == errorOutOfMemory) throw;
        return false; // the file could not be read, or changed while it was read
    }
    try {
        Append(id, header.width, header.height, pixels, wantedBytesPerPixel);
    } catch (...) {
        FreePixels(pixels, wantedBytesPerPixel);
        throw;
    }
    return true;
}

int CImageStore::SImpl::LoadFrameFile(CImageStore& store, std::unique_lock<CCriticalSection>& guard,
                                      const CString& path, const CString& frameId) {
    WaitForFile(guard, path);
    // The thread that decoded the file may have registered the plane meanwhile.
    int index = FindById(frameId);
    if (index >= 0) return index;
    FFitsPlaneLoader loader = g_fitsPlaneLoader.load();
    if (!loader) return -1;
    loading.Add(path);
    // Under the lock again: the file is no longer being loaded, its planes may leave memory
    // like any other, and the threads waiting for it look again.
    auto finish = [&] {
        for (int i = 0; i < loading.GetSize(); ++i)
            if (loading[i] == path) {
                loading.RemoveAt(i);
                break;
            }
        for (SEntry& entry : buffers)
            if (entry.pinned && FramePathOf(entry.id) == path) entry.pinned = false;
        loaded.notify_all();
    };
    guard.unlock();
    try {
        loader(path, store);
    } catch (...) {
        guard.lock();
        finish();
        throw;
    }
    guard.lock();
    index = FindById(frameId);
    finish();
    return index;
}

template <class T>
bool CImageStore::SImpl::LockPlane(CImageStore& store, const CString& id, TImagePlane<T>& plane) {
    std::unique_lock<CCriticalSection> guard(lock);
    // Pixels the plane owns would be lost by filling it; its scales stay as the caller set them.
    if (plane.owns) {
        FreeRecyclable(plane.pixels);
        plane.pixels = nullptr;
        plane.owns = false;
    }
    int index = id.IsEmpty() ? -1 : FindById(id);
    if (index < 0 && !id.IsEmpty()) {
        const int colon = id.ReverseFind(':');
        const CString path = colon > 0 ? id.Left(colon) : id;
        const CString indexText = colon > 0 ? id.Mid(colon + 1) : CString();
        if (IsFrameFileName(path) && IsRegularFile(path)) {
            index =
                LoadFrameFile(store, guard, path, FormatString("%s:%d", path, ParseIntegerOr(indexText, 0)));
        } else {
            const CString cachePath = CacheFilePath(id);
            if (!cachePath.IsEmpty()) WaitForWrite(id);
            if (!cachePath.IsEmpty() && ReadCacheFile(id, cachePath, BytesOf<T>()))
                index = buffers.GetSize() - 1;
        }
    }
    // An entry of the other pixel type is not this buffer: its pixels are a different size.
    if (index < 0 || buffers[index].bytesPerPixel != BytesOf<T>()) {
        plane.Reset();
        return false;
    }
    SEntry& entry = buffers[index];
    ++entry.lockCount;
    plane.id = id;
    plane.width = entry.width;
    plane.height = entry.height;
    plane.pixels = static_cast<T*>(entry.pixels);
    plane.owns = false;
    return true;
}

template <class T> void CImageStore::SImpl::UnlockPlane(TImagePlane<T>& plane) {
    CAutoLock guard(lock);
    // Pixels of the store are recognised by their address, whatever the plane's id and flag.
    int index = FindByPixels(detached, plane.pixels);
    if (index >= 0) {
        SEntry& entry = detached[index];
        if (--entry.lockCount <= 0) {
            FreePixels(entry.pixels, entry.bytesPerPixel);
            detached.RemoveAt(index);
        }
        plane.Reset();
        return;
    }
    index = FindByPixels(buffers, plane.pixels);
    if (index >= 0) {
        SEntry& entry = buffers[index];
        if (entry.lockCount > 0) --entry.lockCount;
        plane.Reset();
        return;
    }
    if (plane.id.IsEmpty() || (plane.owns && plane.IsEmpty())) {
        plane.Free();
        return;
    }
    if (!plane.owns) {
        // Neither pixels of the store nor the plane's own: nothing to give back or free.
        plane.Reset();
        return;
    }
    index = FindById(plane.id);
    if (index >= 0)
        Replace(index, plane.id, plane.width, plane.height, plane.pixels, BytesOf<T>());
    else
        Append(plane.id, plane.width, plane.height, plane.pixels, BytesOf<T>());
    plane.Detach();
}

template <class T> void CImageStore::SImpl::SaveToCache(const TImagePlane<T>& plane) {
    CAutoLock guard(lock);
    if (cacheFolder.IsEmpty() || plane.IsEmpty() || plane.id.IsEmpty()) return;
    // A write of the id still queued must not land over this newer one.
    WaitForWrite(plane.id);
    try {
        WriteCacheFile(cacheFolder, CacheFilePath(plane.id), plane.width, plane.height, BytesOf<T>(),
                       plane.pixels);
    } catch (const CException& e) {
        // The computed buffer is still good; only its copy on disk is missing, so the work goes
        // on and the failure is shown where the work is reported.
        if (!IsCacheWriteFailure(e)) throw;
        KeepFirstFailure(t_cacheFailure, e.GetFullMessage());
    }
}

template <class T> void CImageStore::SImpl::SaveToCacheBehind(const TImagePlane<T>& plane) {
    SPendingWrite write;
    {
        CAutoLock guard(lock);
        if (cacheFolder.IsEmpty() || plane.IsEmpty() || plane.id.IsEmpty()) return;
        write.id = plane.id;
        write.folder = cacheFolder;
        write.path = CacheFilePath(plane.id);
    }
    write.width = plane.width;
    write.height = plane.height;
    write.bytesPerPixel = BytesOf<T>();
    write.owner = std::this_thread::get_id();
    write.pixels.reset(AllocateRecyclable<uint8_t>(size_t(write.Bytes())));
    if (!write.pixels) {
        // No memory for a copy: the plane is written now instead.
        SaveToCache(plane);
        return;
    }
    std::memcpy(write.pixels.get(), plane.pixels, size_t(write.Bytes()));
    std::unique_lock<std::mutex> guard(writeLock);
    // A bounded amount of pixels waits for the disk; beyond it the caller waits too.
    writeChanged.wait(guard,
                      [&] { return writes.empty() || writeBytes + write.Bytes() <= kWriteBehindBytes; });
    writes.push_back(std::move(write));
    writeBytes += writes.back().Bytes();
    // Another writer starts while more files wait than there are writers.
    if (int(writers.size()) < kWriters && writes.size() > writers.size()) {
        try {
            writers.emplace_back([this] { WriterLoop(); });
        } catch (...) {
            // The writers there are write it; without any it is written now.
            if (writers.empty()) {
                writeBytes -= writes.back().Bytes();
                writes.pop_back();
                guard.unlock();
                SaveToCache(plane);
                return;
            }
        }
    }
    writeChanged.notify_all();
}

void CImageStore::SImpl::WriterLoop() {
    std::unique_lock<std::mutex> guard(writeLock);
    for (;;) {
        SPendingWrite* next = nullptr;
        writeChanged.wait(guard,
                          [&] { return (next = NextWrite()) != nullptr || (stopWriter && writes.empty()); });
        if (!next) return; // stopping, and everything is written
        SPendingWrite& write = *next;
        write.writing = true;
        guard.unlock();
        CString failure;
        try {
            WriteCacheFile(write.folder, write.path, write.width, write.height, write.bytesPerPixel,
                           write.pixels.get());
        } catch (const CException& e) {
            // Any failure leaves only the cache file missing; it is reported like a failed write.
            failure = e.GetFullMessage();
        } catch (...) {
            failure = FormatString("Unable to save file: \"%s\"", write.path);
        }
        guard.lock();
        if (!failure.IsEmpty()) KeepFirstFailure(writeFailures[write.owner], failure);
        writeBytes -= write.Bytes();
        // Other writers' entries may stand before this one.
        for (auto entry = writes.begin(); entry != writes.end(); ++entry)
            if (&*entry == &write) {
                writes.erase(entry);
                break;
            }
        writeChanged.notify_all();
    }
}

CString CImageStore::TakeFirstCacheFailure() {
    GetImageStore().m_impl->FlushWrites();
    std::lock_guard<std::mutex> first(g_firstCacheFailureLock);
    CString failure = std::move(g_firstCacheFailure);
    g_firstCacheFailure.Empty();
    return failure;
}

CString CImageStore::TakeCacheFailure() {
    // The writes this thread queued belong to its work: their outcome is part of its report.
    SImpl& impl = *GetImageStore().m_impl;
    {
        std::unique_lock<std::mutex> guard(impl.writeLock);
        const std::thread::id self = std::this_thread::get_id();
        impl.writeChanged.wait(guard, [&] { return !impl.HasQueuedFrom(self); });
        auto failure = impl.writeFailures.find(self);
        if (failure != impl.writeFailures.end()) {
            if (t_cacheFailure.IsEmpty()) t_cacheFailure = failure->second;
            impl.writeFailures.erase(failure);
        }
    }
    CString failure = std::move(t_cacheFailure);
    t_cacheFailure.Empty();
    return failure;
}

CImageStore::CImageStore() : m_impl(new SImpl) {}

CImageStore::~CImageStore() {
    {
        std::lock_guard<std::mutex> guard(m_impl->writeLock);
        m_impl->stopWriter = true;
        m_impl->writeChanged.notify_all();
    }
    for (std::thread& writer : m_impl->writers)
        writer.join();
    for (SEntry& entry : m_impl->buffers)
        FreePixels(entry.pixels, entry.bytesPerPixel);
    for (SEntry& entry : m_impl->detached)
        FreePixels(entry.pixels, entry.bytesPerPixel);
    delete m_impl;
}

void CImageStore::SetCacheFolder(const CString& folder) {
    CAutoLock guard(m_impl->lock);
    // Files queued for the folder left behind are written there first.
    m_impl->FlushWrites();
    m_impl->cacheFolder = folder;
    // A folder that cannot be created shows up as a failing write when a buffer is saved.
    if (!folder.IsEmpty()) CreateFolderTree(folder);
}

CString CImageStore::GetCacheFolder() {
    CAutoLock guard(m_impl->lock);
    return m_impl->cacheFolder;
}

void CImageStore::FreeAll() {
    CAutoLock guard(m_impl->lock);
    m_impl->FlushWrites();
    // A buffer still borrowed is not freed under its reader: it waits on the detached list.
    for (SEntry& entry : m_impl->buffers) {
        if (entry.lockCount > 0) {
            entry.pinned = false;
            m_impl->detached.Add(entry);
        } else {
            FreePixels(entry.pixels, entry.bytesPerPixel);
        }
        entry.pixels = nullptr;
    }
    m_impl->buffers.RemoveAll();
}

bool CImageStore::GetBufferInfo(const CString& id, int& width, int& height, int& bytesPerPixel) {
    std::unique_lock<CCriticalSection> guard(m_impl->lock);
    width = height = bytesPerPixel = 0;
    if (id.IsEmpty()) return false;
    // A frame file being decoded has its planes in memory once the decoder is done.
    if (m_impl->loading.GetSize() > 0) m_impl->WaitForFile(guard, FramePathOf(id));
    const int index = m_impl->FindById(id);
    if (index >= 0) {
        const SEntry& entry = m_impl->buffers[index];
        width = entry.width;
        height = entry.height;
        bytesPerPixel = entry.bytesPerPixel;
        return true;
    }
    const CString path = m_impl->CacheFilePath(id);
    if (path.IsEmpty()) return false;
    m_impl->WaitForWrite(id);
    try {
        CFileBlock block(path);
        SCacheHeader header;
        if (!ReadCacheHeader(block, header)) return false;
        width = header.width;
        height = header.height;
        bytesPerPixel = header.bytesPerPixel;
        return true;
    } catch (const CException&) {
        return false; // missing, not a regular file, or unreadable
    }
}

bool CImageStore::HasBuffer(const CString& id, int bytesPerPixel, int width, int height) {
    int w = 0, h = 0, bpp = 0;
    if (!GetBufferInfo(id, w, h, bpp)) return false;
    return (bytesPerPixel == 0 || bpp == bytesPerPixel) && (width <= 0 || (w == width && h == height));
}

bool CImageStore::LockPlane(const CString& id, CImagePlane16& plane) {
    return m_impl->LockPlane(*this, id, plane);
}

bool CImageStore::LockPlane(const CString& id, CImagePlaneFloat& plane) {
    return m_impl->LockPlane(*this, id, plane);
}

void CImageStore::UnlockPlane(CImagePlane16& plane) {
    m_impl->UnlockPlane(plane);
}

void CImageStore::UnlockPlane(CImagePlaneFloat& plane) {
    m_impl->UnlockPlane(plane);
}

void CImageStore::SaveToCache(const CImagePlane16& plane) {
    m_impl->SaveToCache(plane);
}

void CImageStore::SaveToCache(const CImagePlaneFloat& plane) {
    m_impl->SaveToCache(plane);
}

void CImageStore::SetCacheKeptForReopening(bool kept) {
    m_impl->keptForReopening = kept;
}

bool CImageStore::IsCacheKeptForReopening() const {
    return m_impl->keptForReopening;
}

void CImageStore::SaveToCacheBehind(const CImagePlane16& plane) {
    m_impl->SaveToCacheBehind(plane);
}

void CImageStore::SaveToCacheBehind(const CImagePlaneFloat& plane) {
    m_impl->SaveToCacheBehind(plane);
}

void CImageStore::FlushCacheWrites() {
    m_impl->FlushWrites();
}

CString CImageStore::GetCacheFilePath(const CString& id) {
    CAutoLock guard(m_impl->lock);
    // The caller may look at the file itself.
    m_impl->WaitForWrite(id);
    return m_impl->CacheFilePath(id);
}

void CImageStore::RegisterPlane(const CString& id, int width, int height, uint16_t* pixels) {
    CAutoLock guard(m_impl->lock);
    if (id.IsEmpty() || width <= 0 || height <= 0 || !pixels) {
        FreeRecyclable(pixels);
        return;
    }
    // The planes of a file being decoded stay until the thread that loads it has looked them up.
    const bool pin = m_impl->IsLoading(FramePathOf(id));
    try {
        const int index = m_impl->FindById(id);
        if (index >= 0)
            m_impl->Replace(index, id, width, height, pixels, 2, pin);
        else
            m_impl->Append(id, width, height, pixels, 2, pin);
    } catch (...) {
        FreeRecyclable(pixels);
        throw;
    }
}

CImageStore::CRoom::CRoom(CImageStore& store, int64_t bytes)
    : m_store(store), m_bytes(std::max<int64_t>(bytes, 0)) {
    CAutoLock guard(m_store.m_impl->lock);
    m_store.m_impl->MakeRoom(m_bytes);
    m_store.m_impl->roomBytes += m_bytes;
}

CImageStore::CRoom::~CRoom() {
    CAutoLock guard(m_store.m_impl->lock);
    m_store.m_impl->roomBytes -= m_bytes;
}

void CImageStore::SetFitsPlaneLoader(FFitsPlaneLoader loader) {
    g_fitsPlaneLoader.store(loader);
}

void CImageStore::SetMemoryBudget(int64_t bytes) {
    CAutoLock guard(m_impl->lock);
    m_impl->budget = bytes > 0 ? bytes : kDefaultMemoryBudget;
}

int64_t CImageStore::GetMemoryBudget() {
    CAutoLock guard(m_impl->lock);
    return m_impl->budget;
}

int64_t CImageStore::GetResidentBytes() {
    CAutoLock guard(m_impl->lock);
    int64_t total = 0;
    for (const SEntry& entry : m_impl->buffers)
        total += SImpl::EntryBytes(entry);
    return total;
}

int CImageStore::GetBufferCount() {
    CAutoLock guard(m_impl->lock);
    return m_impl->buffers.GetSize();
}

int CImageStore::GetDetachedCount() {
    CAutoLock guard(m_impl->lock);
    return m_impl->detached.GetSize();
}

int CImageStore::GetLockCount(const CString& id) {
    CAutoLock guard(m_impl->lock);
    const int index = m_impl->FindById(id);
    return index >= 0 ? m_impl->buffers[index].lockCount : 0;
}

CImageStore& GetImageStore() {
    static CImageStore store;
    return store;
}
