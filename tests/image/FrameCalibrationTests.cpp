// Calibrating a frame plane against its masters, pixel by pixel as the rule is written.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image/FrameCalibration.h"
#include "tests/image/ImageStoreTestFixture.h"

namespace {

// The rule for one pixel: raw - bias - dark x scale, divided by the flat, truncated to 16 bits
// with 0 below and 65535 above (NaN gives 0).
uint16_t Calibrated(uint16_t raw, const float* bias, const float* dark, float scale, const float* flat) {
    float value = float(raw);
    if (bias) value -= *bias;
    if (dark) value -= scale == 1.0f ? *dark : *dark * scale;
    if (flat) value /= *flat;
    if (!(value > 0.0f)) return 0;
    if (value >= 65535.0f) return 65535;
    return uint16_t(value);
}

} // namespace

class FrameCalibrationTest : public ImageStoreTest {};

// Every choice of masters, with and without scaling the dark by exposure, gives each pixel its
// value by the rule, also where the flat is 0, tiny or negative and where the result lands on a
// whole number, below 0 or above 65535.
TEST_F(FrameCalibrationTest, EveryPixelIsCalibratedByTheRule) {
    const int width = 67, height = 5; // rows that are not a whole number of vector registers
    std::mt19937 random(11);
    std::uniform_int_distribution<int> word(0, 65535);
    std::uniform_real_distribution<float> level(-500.0f, 3000.0f);
    CImagePlane16 raw;
    raw.Allocate("raw", width, height);
    for (int64_t i = 0; i < raw.GetPixelCount(); ++i)
        raw.pixels[i] = uint16_t(i % 7 == 0 ? 65535 : i % 11 == 0 ? 0 : word(random));
    std::vector<float> masters[3];
    const char* ids[3] = {"bias-master", "dark-master", "flat-master"};
    for (int m = 0; m < 3; ++m) {
        CImagePlaneFloat plane;
        plane.Allocate(CString(ids[m]), width, height);
        for (int64_t i = 0; i < plane.GetPixelCount(); ++i) {
            float v = m == 2 ? std::uniform_real_distribution<float>(0.2f, 2.0f)(random) : level(random);
            if (m == 2 && i % 13 == 0) v = 0.0f;
            if (m == 2 && i % 17 == 0) v = 1e-30f;
            if (m == 2 && i % 19 == 0) v = -0.5f;
            if (m == 0 && i % 5 == 0) v = std::floor(v) + 0.5f; // results that land on halves
            plane.pixels[i] = v;
        }
        masters[m].assign(plane.pixels, plane.pixels + plane.GetPixelCount());
        Store().UnlockPlane(plane);
    }
    for (int choice = 1; choice < 8; ++choice)
        for (const float lightExposure : {60.0f, 150.0f}) {
            SFrameCalibration calibration;
            calibration.tag = "cal";
            if (choice & 1) calibration.biasId = ids[0];
            if (choice & 2) calibration.darkId = ids[1];
            if (choice & 4) calibration.flatId = ids[2];
            calibration.darkExposure = 60.0f;
            calibration.width = width;
            calibration.height = height;
            const float scale = (choice & 3) == 3 && lightExposure != 60.0f ? lightExposure / 60.0f : 1.0f;
            CImagePlane16 out;
            CalibratePlane(calibration, raw, lightExposure, out);
            ASSERT_EQ(out.width, width);
            int wrong = 0;
            for (int64_t i = 0; i < raw.GetPixelCount(); ++i) {
                const size_t k = size_t(i);
                const uint16_t expected = Calibrated(raw.pixels[i], choice & 1 ? &masters[0][k] : nullptr,
                                                     choice & 2 ? &masters[1][k] : nullptr, scale,
                                                     choice & 4 ? &masters[2][k] : nullptr);
                if (out.pixels[i] != expected && wrong++ < 3)
                    ADD_FAILURE() << "masters " << choice << ", exposure " << lightExposure << ", pixel " << i
                                  << ": " << out.pixels[i] << " instead of " << expected;
            }
            EXPECT_EQ(wrong, 0) << "masters " << choice << ", exposure " << lightExposure;
        }
    raw.Free();
}
