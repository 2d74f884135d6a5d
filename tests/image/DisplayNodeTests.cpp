// RenderView and RenderAligned of IImageNode over the channel composition, with small in-test
// node kinds and with FITS frames read through the image store.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "fits/CameraTable.h"
#include "fits/FITSImage.h"
#include "image/DisplayComposition.h"
#include "image/ImageStore.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/image/DisplayTestNode.h"

namespace {

// Drives RenderView and RenderAligned through image nodes and checks both the pixels and the
// handling of the borrowed channel planes. The first tests use CPlaneNode, whose log gives the
// exact order of borrows and returns and whose counter must be back at 0. The later ones write
// FITS frames to a temporary folder, open them as nodes and look at the lock counts of the shared
// image store. RenderView replaces or releases the bitmap it is handed, while RenderAligned draws
// into one the caller keeps, so each is checked for what it leaves behind.
std::string Rgb(uint32_t pixel) {
    return "(" + std::to_string(CDisplayBitmap::Red(pixel)) + ", " +
           std::to_string(CDisplayBitmap::Green(pixel)) + ", " + std::to_string(CDisplayBitmap::Blue(pixel)) +
           ")";
}

std::string Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return Rgb(CDisplayBitmap::MakePixel(r, g, b));
}

// New bitmaps are black, so a test that wants to prove a pixel was left alone needs another colour
// there first.
void Fill(CDisplayBitmap& bitmap, uint32_t pixel) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            bitmap.SetPixel(x, y, pixel);
}

// The first pixel that differs between two bitmaps of one size, as text; empty when equal.
std::string FirstDifference(const CDisplayBitmap& a, const CDisplayBitmap& b) {
    // Only the size of a is walked, so b must be at least as large. Whole pixels are compared,
    // fourth byte included, although the text shows just the three colours.
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                       Rgb(a.GetPixel(x, y)) + " vs " + Rgb(b.GetPixel(x, y));
    return "";
}

} // namespace

TEST(DisplayNode, ANodeWithoutChannelsReleasesTheViewAndLeavesTheAlignedBitmap) {
    CPlaneNode node;
    // Starts with a bitmap in place, since a null pointer afterwards would otherwise not tell a
    // release from doing nothing.
    auto view = std::make_unique<CDisplayBitmap>(2, 2);
    node.RenderView(1.0f, 1.0f, view);
    EXPECT_EQ(view, nullptr) << "RenderView of a node without channels releases the bitmap";

    CDisplayBitmap bitmap(3, 3);
    Fill(bitmap, 0x00123456);
    SRenderParams request;
    request.applyLevelCurve = true;
    node.RenderAligned(bitmap, request);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            ASSERT_EQ(bitmap.GetPixel(x, y), 0x00123456u)
                << "aligned pixel (" << x << ", " << y << ") changed";
    // An empty log shows that no plane was borrowed by either call.
    EXPECT_EQ(node.Log(), "");
}

TEST(DisplayNode, ViewFollowsTheChannelKinds) {
    const struct {
        const char* what;
        std::vector<int> kinds;
        std::vector<uint16_t> values;
        float scale;
        int width;
        uint32_t pixel;
        const char* log;
    } cases[] = {
        {"one luminance channel, grey",
         {channelLuminance},
         {0x4000},
         1.0f,
         6,
         CDisplayBitmap::MakePixel(0x40, 0x40, 0x40),
         "get 0, release ch0"},
        {"two red channels, grey from channel 0",
         {channelRed, channelRed},
         {0x2000, 0x9000},
         1.0f,
         6,
         CDisplayBitmap::MakePixel(0x20, 0x20, 0x20),
         "get 0, release ch0"},
        {"RGB",
         {channelBlue, channelGreen, channelRed},
         {0x1000, 0x2000, 0x3000},
         1.0f,
         6,
         CDisplayBitmap::MakePixel(0x30, 0x20, 0x10),
         "get 2, get 1, get 0, release ch2, release ch1, release ch0"},
        {"LRGB asked for 0.5 shows full size",
         {channelRed, channelGreen, channelBlue, channelLuminance},
         {30000, 10000, 10000, 60000},
         0.5f,
         6,
         CDisplayBitmap::MakePixel(255, 140, 140),
         "get 0, get 1, get 2, get 3, release ch0, release ch1, release ch2, release ch3"},
        {"luminance stands in for green and blue",
         {channelLuminance, channelRed},
         {65535, 65535},
         1.0f,
         6,
         CDisplayBitmap::MakePixel(255, 255, 255),
         "get 1, get 0, get 0, get 0, release ch1, release ch0, release ch0, release ch0"},
        {"grey at scale 0.5",
         {channelLuminance},
         {65535},
         0.5f,
         3,
         CDisplayBitmap::MakePixel(255, 255, 255),
         "get 0, release ch0"},
    };
    for (const auto& c : cases) {
        // A fresh node for each case keeps the log to a single rendering.
        CPlaneNode node;
        for (size_t i = 0; i < c.kinds.size(); ++i)
            node.AddChannel(c.kinds[i], 6, 4, c.values[i]);
        std::unique_ptr<CDisplayBitmap> view;
        node.RenderView(c.scale, c.scale, view);
        ASSERT_NE(view, nullptr) << c.what;
        // At scale 0.5 the grey view is 3 wide, but the LRGB one stays at 6 because that kind is
        // not scaled.
        EXPECT_EQ(view->Width(), c.width) << c.what;
        EXPECT_EQ(Rgb(view->GetPixel(1, 1)), Rgb(c.pixel)) << c.what;
        EXPECT_EQ(node.Log(), c.log) << c.what << ": planes borrowed and given back in order";
    }
}

TEST(DisplayNode, ColourPlanesOfDifferentSizesYieldNoBitmapAndAreGivenBack) {
    for (bool withLuminance : {false, true}) {
        CPlaneNode node;
        node.AddChannel(channelRed, 4, 3, 100)
            .AddChannel(channelGreen, 5, 3, 100)
            .AddChannel(channelBlue, 5, 3, 100);
        if (withLuminance) node.AddChannel(channelLuminance, 5, 3, 100);
        // The old bitmap must go here: planes that do not match give an empty view, unlike a
        // failed borrow, which keeps the view as it was.
        auto view = std::make_unique<CDisplayBitmap>(1, 1);
        node.RenderView(1.0f, 1.0f, view);
        EXPECT_EQ(view, nullptr) << "red plane narrower than green, luminance " << withLuminance;
        EXPECT_EQ(node.m_lent, 0) << "every plane borrowed is given back";
    }
}

TEST(DisplayNode, AFailedBorrowGivesBackThePlanesAndKeepsTheOldView) {
    CPlaneNode node;
    node.AddChannel(channelRed, 4, 3).AddChannel(channelGreen, 4, 3).AddChannel(channelBlue, 4, 3);
    // Channel 2 is blue, the last colour to be borrowed, so red and green are already out when the
    // exception comes.
    node.m_failOnGet = 2;
    auto view = std::make_unique<CDisplayBitmap>(1, 1);
    EXPECT_THROW(node.RenderView(1.0f, 1.0f, view), CException);
    EXPECT_NE(view, nullptr) << "the view shown before stays until a new one exists";
    // The failing borrow throws before it is logged or counted, so there is neither a get nor a
    // release for channel 2; only the two planes really lent are returned.
    EXPECT_EQ(node.Log(), "get 0, get 1, release ch0, release ch1");
}

TEST(DisplayNode, AlignedRenderingShowsColoursWithoutBlendingLuminance) {
    CPlaneNode node;
    node.AddChannel(channelLuminance, 4, 4, 0x8000).AddChannel(channelRed, 4, 4, 0x2000);
    CDisplayBitmap bitmap(4, 4);
    SRenderParams request; // identity: pixel (x, y) samples (x, y)
    node.RenderAligned(bitmap, request);
    // Division and truncation give 8192 / 256.01 = 31.998, so 31, and 32768 / 256.01 = 127.995, so
    // 127. A full-size view would show the high bytes 32 and 128 instead.
    const uint32_t red = uint32_t(float(0x2000) / kColourByteDivisor);
    const uint32_t grey = uint32_t(float(0x8000) / kColourByteDivisor);
    EXPECT_EQ(Rgb(bitmap.GetPixel(2, 2)), Rgb(red, grey, grey))
        << "red from red, green and blue from luminance";
    EXPECT_EQ(Rgb(bitmap.GetPixel(3, 2)), Rgb(0, 0, 0)) << "the last column is never reached";
    // Three borrows, not four: luminance is fetched in place of green and blue but not once more
    // for blending.
    EXPECT_EQ(node.Log(), "get 1, get 0, get 0, release ch1, release ch0, release ch0");
}

TEST(DisplayNode, RenderingGivesTheSameBitmapWithOneOrManyThreads) {
    CPlaneNode node;
    node.AddChannel(channelRed, 701, 503)
        .AddChannel(channelGreen, 701, 503)
        .AddChannel(channelBlue, 701, 503);
    node.AddChannel(channelLuminance, 701, 503);
    // A fixed seed repeats the same pixel values on each run with the same library, so a
    // difference between thread counts can be reproduced.
    std::srand(11);
    for (int c = 0; c < 4; ++c)
        for (int64_t i = 0; i < node.Source(c).GetPixelCount(); ++i)
            node.Source(c).pixels[i] = uint16_t(std::rand() & 0xFFFF);
    SRenderParams request;
    // The rotation and shift push part of the 650 x 480 bitmap outside the planes, so the edge
    // handling is compared as well.
    request.inverse = Transform2D::Rotation(0.3f).Then(Transform2D::Translation(40.25f, -17.5f));
    request.applyLevelCurve = true;
    request.gain = 1.2f;
    request.knee = 0.1f;
    request.blackPoint = 0.05f;

    // Sets the thread count for both renderings and puts the former one back. The sources are only
    // read, so the two runs start from the same pixels.
    auto render = [&](int threads, std::unique_ptr<CDisplayBitmap>& view, CDisplayBitmap& aligned) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        node.RenderView(0.37f, 0.41f, view);
        node.RenderAligned(aligned, request);
        omp_set_num_threads(before);
    };
    std::unique_ptr<CDisplayBitmap> serialView, parallelView;
    // Both aligned bitmaps start black, so pixels that no sample reaches are equal in both.
    CDisplayBitmap serialAligned(650, 480), parallelAligned(650, 480);
    render(1, serialView, serialAligned);
    render(4, parallelView, parallelAligned);
    ASSERT_NE(serialView, nullptr);
    ASSERT_NE(parallelView, nullptr);
    EXPECT_EQ(FirstDifference(*serialView, *parallelView), "") << "LRGB view, 1 thread vs 4";
    EXPECT_EQ(FirstDifference(serialAligned, parallelAligned), "") << "aligned rendering, 1 thread vs 4";

    // The same holds for the sampled grey and RGB paths.
    CPlaneNode grey;
    // The node above has luminance and colours, so its view was drawn at full size; a single
    // channel is needed to get a scaled grey view.
    grey.AddChannel(channelLuminance, 701, 503);
    for (int64_t i = 0; i < grey.Source(0).GetPixelCount(); ++i)
        grey.Source(0).pixels[i] = uint16_t(std::rand() & 0xFFFF);
    omp_set_num_threads(1);
    std::unique_ptr<CDisplayBitmap> a, b;
    grey.RenderView(0.37f, 0.41f, a);
    omp_set_num_threads(4);
    grey.RenderView(0.37f, 0.41f, b);
    // Both pointers must be set before the comparison dereferences them.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(FirstDifference(*a, *b), "") << "sampled grey view, 1 thread vs 4";
}

// The image store is shared by the whole process, so it is emptied before and after each test;
// otherwise planes of one frame could still be held when the next test checks its lock counts.
// TearDown runs before the members are destroyed, so the store is emptied while m_folder still
// exists.
class DisplayFitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildCameraTable();
        GetImageStore().FreeAll();
    }
    void TearDown() override { GetImageStore().FreeAll(); }

    // A BITPIX 16 frame whose 16-bit pixel (x, y) of plane p is value(x, y, p).
    std::string WriteFits(const std::string& name, int width, int height, int planes,
                          const std::function<int(int, int, int)>& value) {
        const std::string path = m_folder.File(name);
        WriteFitsFrame16(path, width, height, planes, value);
        return path;
    }

    CTempFolder m_folder{"display"};
};

TEST_F(DisplayFitsTest, MonochromeFrameShowsItsHighBytesWithRowZeroAtTheTop) {
    // The value sits in the high byte, so the view shows it unchanged: frame pixel (2, 3) is 2 x
    // 16 + 3 = 35. Rows and columns count differently, so a flipped or transposed picture fails.
    const std::string path =
        WriteFits("mono.fit", 5, 4, 0, [](int x, int y, int) { return (x * 16 + y) << 8; });
    std::unique_ptr<CFITSImage> node(CFITSImage::CreateFromFile(2, CString(path)));
    std::unique_ptr<CDisplayBitmap> view;
    node->RenderView(1.0f, 1.0f, view);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Width(), 5);
    ASSERT_EQ(view->Height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint32_t v = uint32_t(x * 16 + y);
            EXPECT_EQ(Rgb(view->GetPixel(x, y)), Rgb(v, v, v)) << "frame pixel (" << x << ", " << y << ")";
        }
    // The store knows a plane by the file path, a colon and the plane index. The node is still
    // alive here, so the plane was returned by the rendering and not by the node's destruction.
    EXPECT_EQ(GetImageStore().GetLockCount(CString(path + ":0")), 0) << "the frame's plane is given back";
}

TEST_F(DisplayFitsTest, ThreePlaneFrameShowsInColourAndAlignedThroughItsTransform) {
    // Planes 0, 1 and 2 become red, green and blue. At column 2 they hold 0x1200, 0x2200 and
    // 0x3200, whose high bytes the full-size view shows.
    const std::string path =
        WriteFits("rgb.fit", 6, 5, 3, [](int x, int, int p) { return (p + 1) * 0x1000 + x * 256; });
    std::unique_ptr<CFITSImage> node(CFITSImage::CreateFromFile(3, CString(path)));
    std::unique_ptr<CDisplayBitmap> view;
    node->RenderView(1.0f, 1.0f, view);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Rgb(view->GetPixel(2, 3)), Rgb(0x12, 0x22, 0x32)) << "frame pixel (2, 3)";

    CDisplayBitmap aligned(6, 5);
    SRenderParams request;
    request.inverse = Transform2D::Translation(1.0f, 0.0f);
    node->RenderAligned(aligned, request);
    // Aligned bytes come from a division, not from the high byte: 0x1300 is 4864, and 4864 /
    // 256.01 = 18.999 truncates to 18, not 19.
    const auto byte = [](int value) { return uint32_t(float(value) / kColourByteDivisor); };
    EXPECT_EQ(Rgb(aligned.GetPixel(2, 3)), Rgb(byte(0x1300), byte(0x2300), byte(0x3300)))
        << "aligned pixel (2, 3) samples frame pixel (3, 3)";
    // Both renderings borrowed all three planes, so each one's count must be back at 0.
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(GetImageStore().GetLockCount(CString(path + ":" + std::to_string(p))), 0) << "plane " << p;
}
