// Processing programs save frames as floats normalised to 0 .. 1: read back, such a frame must
// give the stars of the 16-bit frame it was made from.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fits/FitsFile.h"
#include "image/ImageHistogram.h"
#include "stacking/StarDetection.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/StarField.h"
#include "tests/fixtures/TempFile.h"

namespace {

// Decodes the file and hands over its first plane. at() throws when nothing was decoded, so a
// failed read ends the test there instead of indexing an empty vector.
CImagePlane16 ReadPlane(const std::string& path) {
    CFitsFile file(CString(path.c_str()));
    std::vector<CImagePlane16> planes;
    file.DecodePlanes(nullptr, 1, planes);
    return std::move(planes.at(0));
}

CStarList Detect(const CImagePlane16& plane) {
    CImageHistogram histogram;
    BuildHistogram(histogram, plane);
    CStarList stars;
    FindStars(plane, histogram, stars);
    return stars;
}

} // namespace

TEST(NormalisedFrameStars, AZeroToOneFloatFrameFindsTheStarsOfItsSixteenBitOriginal) {
    SStarFieldOptions options;
    options.width = 400;
    options.height = 300;
    options.starCount = 50;
    options.seed = 17;
    options.gradientX = 0.5f;
    options.hotPixelCount = 6;
    options.maxPeak = 64000.0f; // some stars saturate at 65535, the top of the normalised range
    const SStarField field = GenerateStarField(options);
    const CImagePlane16& original = field.plane;

    // FITS keeps 16-bit samples signed, so 32768 is taken off here and BZERO adds it back on
    // reading: 65535 is stored as 32767 and 0 as -32768.
    std::vector<double> stored, normalised;
    for (int64_t i = 0; i < original.GetPixelCount(); ++i) {
        stored.push_back(double(original.pixels[i]) - 32768.0);
        // Rounded to a 32-bit float, a value of at most 1 is off by less than 1e-7, under 0.01 of
        // a level once multiplied by 65535. Rounding to the nearest level can therefore restore
        // every pixel exactly.
        normalised.push_back(double(original.pixels[i]) / 65535.0);
    }
    CTempFile sixteen("original.fits"), single("normalised.fits"), twice("normalised64.fits");
    CFitsWriter(16, original.width, original.height)
        .AddInteger("BZERO", 32768)
        .SetSamples(stored)
        .WriteFile(sixteen.GetPath());
    CFitsWriter(-32, original.width, original.height).SetSamples(normalised).WriteFile(single.GetPath());
    CFitsWriter(-64, original.width, original.height).SetSamples(normalised).WriteFile(twice.GetPath());

    const CImagePlane16 reference = ReadPlane(sixteen.GetPath());
    const CStarList expected = Detect(reference);
    // Two empty star lists would compare equal below, so the reference must first show a fair
    // number of stars.
    ASSERT_GE(expected.GetSize(), 20) << "the 16-bit frame shows the field's stars";

    for (const CTempFile* file : {&single, &twice}) {
        const CImagePlane16 plane = ReadPlane(file->GetPath());
        ASSERT_EQ(plane.GetPixelCount(), reference.GetPixelCount());
        // Pixels are compared before stars, so a difference in the star lists can't come from the
        // decoding.
        for (int64_t i = 0; i < plane.GetPixelCount(); ++i)
            ASSERT_EQ(plane.pixels[i], reference.pixels[i])
                << file->GetPath() << ": pixel (" << i % plane.width << ", " << i / plane.width
                << ") must decode to its 16-bit original";
        const CStarList stars = Detect(plane);
        // This has to stop the test, since the loop below indexes both lists with one counter. The
        // stars are then compared exactly: equal pixels leave no room for a tolerance.
        ASSERT_EQ(stars.GetSize(), expected.GetSize()) << file->GetPath() << ": number of stars found";
        for (int s = 0; s < stars.GetSize(); ++s) {
            EXPECT_EQ(stars[s].x, expected[s].x) << file->GetPath() << ": x of star " << s;
            EXPECT_EQ(stars[s].y, expected[s].y) << file->GetPath() << ": y of star " << s;
            EXPECT_EQ(stars[s].weight, expected[s].weight) << file->GetPath() << ": weight of star " << s;
        }
    }
}
