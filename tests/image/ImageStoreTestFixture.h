#pragma once
// Test fixture of the image store tests: the global store pointed at a fresh temporary cache
// folder, emptied before and after every test, and small helpers to make buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/ImageStore.h"

// A plane to lock into: it is given back when it goes out of scope, so a test that stops at a
// failed assertion never has a plane's destructor free pixels the store still owns.
template <class T> struct TLent : TImagePlane<T> {
    ~TLent() { GetImageStore().UnlockPlane(*this); }
};
using CLent16 = TLent<uint16_t>;
using CLentFloat = TLent<float>;

class ImageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/starloom-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr) << "could not create a temporary folder";
        m_root = pattern;
        m_cache = m_root + "/cache";
        Store().FreeAll();
        Store().SetCacheFolder(CString(m_cache));
        m_detachedBefore = Store().GetDetachedCount();
    }
    void TearDown() override {
        Store().FreeAll();
        Store().SetCacheFolder(CString());
        Store().SetMemoryBudget(0);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    static CImageStore& Store() { return GetImageStore(); }

    // Hands the store a new owned buffer of `id` whose every pixel is `value`.
    template <class T> static void Put(const char* id, int width, int height, T value) {
        TImagePlane<T> plane;
        plane.Allocate(CString(id), width, height);
        for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
            plane.pixels[i] = value;
        Store().UnlockPlane(plane);
    }

    // The first pixel position whose value differs from `value`, -1 when all match.
    template <class T> static int64_t FirstMismatch(const TImagePlane<T>& plane, T value) {
        for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
            if (plane.pixels[i] != value) return i;
        return -1;
    }

    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.good()) << "could not write " << path;
    }
    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_root;  // temporary folder of the test
    std::string m_cache; // cache folder inside it
    int m_detachedBefore = 0;
};

// Little-endian bytes of a cache file header and pixel payload, for hand-made files.
inline void AppendLE32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}
