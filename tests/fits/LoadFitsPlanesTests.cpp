/*
 * Checks that loading a multi-plane FITS file fills an image store with one 16-bit plane for each
 * plane of the file, under ids of the form path:index. The files are written to a temporary path,
 * then loaded directly with LoadFitsPlanes or through the first LockPlane on an id, which needs
 * BuildCameraTable to have run. A load registers all planes or, when it throws, none.
 */
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "base/Format.h"
#include "fits/CameraTable.h"
#include "fits/FitsDecode.h"
#include "image/ImageStore.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFile.h"

namespace {

// Three planes of 2 x 2 pixels, one after another. Plane i holds 10 * i + 1 to 10 * i + 4, so a
// value tells its plane and position: 23 is the third pixel of plane 2.
std::vector<double> ThreePlaneSamples() {
    return {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
}

} // namespace

TEST(LoadFitsPlanes, RegistersEveryPlaneOfAThreeAxisFileUnderPathAndIndex) {
    CTempFile file("three.fit");
    CFitsWriter(16, 2, 2, 3).SetSamples(ThreePlaneSamples()).WriteFile(file.GetPath());
    const CString path(file.GetPath());

    CImageStore store;
    LoadFitsPlanes(path, store);
    EXPECT_EQ(store.GetBufferCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const CString id = FormatString("%s:%d", path, i);
        CImagePlane16 plane;
        ASSERT_TRUE(store.LockPlane(id, plane)) << "plane id " << id.c_str() << " should be registered";
        ASSERT_EQ(plane.width, 2);
        ASSERT_EQ(plane.height, 2);
        EXPECT_EQ(plane.pixels[0], 10 * i + 1)
            << "first pixel of plane " << i << ": planes come in file order";
        EXPECT_EQ(plane.pixels[3], 10 * i + 4) << "last pixel of plane " << i;
        store.UnlockPlane(plane);
    }
}

TEST(LoadFitsPlanes, AFileFailingHalfwayRegistersNothing) {
    CTempFile file("short.fit");
    // Three planes declared, bytes for two and a half.
    CFitsWriter(16, 2, 2, 3).SetSamples(ThreePlaneSamples()).TruncateData(20).WriteFile(file.GetPath());
    CImageStore store;
    try {
        // At 8 bytes a plane, planes 0 and 1 are complete and plane 2 has 4 bytes, so the load has
        // to fail after two planes that could be read.
        LoadFitsPlanes(CString(file.GetPath()), store);
        ADD_FAILURE() << "a file without its third plane should be refused";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetErrorMessage(), CString(kCorruptFileMessage));
    }
    EXPECT_EQ(store.GetBufferCount(), 0) << "no plane of a refused file stays in the store";
}

TEST(LoadFitsPlanes, AMissingFileRaisesTheOpenError) {
    CImageStore store;
    try {
        LoadFitsPlanes("/nonexistent-folder/frame.fts", store);
        ADD_FAILURE() << "a missing file should be refused";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), int(errorOpenFile));
    }
}

TEST(LoadFitsPlanes, TheStoreDecodesAFitsIdOnFirstLockOnceTheTableIsBuilt) {
    BuildCameraTable(); // installs the loader
    CTempFile file("lock.fit");
    CFitsWriter(16, 2, 2, 3).SetSamples(ThreePlaneSamples()).WriteFile(file.GetPath());
    const CString path(file.GetPath());

    CImageStore store;
    CImagePlane16 plane;
    ASSERT_TRUE(store.LockPlane(FormatString("%s:%d", path, 2), plane));
    EXPECT_EQ(plane.pixels[0], 21) << "plane 2 is the third plane of the file";
    EXPECT_EQ(store.GetBufferCount(), 3) << "all planes of the file are registered in one pass";
    store.UnlockPlane(plane);

    CImagePlane16 missing;
    // Valid indexes are 0 to 2, so index 5 fails the lock without raising an error or adding a
    // plane.
    EXPECT_FALSE(store.LockPlane(FormatString("%s:%d", path, 5), missing));
    EXPECT_EQ(store.GetBufferCount(), 3);
}
