#pragma once
// Shared helpers of the processing tests: planes filled from functions, a test fixture that
// points the global image store at a fresh temporary cache folder, and buffer readers.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/WORM.h"
#include "image/ImageStore.h"
#include "processing/Process.h"
#include "workspace/UpdateSignals.h"
#include "workspace/WorkspaceIO.h"

// A plane of the given size whose pixel (x, y) is f(x, y).
inline void FillPlane(CImagePlaneFloat& plane, const char* id, int width, int height,
                      const std::function<float(int, int)>& f) {
    plane.Allocate(CString(id), width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.pixels[int64_t(y) * width + x] = f(x, y);
}

// A deterministic pseudo-random value in 0..1 for pixel (x, y) and a seed.
inline float NoiseAt(int x, int y, unsigned seed = 1) {
    unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xFFFF) / 65535.0f;
}

inline std::vector<float> PixelsOf(const CImagePlaneFloat& plane) {
    return std::vector<float>(plane.pixels, plane.pixels + plane.GetPixelCount());
}

// The float percentile by its definition, over the positive samples of a plane.
inline float Percentile(const CImagePlaneFloat& plane, float fraction) {
    uint32_t bins[512] = {};
    uint32_t count = 0;
    for (int64_t i = 0; i < plane.GetPixelCount(); ++i) {
        const float v = plane.pixels[i];
        if (v > 0.0f) {
            ++count;
            ++bins[v * 512.0f < 511.0f ? int(v * 512.0f) : 511];
        }
    }
    uint32_t a = uint32_t(float(count) * fraction);
    int i = 0;
    while (a > bins[i])
        a -= bins[i++];
    return (float(i) + 0.5f) / 512.0f;
}

// Restores the OpenMP thread count when a test ends.
struct SThreadCountGuard {
    int saved = omp_get_max_threads();
    ~SThreadCountGuard() { omp_set_num_threads(saved); }
};

// A job of one channel per kind, every input f(x, y) (owned planes, not from the store) and
// every output allocated with the input's size, as a pass hands them to Run.
inline SProcessJob MakeJob(std::initializer_list<int> kinds, int width, int height, UpdateStamp stamp,
                           const std::function<float(int, int, int)>& f, const char* baseId = "job") {
    SProcessJob job;
    job.inputStamp = stamp;
    int index = 0;
    for (int kind : kinds) {
        SProcessChannel channel;
        channel.kind = kind;
        channel.baseId = baseId;
        FillPlane(channel.input, "input", width, height, [&](int x, int y) { return f(index, x, y); });
        channel.output.Allocate("output", width, height);
        job.channels.Add(std::move(channel));
        ++index;
    }
    return job;
}

// A byte buffer to save payloads into and read them back from.
struct SPayload {
    CWORM bytes{1 << 20};
    void Rewind() { bytes.Seek(0); }
    int64_t Left() { return bytes.GetSize() - bytes.GetPos(); }
};

// Signals whose restart event the test controls.
struct STestSignals {
    CEvent restart, stop, wake;
    SUpdateSignals Get() const {
        SUpdateSignals signals;
        signals.restart = &restart;
        signals.stop = &stop;
        signals.wake = &wake;
        return signals;
    }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/starloom-processing-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << "could not create a temporary folder";
        m_root = pattern;
        Store().FreeAll();
        Store().SetCacheFolder(CString(m_root + "/cache"));
    }
    void TearDown() override {
        Store().FreeAll();
        Store().SetCacheFolder(CString());
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    static CImageStore& Store() { return GetImageStore(); }

    // Hands the store a new float buffer of `id` with pixel (x, y) = f(x, y).
    static void Put(const CString& id, int width, int height, const std::function<float(int, int)>& f) {
        CImagePlaneFloat plane;
        FillPlane(plane, id.c_str(), width, height, f);
        Store().SaveToCache(plane);
        Store().UnlockPlane(plane);
    }

    // The pixels of a buffer, empty when the store does not have it.
    static std::vector<float> Read(const CString& id) {
        CImagePlaneFloat plane;
        if (!Store().LockPlane(id, plane)) return {};
        std::vector<float> pixels = PixelsOf(plane);
        Store().UnlockPlane(plane);
        return pixels;
    }

    std::string m_root;
};
