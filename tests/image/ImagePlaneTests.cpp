/*
 * Tests the image plane: how it allocates, gives up and copies its pixels, and the pixel
 * operations that add a signed delta, apply a level curve or turn floats into 16-bit words. Fill
 * and Pixels move sample lists into and out of planes, so most results can be compared with small
 * tables. Several tests also fix what happens to the id and scale, which follow other rules than
 * the pixels. A destination is re-allocated by some operations, while FloatToWord needs one that
 * already has the right size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/Exception.h"
#include "image/ImagePlane.h"

namespace {

template <class T>
void Fill(TImagePlane<T>& plane, const CString& id, int width, int height, std::vector<T> values) {
    // Free also puts the scale back to 1, which Allocate would leave as it was. The values must
    // not outnumber width x height, since they are copied without a check.
    plane.Free();
    plane.Allocate(id, width, height);
    for (size_t i = 0; i < values.size(); ++i)
        plane.pixels[i] = values[i];
}

// Returns a copy, so whole planes can be compared with ==. An empty plane gives an empty vector.
template <class T> std::vector<T> Pixels(const TImagePlane<T>& plane) {
    return std::vector<T>(plane.pixels, plane.pixels + plane.GetPixelCount());
}

} // namespace

TEST(ImagePlane, AllocateSetsFieldsAndKeepsScale) {
    CImagePlaneFloat plane;
    plane.scaleX = 2.0f;
    plane.Allocate("a", 3, 2);
    EXPECT_EQ(plane.id, CString("a"));
    EXPECT_EQ(plane.width, 3);
    EXPECT_EQ(plane.height, 2);
    EXPECT_NE(plane.pixels, nullptr);
    EXPECT_TRUE(plane.owns);
    EXPECT_EQ(plane.scaleX, 2.0f) << "Allocate must leave the scale alone";
}

TEST(ImagePlane, AllocateRefusesImpossibleSizesWithOutOfMemory) {
    struct SCase {
        int width, height;
    } cases[] = {
        {65536, 65536},  // 2^32 pixels: a 32-bit product would wrap to 0
        {65536, 65537},  // wraps to 65536 in 32 bits: a short allocation
        {0x7FFFFFFF, 2}, // beyond any index
        {-1, 10},        // negative sizes
        {10, -3},
    };
    for (const SCase& c : cases) {
        CImagePlane16 plane;
        // A plain throw check would not do here, because the error code is tested too.
        try {
            plane.Allocate("big", c.width, c.height);
            ADD_FAILURE() << "Allocate " << c.width << " x " << c.height << " should throw";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), int(errorOutOfMemory)) << c.width << " x " << c.height;
        }
        EXPECT_EQ(plane.pixels, nullptr) << "a failed Allocate must leave no pixels";
        EXPECT_FALSE(plane.owns);
        EXPECT_EQ(plane.id, CString("big"));
        // The requested size stays in the fields after the failure, even a negative one. Width and
        // height therefore do not prove that there are pixels.
        EXPECT_EQ(plane.width, c.width);
        EXPECT_EQ(plane.height, c.height);
    }
}

TEST(ImagePlane, AllocateOfZeroPixelsGivesAnEmptyPlane) {
    CImagePlane16 plane;
    // A zero side is a valid request and must not throw, unlike the negative sizes above.
    plane.Allocate("z", 0, 7);
    EXPECT_TRUE(plane.IsEmpty());
    EXPECT_EQ(plane.pixels, nullptr);
}

TEST(ImagePlane, ResetFreeAndDetachKeepIdAndRestoreScale) {
    for (int op = 0; op < 3; ++op) {
        CImagePlane16 plane;
        plane.Allocate("frame:0", 4, 4);
        plane.scaleX = 1.25f;
        plane.scaleY = 2.0f;
        // Reset and Detach let go of the pixels without deleting them, so the test keeps the
        // pointer and deletes the array itself. Free deletes it, and a second delete there would
        // be an error.
        uint16_t* pixels = plane.pixels;
        if (op == 0) {
            plane.Reset();
            delete[] pixels;
        } else if (op == 1) {
            plane.Free();
        } else {
            EXPECT_EQ(plane.Detach(), pixels);
            delete[] pixels;
        }
        const char* name[] = {"Reset", "Free", "Detach"};
        EXPECT_EQ(plane.id, CString("frame:0")) << name[op] << " must keep the id";
        EXPECT_EQ(plane.scaleX, 1.0f) << name[op];
        EXPECT_EQ(plane.scaleY, 1.0f) << name[op];
        EXPECT_EQ(plane.width, 0) << name[op];
        EXPECT_EQ(plane.height, 0) << name[op];
        EXPECT_EQ(plane.pixels, nullptr) << name[op];
        EXPECT_FALSE(plane.owns) << name[op];
    }
}

TEST(ImagePlane, CopyPlaneKeepsIdAndScaleOnlyWhenTheSizeMatches) {
    CImagePlane16 source;
    Fill<uint16_t>(source, "src", 3, 2, {1, 2, 3, 4, 5, 65535});
    source.scaleX = 2.0f;
    source.scaleY = 0.5f;

    CImagePlane16 same;
    Fill<uint16_t>(same, "dst", 3, 2, {0, 0, 0, 0, 0, 0});
    // Neither scale of the destination equals the source's 2.0 and 0.5, so a copied scale would
    // show. The untouched scaleY must stay 1.
    same.scaleX = 1.5f;
    CopyPlane(source, same);
    EXPECT_EQ(same.id, CString("dst"));
    EXPECT_EQ(same.scaleX, 1.5f);
    EXPECT_EQ(same.scaleY, 1.0f);
    EXPECT_EQ(Pixels(same), Pixels(source));

    CImagePlane16 other;
    // A 2 x 3 plane has the same six pixels as the 3 x 2 source, so this shows that the shape is
    // compared and not the pixel count.
    Fill<uint16_t>(other, "dst", 2, 3, {0, 0, 0, 0, 0, 0});
    CopyPlane(source, other);
    EXPECT_EQ(other.id, CString()) << "a re-allocated destination takes an empty id";
    EXPECT_EQ(other.width, 3);
    EXPECT_EQ(other.height, 2);
    EXPECT_EQ(other.scaleX, 2.0f);
    EXPECT_EQ(other.scaleY, 0.5f);
    EXPECT_EQ(Pixels(other), Pixels(source));

    CImagePlaneFloat fsource, fdest;
    Fill<float>(fsource, "f", 5, 1, {0.0f, 0.25f, -1.0f, 1e30f, 0.5f});
    CopyPlane(fsource, fdest);
    EXPECT_EQ(Pixels(fdest), Pixels(fsource));

    CImagePlaneFloat empty;
    // The destination still holds five pixels from the copy above, so this also shows that they
    // are let go.
    CopyPlane(empty, fdest);
    EXPECT_EQ(fdest.width, 0) << "copying an empty plane re-allocates the destination to 0 x 0";
    EXPECT_EQ(fdest.pixels, nullptr);
}

TEST(ImagePlane, AddSignedDeltaReadsTheDeltaAsSignedAndClamps) {
    // The delta is a 16-bit two's complement number: 0xFFF6 is 65526 - 65536 = -10, which takes
    // 1000 to 990.
    struct SCase {
        uint16_t source, delta, expected;
    } cases[] = {
        {0, 0xFFFF, 0},         // -1 on 0 clamps at 0
        {40000, 0x7FFF, 65535}, // +32767 on 40000 clamps at 65535
        {100, 0x8000, 0},       // -32768
        {1000, 0xFFF6, 990},    // -10
        {65535, 1, 65535},      {1234, 5, 1239},
    };
    const int n = int(std::size(cases));
    std::vector<uint16_t> sources, deltas;
    for (const SCase& c : cases) {
        sources.push_back(c.source);
        deltas.push_back(c.delta);
    }
    // The result goes over the source, over the delta and into a separate plane in turn. Writing
    // in place works because each result needs just the two inputs at its own index. The inputs
    // are made anew each time, as the previous round may have overwritten them.
    for (int mode = 0; mode < 3; ++mode) {
        CImagePlane16 source, delta, separate;
        Fill(source, "s", n, 1, sources);
        Fill(delta, "d", n, 1, deltas);
        source.scaleX = 3.0f;
        CImagePlane16& destination = mode == 0 ? source : (mode == 1 ? delta : separate);
        AddSignedDelta(source, delta, destination);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(destination.pixels[i], cases[i].expected)
                << "mode " << mode << ": source " << cases[i].source << " + delta 0x" << std::hex
                << cases[i].delta;
        // The separate plane started empty, so it was re-allocated and takes the source's scale
        // with an empty id.
        if (mode == 2) {
            EXPECT_EQ(separate.id, CString());
            EXPECT_EQ(separate.scaleX, 3.0f);
        }
    }
}

TEST(ImagePlane, AddSignedDeltaRefusesPlanesOfDifferentSizes) {
    CImagePlane16 source, delta, destination;
    Fill<uint16_t>(source, "s", 4, 1, {1, 2, 3, 4});
    Fill<uint16_t>(delta, "d", 2, 1, {1, 2});
    // With four source pixels and two deltas, going on would read past the end of the delta.
    EXPECT_THROW(AddSignedDelta(source, delta, destination), CException);
}

TEST(ImagePlane, ApplyLevelCurve) {
    struct SCase {
        // In the 21845 case x is 0.5 and the knee 1, so 0.5 / 1.5 of 65535.988 is 21845.33 and the
        // fraction is dropped. With gain 4 and x near 1 the result is about 4 x 1 / 2 = 2, twice
        // full scale, and clamps.
        SLevelCurve curve;
        uint16_t value;
        uint16_t expected;
    } cases[] = {
        {{1.0f, 0.1f, 0.5f}, 0, 0},
        {{1.0f, 0.1f, 0.5f}, 32767, 0}, // below the black point
        {{1.0f, 0.0f, 0.0f}, 1, 65535}, // g = 1, k = 0: every positive x saturates
        {{1.0f, 0.0f, 0.0f}, 65535, 65535},
        {{1.0f, 0.0f, 0.0f}, 0, 0},         // x = 0 with k = 0 is 0/0: defined as 0
        {{1.0f, 1.0f, 0.0f}, 32768, 21845}, // 65535.988 * 0.5 / 1.5 truncated
        {{4.0f, 1.0f, 0.0f}, 65535, 65535}, // above 65535 clamps
    };
    for (const SCase& c : cases) {
        // The destination has no pixels yet. ApplyLevelCurve has to give it the source's size
        // before its first pixel is read below.
        CImagePlane16 source, destination;
        Fill<uint16_t>(source, "s", 1, 1, {c.value});
        ApplyLevelCurve(source, c.curve, destination);
        EXPECT_EQ(destination.pixels[0], c.expected)
            << "value " << c.value << " with gain " << c.curve.gain << ", knee " << c.curve.knee << ", black "
            << c.curve.blackPoint;
    }
}

TEST(ImagePlane, FloatToWordTruncatesAndKeepsTheLow16Bits) {
    // Converting NaN or a value beyond the integer's range is undefined in C++, so such floats
    // need a defined result before the cast.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct SCase {
        // The scale is 65535.988 and not 65536, so 1.0 truncates to 65535 and 0.5 to 32767. For
        // -0.5 the integer is -32767, whose low 16 bits are 65536 - 32767 = 32769.
        float value;
        uint16_t expected;
    } cases[] = {
        {1.0f, 65535},  {0.5f, 32767}, {0.0f, 0}, {1.0f / 65536.0f, 0},
        {2.0f, 65535},              // 131071.98 truncates to 0x1FFFF
        {-0.5f, 32769},             // -32767 keeps 0x8001
        {nan, 0},       {1e20f, 0}, // beyond 32 bits: defined as 0
    };
    CImagePlaneFloat source;
    CImagePlane16 destination;
    std::vector<float> values;
    for (const SCase& c : cases)
        values.push_back(c.value);
    Fill(source, "f", int(values.size()), 1, values);
    // FloatToWord does not size its destination, so it is allocated here.
    destination.Allocate("w", source.width, 1);
    FloatToWord(source, destination);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(destination.pixels[i], cases[i].expected) << "float " << cases[i].value;
}

TEST(ImagePlane, FloatToWordRefusesADestinationOfAnotherSize) {
    CImagePlaneFloat source;
    Fill<float>(source, "f", 2, 1, {0.0f, 1.0f});
    CImagePlane16 destination;
    EXPECT_THROW(FloatToWord(source, destination), CException);
}
