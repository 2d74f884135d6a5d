#include "stacking/StackResume.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/BlockRecycler.h"
#include "base/Format.h"
#include "image/ImageStore.h"
#include "stacking/StackCanvas.h"
#include "stacking/SyntheticFlat.h"

namespace {

std::atomic<bool> g_keepSums{false};

// Channels whose kept sums are in memory only, waiting to be written when the live mode ends;
// the lock also keeps a write of them apart from a new keeping.
std::mutex g_pendingLock;
std::set<CString> g_pending;
// Result planes held back the same way, with their bytes per pixel.
std::map<CString, int> g_pendingResults;

// Removes the cache file of `id`, when there is one.
void RemoveCacheFile(CImageStore& store, const CString& id) {
    std::error_code ignored;
    const CString path = store.GetCacheFilePath(id);
    if (!path.IsEmpty()) std::filesystem::remove(path.Std(), ignored);
}

template <class T> void WriteResult(CImageStore& store, const CString& id) {
    TImagePlane<T> plane;
    // A result the store let go of to make room is gone: it is computed again when needed.
    if (store.HasBuffer(id, int(sizeof(T))) && store.LockPlane(id, plane)) store.SaveToCache(plane);
    store.UnlockPlane(plane);
}

template <class T> void SaveResult(const TImagePlane<T>& plane) {
    CImageStore& store = GetImageStore();
    if (!KeepsStackSums()) {
        store.SaveToCache(plane);
        return;
    }
    std::lock_guard<std::mutex> guard(g_pendingLock);
    if (g_pendingResults.emplace(plane.id, int(sizeof(T))).second) RemoveCacheFile(store, plane.id);
}

// FNV-1a over the bytes of each value in turn.
class CKey {
public:
    template <class T> CKey& Add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes)
            m_hash = (m_hash ^ b) * 16777619u;
        return *this;
    }
    CKey& Add(const CString& text) {
        for (int i = 0; i < text.GetLength(); ++i)
            Add(text[i]);
        return Add(int32_t(text.GetLength()));
    }
    uint32_t Get() const { return m_hash; }

private:
    uint32_t m_hash = 2166136261u;
};

CString SumId(const CString& channel) {
    return FormatString("%s-Sum", channel);
}
CString SumWeightId(const CString& channel) {
    return FormatString("%s-SumWeight", channel);
}
CString SumKeysId(const CString& channel) {
    return FormatString("%s-SumKeys", channel);
}

// Keys travel as the bits of a one-row float plane: [canvas key, key 1, ..., key n].
float KeyBits(uint32_t key) {
    float bits;
    std::memcpy(&bits, &key, sizeof bits);
    return bits;
}
uint32_t KeyOf(float bits) {
    uint32_t key;
    std::memcpy(&key, &bits, sizeof key);
    return key;
}

void CopyPixels(const CImagePlaneFloat& from, CImagePlaneFloat& to) {
    std::memcpy(to.pixels, from.pixels, size_t(from.GetPixelCount()) * sizeof(float));
}

bool SameSize(const CImagePlaneFloat& a, const CImagePlaneFloat& b) {
    return a.width == b.width && a.height == b.height && !a.IsEmpty() && !b.IsEmpty();
}

} // namespace

void SetKeepStackSums(bool keep) {
    g_keepSums.store(keep);
    // A live frame frees and asks for its canvas-sized buffers again: more of them are kept.
    SetRecycledBytesLimit(keep ? kLiveRecycledBytesLimit : kRecycledBytesLimit);
    if (!keep) WriteKeptStackSums();
}

void WriteKeptStackSums() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    CImageStore& store = GetImageStore();
    for (const CString& channelName : g_pending) {
        CImagePlaneFloat sum, weights, keys;
        // Sums the store let go of to make room are gone: the next pass stacks everything.
        if (store.LockPlane(SumId(channelName), sum) && store.LockPlane(SumWeightId(channelName), weights) &&
            store.LockPlane(SumKeysId(channelName), keys)) {
            // The keys last: keys never describe sums that are not there.
            store.SaveToCache(sum);
            store.SaveToCache(weights);
            store.SaveToCache(keys);
        }
        store.UnlockPlane(keys);
        store.UnlockPlane(weights);
        store.UnlockPlane(sum);
    }
    g_pending.clear();
    for (const auto& [id, bytesPerPixel] : g_pendingResults) {
        if (bytesPerPixel == 4)
            WriteResult<float>(store, id);
        else
            WriteResult<uint16_t>(store, id);
    }
    g_pendingResults.clear();
}

void SaveStackResult(const CImagePlaneFloat& plane) {
    SaveResult(plane);
}

void SaveStackResult(const CImagePlane16& plane) {
    SaveResult(plane);
}

bool KeepsStackSums() {
    return g_keepSums.load();
}

uint32_t StackSumsCanvasKey(const SStackingChannel& channel, const SStackOptions& options,
                            const SStackPassState& state) {
    CKey key;
    key.Add(channel.name).Add(channel.kind);
    key.Add(state.canvasWidth).Add(state.canvasHeight).Add(state.canvasOriginX).Add(state.canvasOriginY);
    key.Add(state.referenceBackground);
    key.Add(options.resolution).Add(options.filter).Add(options.useDrizzle).Add(options.useSynthFlatField);
    key.Add(options.rejection.method).Add(GetShowGradient());
    return key.Get();
}

uint32_t StackSumsContributionKey(const SStackingFrame& frame, const SStackingChannel& channel, int index,
                                  bool asDrops) {
    const SAlignFrameRecord& r = *frame.record;
    CKey key;
    key.Add(r.node->GetId()).Add(r.node->GetStamp()).Add(r.node->GetName()).Add(index).Add(asDrops);
    key.Add(r.width).Add(r.height).Add(r.scaleX).Add(r.scaleY);
    key.Add(r.offsetX).Add(r.offsetY).Add(r.rotation).Add(r.histogramPeak);
    key.Add(ChannelLevelFactor(frame.levels, channel.kind));
    return key.Get();
}

int ResumeStackSums(const CString& channelName, uint32_t canvasKey, const std::vector<uint32_t>& keys,
                    CImagePlaneFloat& sum, CImagePlaneFloat& weights) {
    CImageStore& store = GetImageStore();
    CImagePlaneFloat kept, keptSum, keptWeights;
    int count = 0;
    if (store.LockPlane(SumKeysId(channelName), kept) && kept.height == 1 && kept.width >= 1 &&
        KeyOf(kept.pixels[0]) == canvasKey && size_t(kept.width - 1) <= keys.size()) {
        count = kept.width - 1;
        for (int i = 0; i < count; ++i)
            if (KeyOf(kept.pixels[i + 1]) != keys[size_t(i)]) count = 0;
    }
    store.UnlockPlane(kept);
    if (count <= 0) return 0;
    const bool found = store.LockPlane(SumId(channelName), keptSum) &&
                       store.LockPlane(SumWeightId(channelName), keptWeights) && SameSize(keptSum, sum) &&
                       SameSize(keptWeights, weights);
    if (found) {
        CopyPixels(keptSum, sum);
        CopyPixels(keptWeights, weights);
    }
    store.UnlockPlane(keptWeights);
    store.UnlockPlane(keptSum);
    return found ? count : 0;
}

void KeepStackSums(const CString& channelName, uint32_t canvasKey, const std::vector<uint32_t>& keys,
                   const CImagePlaneFloat& sum, const CImagePlaneFloat& weights) {
    // A write of the kept sums (from another thread) sees them before or after, never half made.
    std::lock_guard<std::mutex> guard(g_pendingLock);
    CImageStore& store = GetImageStore();
    CImagePlaneFloat keptSum, keptWeights, kept;
    // Sums kept earlier in this live mode are in memory only: they are overwritten in place,
    // which spares two fresh canvas planes (and their page faults) per frame.
    const bool reuse = g_pending.count(channelName) > 0 && store.LockPlane(SumId(channelName), keptSum) &&
                       SameSize(keptSum, sum) && store.LockPlane(SumWeightId(channelName), keptWeights) &&
                       SameSize(keptWeights, weights);
    if (!reuse) {
        store.UnlockPlane(keptWeights);
        store.UnlockPlane(keptSum);
        keptSum.Allocate(SumId(channelName), sum.width, sum.height);
        keptWeights.Allocate(SumWeightId(channelName), weights.width, weights.height);
    }
    kept.Allocate(SumKeysId(channelName), int(keys.size()) + 1, 1);
    CopyPixels(sum, keptSum);
    CopyPixels(weights, keptWeights);
    kept.pixels[0] = KeyBits(canvasKey);
    for (size_t i = 0; i < keys.size(); ++i)
        kept.pixels[i + 1] = KeyBits(keys[i]);
    // Writing 2 canvas planes per channel for every new frame would cost a live frame more than
    // stacking it: they stay in memory until the live mode ends. The cache files of older sums
    // go now, so the cache never pairs these keys with older sums (a process that is killed
    // leaves no sums, and the next pass stacks everything).
    if (g_pending.insert(channelName).second)
        for (const CString& id : {SumKeysId(channelName), SumId(channelName), SumWeightId(channelName)})
            RemoveCacheFile(store, id);
    store.UnlockPlane(keptSum);
    store.UnlockPlane(keptWeights);
    store.UnlockPlane(kept);
}
