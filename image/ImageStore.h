#pragma once
// CImageStore: the one process-wide store of named pixel buffers.
//
// Threading: one recursive lock guards every public operation for its whole duration (cache
// file I/O included, but for the writes of SaveToCacheBehind, which its writer thread does
// under a lock of its own), except the decoding of frame files: LockPlane runs the frame loader
// without the lock, so that other threads lock other buffers meanwhile, and a thread that wants
// a buffer of a file being decoded (LockPlane, HasBuffer, GetBufferInfo) waits until the
// decoder has registered its planes, exactly as if it had waited for the lock. A file is
// decoded by one thread at a time. FreeAll is meant for moments when no worker runs; it takes
// the lock too, and a buffer still borrowed then waits on the detached list instead of being
// freed. Planes handed out are read concurrently without the lock; a buffer replaced while
// borrowed stays alive on the detached list until its last borrower unlocks it. The store
// never calls into nodes while holding its lock.
//
// Pixel types: an id holds either 16-bit or float pixels. LockPlane with the other type finds
// nothing (false), whether the buffer is in memory or in a cache file of the other type.
// Cache files that are malformed, cut short, of an unknown version or hold other than exactly
// the pixels they promise count as absent and leave no entry.
#include "base/Array.h"
#include "base/Sync.h"
#include "image/ImagePlane.h"

struct SImageStoreEntry {
    CString id;
    int32_t lockCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    void* pixels = nullptr; // width * height pixels of 2 or 4 bytes, owned by the store
    int32_t bytesPerPixel = 0;
};

class CImageStore;
// Decodes every plane of a frame file (FITS or camera raw) and registers each with RegisterPlane
// under "%s:%d".
// Installed by the FITS module (see BuildCameraTable); without it FITS ids are not found.
using FFitsPlaneLoader = void (*)(const CString& path, CImageStore& store);

class CImageStore {
public:
    // The store keeps the buffers in memory within a budget of bytes: a new buffer first frees
    // the oldest unborrowed ones until it fits (borrowed ones stay, so the budget may be
    // exceeded while they are in use). Buffers that leave memory are found again in their FITS
    // or cache files. The count of entries is bounded too, to keep lookups short.
    static constexpr int64_t kDefaultMemoryBudget = int64_t(512) << 20;
    static constexpr int kMaxEntries = 1024;

    CImageStore();
    ~CImageStore();

    void SetCacheFolder(const CString& folder); // creates the folder tree
    CString GetCacheFolder();
    void FreeAll();
    // True when the id is in memory or has a valid cache file (see ReadCacheHeader's rules:
    // a damaged, cut-short or padded file counts as absent). With bytesPerPixel (2 or 4) the
    // buffer must hold that pixel type, and with a positive width also that size.
    bool HasBuffer(const CString& id, int bytesPerPixel = 0, int width = 0, int height = 0);
    // The size and pixel type of a buffer in memory or in a valid cache file; false (zeros)
    // when there is none.
    bool GetBufferInfo(const CString& id, int& width, int& height, int& bytesPerPixel);

    bool LockPlane(const CString& id, CImagePlane16& plane);
    bool LockPlane(const CString& id, CImagePlaneFloat& plane);
    void UnlockPlane(CImagePlane16& plane);
    void UnlockPlane(CImagePlaneFloat& plane);
    // Writes the plane to the cache file of its id (nothing without a cache folder or for an
    // empty plane). A write that fails (a full disk, a folder that cannot be written) does not
    // throw: the buffer only stays uncached, and the failure is kept for the calling thread.
    void SaveToCache(const CImagePlane16& plane);
    void SaveToCache(const CImagePlaneFloat& plane);
    // Writes the plane to its cache file behind the caller: the pixels are copied and a writer
    // thread of the store writes them, so the caller goes on computing meanwhile (it waits only
    // while more than kWriteBehindBytes are queued). Until the file is written, whatever would
    // read or replace it (LockPlane, HasBuffer, GetBufferInfo, GetCacheFilePath, SaveToCache of
    // the id) waits for it, and SetCacheFolder and FreeAll write everything queued first: no
    // caller sees a difference from SaveToCache but the time. A killed process leaves each
    // file complete or absent (files are renamed into place when written). A failed write is
    // kept for the thread that queued it, as SaveToCache keeps it.
    void SaveToCacheBehind(const CImagePlane16& plane);
    void SaveToCacheBehind(const CImagePlaneFloat& plane);
    static constexpr int64_t kWriteBehindBytes = int64_t(64) << 20;
    // False while the cache folder belongs to one run only (a command's temporary workspace,
    // removed at its end): then buffers that are cheap to compute again need not be written,
    // since their files would only spare a later opening of the workspace the work. True by
    // default.
    void SetCacheKeptForReopening(bool kept);
    bool IsCacheKeptForReopening() const;
    // Waits until every queued cache file is written (before another program may take over the
    // workspace, for one).
    void FlushCacheWrites();
    // The message of the first cache write that failed on the calling thread since the last
    // call (and forgets it); empty when there was none. Waits for the writes the thread queued
    // first. The update engine shows it as the message of the node whose update wrote the
    // buffer.
    static CString TakeCacheFailure();
    // The first cache write that failed on any thread since the last call (and forgets it), for
    // a program that reports such a failure once per run; empty when there was none. Waits for
    // every queued write first.
    static CString TakeFirstCacheFailure();

    // The cache file of an id: "<folder>/<id>.pbuffer" for ordinary ids. Ids holding a path
    // separator, '%', a NUL or another control character, starting with '.', or empty get a
    // percent-encoded name inside the folder, distinct for distinct ids. Empty when no cache
    // folder is set (then nothing is read from or written to a cache).
    CString GetCacheFilePath(const CString& id);

    // Used by the frame loader: adds a decoded plane (pixels allocated with new[], taken over;
    // freed at once when the size is not positive). Replaces an entry of the same id. Planes
    // registered during one load are not evicted (to make room for each other or for other
    // threads' buffers) until the loading thread has looked up the one it wanted.
    void RegisterPlane(const CString& id, int width, int height, uint16_t* pixels);
    // Room in the budget for pixels a step holds outside the store while it makes them (a
    // frame being decoded, a colour channel being converted) before they become a buffer of
    // the store. Making it frees the oldest unborrowed buffers until those in memory, the
    // other rooms and its own bytes fit the budget; while it lives, its bytes count as in
    // memory. Buffers thus leave memory before the new pixels take it, and the new pixels
    // reuse their memory (see BlockRecycler.h), instead of both being held at once.
    class CRoom {
    public:
        CRoom(CImageStore& store, int64_t bytes);
        ~CRoom();
        CRoom(const CRoom&) = delete;
        CRoom& operator=(const CRoom&) = delete;

    private:
        CImageStore& m_store;
        int64_t m_bytes;
    };
    static void SetFitsPlaneLoader(FFitsPlaneLoader loader);

    // The budget in bytes; 0 or less restores the default.
    void SetMemoryBudget(int64_t bytes);
    int64_t GetMemoryBudget();
    // Bytes of the buffers in memory (the detached ones not counted).
    int64_t GetResidentBytes();

    // For tests: entries in memory and on the detached list.
    int GetBufferCount();
    int GetDetachedCount();
    int GetLockCount(const CString& id);

private:
    struct SImpl;
    SImpl* m_impl;
};

// The global instance.
CImageStore& GetImageStore();
