// The brightness plane of a job and the bright-neighbourhood mask.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

#include "processing/BrightNeighbourhoodMask.h"
#include "processing/BuildLuminance.h"
#include "processing/Process.h"
#include "tests/processing/ProcessingTestFixture.h"

namespace {

// Every input gets the same id "in", so the tests tell the channels of a job apart by index and
// kind. A different seed per channel keeps the planes from being copies of one another, which
// would hide a wrong choice of channel.
void AddChannel(SProcessJob& job, int kind, int width, int height, unsigned seed) {
    SProcessChannel channel;
    channel.kind = kind;
    FillPlane(channel.input, "in", width, height, [&](int x, int y) { return NoiseAt(x, y, seed); });
    job.channels.Add(std::move(channel));
}

// Pixels lie row by row without padding, so (x, y) is at y * width + x. The product is formed in
// 64 bits, and there is no bounds check: callers must stay inside the plane.
float At(const CImagePlaneFloat& plane, int x, int y) {
    return plane.pixels[int64_t(y) * plane.width + x];
}

// The mask by its definition: every pixel of the clipped window at least the threshold.
float MaskAt(const CImagePlaneFloat& source, int x, int y, int half, float threshold) {
    // Clipping means that pixels outside the plane never count as dark. With half = 8 the window
    // of (3, 2) covers columns 0 to 11 and rows 0 to 10.
    for (int v = std::max(0, y - half); v <= std::min(source.height - 1, y + half); ++v)
        for (int u = std::max(0, x - half); u <= std::min(source.width - 1, x + half); ++u)
            if (At(source, u, v) < threshold) return 0.0f;
    // A pixel equal to the threshold does not clear the mask, because only a strictly smaller one
    // returns 0 above.
    return 1.0f;
}

} // namespace

TEST(BuildLuminance, ColourChannelsGiveTheirPerPixelMaximum) {
    SProcessJob job;
    AddChannel(job, channelRed, 13, 9, 1);
    AddChannel(job, channelGreen, 13, 9, 2);
    AddChannel(job, channelBlue, 13, 9, 3);
    CImagePlaneFloat luminance;
    // Set beforehand to check below that the destination keeps its own id instead of taking "in"
    // from the inputs.
    luminance.id = "mask";
    BuildLuminance(job, luminance);
    ASSERT_EQ(luminance.width, 13);
    ASSERT_EQ(luminance.height, 9);
    EXPECT_EQ(luminance.id, CString("mask"));
    for (int64_t i = 0; i < luminance.GetPixelCount(); ++i) {
        // The maximum is one of the three inputs and involves no rounding, so the comparison can
        // be exact.
        const float expected = std::max({job.channels[0].input.pixels[i], job.channels[1].input.pixels[i],
                                         job.channels[2].input.pixels[i]});
        ASSERT_EQ(luminance.pixels[i], expected) << "pixel " << i;
    }
}

TEST(BuildLuminance, LuminanceChannelIsTakenUnchanged) {
    SProcessJob job;
    AddChannel(job, channelRed, 8, 6, 4);
    // The luminance channel sits between two colour channels, so taking the first channel, the
    // last one or the maximum would all fail the comparison.
    AddChannel(job, channelLuminance, 8, 6, 5);
    AddChannel(job, channelGreen, 8, 6, 6);
    CImagePlaneFloat luminance;
    BuildLuminance(job, luminance);
    ASSERT_EQ(luminance.GetPixelCount(), 48);
    EXPECT_EQ(std::memcmp(luminance.pixels, job.channels[1].input.pixels, 48 * sizeof(float)), 0);
}

TEST(BuildLuminance, NoInputLeavesTheDestinationEmpty) {
    SProcessJob none;
    CImagePlaneFloat luminance;
    // Filled first, so an empty plane afterwards proves that the call cleared it.
    FillPlane(luminance, "mask", 4, 4, [](int, int) { return 1.0f; });
    BuildLuminance(none, luminance);
    EXPECT_TRUE(luminance.IsEmpty()) << "a job without channels";

    SProcessJob emptyFirst;
    // The first channel has no input but the second has one, so this pins that an empty first
    // channel is enough to give an empty result.
    emptyFirst.channels.Add(SProcessChannel());
    AddChannel(emptyFirst, channelGreen, 4, 4, 1);
    FillPlane(luminance, "mask", 4, 4, [](int, int) { return 1.0f; });
    BuildLuminance(emptyFirst, luminance);
    EXPECT_TRUE(luminance.IsEmpty()) << "a job whose first channel has no input";
}

TEST(BrightNeighbourhoodMask, OneDarkPixelClearsASquareAroundIt) {
    // Pixel positions: inside, near a corner (clipped window), on the border.
    const struct { int x, y; } cases[] = {{30, 20}, {3, 2}, {59, 39}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dark pixel at (" << c.x << ", " << c.y << ")");
        CImagePlaneFloat plane;
        FillPlane(plane, "mask", 60, 40, [&](int x, int y) { return x == c.x && y == c.y ? 0.1f : 0.8f; });
        // Source and destination are the same plane, so the filter must not read pixels it has
        // already replaced by mask values.
        BrightNeighbourhoodMask(plane, plane, 8.0f, 0.5f);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                // Distance 8 still belongs to the square, which is 17 pixels wide: for (30, 20) it
                // spans columns 22 to 38 and rows 12 to 28. For (59, 39) only columns 51 to 59 and
                // rows 31 to 39 remain.
                const bool inSquare = std::abs(x - c.x) <= 8 && std::abs(y - c.y) <= 8;
                ASSERT_EQ(At(plane, x, y), inSquare ? 0.0f : 1.0f) << "mask pixel (" << x << ", " << y << ")";
            }
    }
}

TEST(BrightNeighbourhoodMask, AgreesWithTheWindowDefinition) {
    SThreadCountGuard restore;
    // Half sizes round to the nearest pixel count; a pixel at the threshold is not below it.
    for (float half : {0.0f, 0.4f, 1.5f, 3.0f, 8.0f, 200.0f}) {
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            SCOPED_TRACE(::testing::Message() << "half size " << half << ", " << threads << " threads");
            CImagePlaneFloat source, mask;
            FillPlane(source, "src", 230, 170, [](int x, int y) {
                const float v = NoiseAt(x, y, 9);
                // Three levels: rare zeros that clear the mask, some pixels exactly at the
                // threshold 0.5, and 0.9 elsewhere. The 0.5 pixels would expose a comparison that
                // treats equal as dark.
                return v < 0.002f ? 0.0f : (v > 0.9f ? 0.5f : 0.9f);
            });
            BrightNeighbourhoodMask(source, mask, half, 0.5f);
            // Half sizes 0.4 and 1.5 become 0 and 2. With 0 the window is the pixel itself; with
            // 200 it reaches past the plane on at least one side everywhere.
            const int n = int(half + 0.5f);
            // The direct evaluation is slow for large windows, so only about a sixth of the pixels
            // is compared.
            for (int y = 0; y < 170; y += 3)
                for (int x = 0; x < 230; x += 2)
                    ASSERT_EQ(At(mask, x, y), MaskAt(source, x, y, n, 0.5f))
                        << "mask pixel (" << x << ", " << y << ")";
        }
    }
}
