// Reads arbitrary bytes as a cache file, as a 16-bit and as a float buffer. Whatever the bytes,
// the store must either lend a plane that lies within the file or report the buffer absent.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/ImageStore.h"

namespace {

struct SFuzzFolder {
    SFuzzFolder() {
        char pattern[] = "/tmp/starloom-fuzz-cache-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path = pattern;
        GetImageStore().SetCacheFolder(CString(path));
    }
    ~SFuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

template <class T> void LockAndRead(size_t fileSize) {
    CImageStore& store = GetImageStore();
    TImagePlane<T> plane;
    if (store.LockPlane("fuzz", plane)) {
        if (plane.width <= 0 || plane.height <= 0 || !plane.pixels) std::abort();
        if (uint64_t(plane.GetPixelCount()) * sizeof(T) > fileSize) std::abort();
        // Touch every pixel so that a buffer shorter than its size shows under ASan.
        volatile uint8_t sink = 0;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(plane.pixels);
        for (int64_t i = 0; i < plane.GetPixelCount() * int64_t(sizeof(T)); ++i)
            sink = sink ^ bytes[i];
        store.UnlockPlane(plane);
        if (store.GetLockCount("fuzz") != 0) std::abort();
    } else if (!plane.IsEmpty() || store.GetBufferCount() != 0) {
        std::abort(); // an absent buffer leaves an empty plane and no entry
    }
    store.FreeAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SFuzzFolder folder;
    {
        std::ofstream out(folder.path + "/fuzz.pbuffer", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    LockAndRead<uint16_t>(size);
    LockAndRead<float>(size);
    return 0;
}
