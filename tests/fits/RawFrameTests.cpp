// Camera raw files as frames: a DNG written by the test becomes a frame node whose colour
// channels come from the sensor's own Bayer phase, whose metadata comes from the file, and which
// saves, goes missing and is relocated like a FITS frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/MemoryStream.h"
#include "base/Path.h"
#include "base/WORM.h"
#include "fits/FITSImage.h"
#include "fits/FitsNodeKinds.h"
#include "image/ImageStore.h"
#include "tests/fixtures/DngWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "workspace/ImageFolder.h"
#include "workspace/NodeFactory.h"
#include "workspace/WorkspaceIO.h"

namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 40;
constexpr int kBlack = 512;
constexpr int kWhite = 16383;

// A sky of 1000 with one star at (24, 20) that only the sites of `colour` ('R', 'G' or 'B')
// see: a star of that colour.
SDngFrame StarFrame(const std::string& pattern, char colour) {
    SDngFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pattern = pattern;
    frame.blackLevels = {kBlack};
    frame.whiteLevel = kWhite;
    // The pattern is captured by value because this function outlives the call. Its first four
    // letters are the colours of a 2 x 2 cell, row by row: (1, 0) uses letter 1 and (0, 1) letter
    // 2. On matching sites the star adds 9000 at its centre and 5458 two pixels away, but nothing
    // at (6, 6), where r2 is 520.
    frame.value = [pattern, colour](int x, int y, int) {
        const double r2 = (x - 24.0) * (x - 24.0) + (y - 20.0) * (y - 20.0);
        const bool site = pattern[size_t((y & 1) * 2 + (x & 1))] == colour;
        return 1000 + (site ? int(9000.0 * std::exp(-r2 / 8.0)) : 0);
    };
    return frame;
}

// Each test starts and ends with an empty global image store, and its cache lies in the test's own
// temporary folder. TearDown runs before m_folder is destroyed, so the store is pointed away from
// that folder before it goes.
class RawFrameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterFitsNodeKinds(); }
    void SetUp() override {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(m_folder.File("Starloom Cache"));
    }
    void TearDown() override {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }

    std::string Write(const std::string& name, const SDngFrame& frame) {
        const std::string path = m_folder.File(name);
        WriteDngFile(path, frame);
        return path;
    }

    // Creates the node through the factory and takes ownership of the raw pointer. A failure is
    // recorded with its path and then thrown on, because there is no node to return and the test
    // cannot continue.
    static std::unique_ptr<CFITSImage> Open(const std::string& path) {
        IImageNode* node = nullptr;
        try {
            node = CreateImageNode(2, CString(path));
        } catch (const CException& e) {
            ADD_FAILURE() << path << " did not open: " << e.GetErrorMessage().Std();
            throw;
        }
        EXPECT_EQ(node->GetNodeType(), typeFITSImage);
        return std::unique_ptr<CFITSImage>(static_cast<CFITSImage*>(node));
    }

    // Channel value at (x, y).
    static int Pixel(CFITSImage& node, int channel, int x, int y) {
        CImagePlane16 plane;
        node.GetChannelImage(channel, plane);
        EXPECT_FALSE(plane.IsEmpty()) << "channel " << channel;
        // An empty plane gives -1, which no 16-bit pixel can be. The value is copied out before
        // ReleaseChannelImage, since the plane's pixels must not be read after that call.
        const int value = plane.IsEmpty() ? -1 : plane.Row(y)[x];
        node.ReleaseChannelImage(plane);
        return value;
    }

    CTempFolder m_folder{"rawframe"};
};

struct SStarCase {
    const char* pattern;
    char colour;
    int channel; // 0 red, 1 green, 2 blue
};

class RawStarColourTest : public RawFrameTest, public ::testing::WithParamInterface<SStarCase> {};

// In every Bayer phase a star seen only by one colour's sites comes out in that colour's
// channel: the sensor's pattern reaches the demosaicing.
TEST_P(RawStarColourTest, StarKeepsItsColour) {
    const SStarCase& c = GetParam();
    auto node = Open(Write("star.dng", StarFrame(c.pattern, c.colour)));
    ASSERT_EQ(node->GetChannelCount(), 3);
    EXPECT_TRUE(node->IsOneShotColor());
    EXPECT_FALSE(node->GetPropertyBool("isCCDImage"));
    BayerPattern expected;
    ASSERT_TRUE(ParseBayerPattern(c.pattern, expected));
    EXPECT_EQ(node->GetBayerPattern(), expected);

    // Black maps to 0 and white to 65535, and integer division drops the fraction: 488 * 65535 /
    // 15871 = 2015.
    const int sky = (1000 - kBlack) * 65535 / (kWhite - kBlack);
    int excess[3];
    for (int channel = 0; channel < 3; ++channel)
        excess[channel] = Pixel(*node, channel, 24, 20) - sky;
    for (int channel = 0; channel < 3; ++channel) {
        if (channel == c.channel) continue;
        // Another channel can lie at or below the sky, as the kernels have negative weights. The
        // lower limit of 1 then still demands that the star's own channel rises by more than 3.
        EXPECT_GT(excess[c.channel], 3 * std::max(excess[channel], 1))
            << c.pattern << ": a star seen by the " << c.colour << " sites gives channel " << c.channel
            << " an excess of " << excess[channel] << " against " << excess[c.channel];
    }
    // Far from the star every channel shows the sky, scaled from black to white.
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_EQ(Pixel(*node, channel, 6, 6), sky) << "sky of channel " << channel;
}

// The star's centre (24, 20) falls on the first letter of each pattern. In RGGB the red star is
// sampled there directly, while in BGGR that is a blue site and its red value is interpolated from
// the red sites around it.
INSTANTIATE_TEST_SUITE_P(Phases, RawStarColourTest,
                         ::testing::Values(SStarCase{"RGGB", 'R', 0}, SStarCase{"BGGR", 'R', 0},
                                           SStarCase{"GRBG", 'R', 0}, SStarCase{"GBRG", 'R', 0},
                                           SStarCase{"RGGB", 'B', 2}, SStarCase{"GBRG", 'B', 2},
                                           SStarCase{"BGGR", 'G', 1}));

TEST_F(RawFrameTest, MetadataBecomesTheFramesProperties) {
    const char* zone = std::getenv("TZ");
    // The text is copied because the pointer from getenv may not survive setenv; afterwards zone
    // only tells whether TZ was set.
    const std::string oldZone = zone ? zone : "";
    // A fixed zone keeps the expected capture time independent of the machine's own. tzset makes
    // the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    SDngFrame frame = StarFrame("RGGB", 'R');
    frame.exposureNumerator = 120;
    frame.iso = 1600;
    frame.make = "Canon";
    frame.model = "EOS 6D";
    frame.dateTime = "2026:08:12 23:15:40";
    auto node = Open(Write("IMG_0001.CR2.dng", frame));
    EXPECT_EQ(node->GetExposure(), 120);
    SChannelInfo info;
    node->GetChannelInfo(0, info);
    EXPECT_EQ(info.kind, channelRed);
    EXPECT_EQ(info.exposure, 120);
    EXPECT_EQ(node->GetPropertyString("cameraName"), CString("Canon EOS 6D"));
    EXPECT_EQ(node->GetPropertyString("nodeType"), CString("Camera Raw Image"));
    EXPECT_EQ(node->GetPropertyString("captureDateDesc"), CString("12 August 2026 23:15:40"));
    EXPECT_FLOAT_EQ(node->GetIso(), 1600.0f);
    EXPECT_EQ(node->GetScaleX(), 1.0f);
    EXPECT_EQ(node->GetScaleY(), 1.0f);
    EXPECT_EQ(node->GetTemperature(), -666.0f) << "a DNG without maker notes has no sensor temperature";
    // The header presents the raw file's metadata under FITS keywords, so the Bayer phase and the
    // ISO value can be read as they would be from a FITS frame.
    const CFitsHeader* header = node->GetFITSHeader();
    CString value;
    ASSERT_TRUE(header->GetString("BAYERPAT", value));
    EXPECT_EQ(value, CString("RGGB"));
    ASSERT_TRUE(header->GetString("ISOSPEED", value));
    EXPECT_EQ(value, CString("1600"));
    // A fraction of a second counts as the shortest exposure, one second.
    frame.exposureNumerator = 1;
    frame.exposureDenominator = 250;
    EXPECT_EQ(Open(Write("flat.dng", frame))->GetExposure(), 1);
    // Beyond six digits the seconds are still whole seconds, not the mantissa of 2e+06.
    frame.exposureNumerator = 2000000;
    frame.exposureDenominator = 1;
    EXPECT_EQ(Open(Write("long.dng", frame))->GetExposure(), 2000000);
    // A TZ that was not set before is removed rather than set, since an unset TZ selects the
    // system's own zone.
    if (zone)
        setenv("TZ", oldZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The temperature a raw file carries is the frame's, as CCD-TEMP is a FITS frame's.
TEST_F(RawFrameTest, TemperatureBecomesTheFramesProperty) {
    SDngFrame frame = StarFrame("RGGB", 'R');
    frame.ambientTemperature = -8.5;
    auto node = Open(Write("cold.dng", frame));
    EXPECT_FLOAT_EQ(node->GetTemperature(), -8.5f);
    const SPropertyRange range = node->GetPropertyRange("temperature");
    EXPECT_FLOAT_EQ(range.low, -8.5f);
    EXPECT_FLOAT_EQ(range.high, -8.5f);
    CString value;
    ASSERT_TRUE(node->GetFITSHeader()->GetString("CCD-TEMP", value));
    EXPECT_EQ(value, CString("-8.5"));
}

TEST_F(RawFrameTest, OneColourSensorIsALuminanceFrame) {
    SDngFrame frame = StarFrame("MONO", 'R');
    // The slopes differ for x and y, so swapped coordinates would show: (7, 3) holds 673 and (3,
    // 7) holds 637. The first scales to 161 * 65535 / 15871 = 664.
    frame.value = [](int x, int y, int) { return 600 + 10 * x + y; };
    auto node = Open(Write("mono.dng", frame));
    ASSERT_EQ(node->GetChannelCount(), 1);
    EXPECT_TRUE(node->GetPropertyBool("isCCDImage"));
    SChannelInfo info;
    node->GetChannelInfo(0, info);
    EXPECT_EQ(info.kind, channelLuminance);
    EXPECT_EQ(Pixel(*node, 0, 7, 3), (600 + 70 + 3 - kBlack) * 65535 / (kWhite - kBlack));
}

TEST_F(RawFrameTest, RefusedFilesCreateNoNode) {
    SDngFrame frame = StarFrame("XTRANS", 'R');
    const std::string path = Write("xtrans.raf.dng", frame);
    try {
        delete CreateImageNode(2, CString(path));
        FAIL() << "an X-Trans file became a frame";
    } catch (const CException& e) {
        EXPECT_NE(e.GetErrorMessage().Std().find("X-Trans"), std::string::npos) << e.GetErrorMessage().Std();
        EXPECT_NE(e.GetErrorMessage().Std().find(path), std::string::npos) << e.GetErrorMessage().Std();
    }
}

// The raw frame's own fields (camera name, ISO, white balance, layout) survive the workspace
// file; a moved file goes missing and comes back when its folder is located.
TEST_F(RawFrameTest, SavesGoesMissingAndIsRelocated) {
    SDngFrame frame = StarFrame("GRBG", 'B');
    frame.iso = 400;
    frame.make = "NIKON";
    frame.model = "D810A";
    // The white balance factors expected below are the reciprocals of these neutral values: 1 /
    // 0.4 = 2.5 for red and 1 / 0.625 = 1.6 for blue.
    frame.asShotNeutral[0] = 0.4;
    frame.asShotNeutral[2] = 0.625;
    const std::string first = m_folder.GetPath() + "night1/";
    std::filesystem::create_directories(first);
    WriteDngFile(first + "DSC_0042.dng", frame);
    auto node = Open(first + "DSC_0042.dng");

    CWORM memory(1 << 20);
    CWorkspaceIO out(&memory, kWorkspaceVersion, CString(m_folder.GetPath()));
    node->SaveData(out);
    // The node is read back from the stream it was written to, so the position has to return to
    // the start. Version and folder match those used for writing.
    memory.Seek(0);
    CWorkspaceIO in(&memory, kWorkspaceVersion, CString(m_folder.GetPath()));
    auto copy = std::make_unique<CFITSImage>(node->GetId());
    copy->LoadData(in);
    EXPECT_EQ(memory.GetPos(), memory.GetSize()) << "the payload is read to its end";
    EXPECT_EQ(copy->GetPropertyString("cameraName"), CString("Nikon D810A"));
    EXPECT_FLOAT_EQ(copy->GetIso(), 400.0f);
    EXPECT_NEAR(copy->GetWhiteBalance()[0], 2.5f, 1e-4f);
    EXPECT_NEAR(copy->GetWhiteBalance()[2], 1.6f, 1e-4f);
    EXPECT_EQ(copy->GetBayerPattern(), bayerGRBG);
    EXPECT_EQ(copy->GetChannelCount(), 3);
    EXPECT_EQ(copy->GetColorBaseId(), node->GetColorBaseId());

    CImageFolder root(1);
    // The unique_ptr gives the node up before it joins the folder, so it does not delete a node
    // that is part of the tree. The plain pointer serves the checks below while root lives.
    CFITSImage* loaded = copy.release();
    root.AddChild(loaded, -1);
    const std::string second = m_folder.GetPath() + "night2/";
    // Moving the whole folder leaves the node with a path that no longer exists, which CheckFiles
    // has to notice. That call takes a CWorkspaceIO, and one over a stream of length 0 is enough
    // here.
    std::filesystem::rename(first, second);
    CMemoryStream none(nullptr, 0);
    CWorkspaceIO io(&none, kWorkspaceVersion, CString(m_folder.GetPath()));
    root.CheckFiles(io);
    EXPECT_TRUE(loaded->IsMissing());
    EXPECT_EQ(loaded->GetChannelCount(), 0);
    // Replaces the old folder by the new one for the files below root. The same node then has its
    // 3 channels again, after 0 while its file was missing.
    root.RelocateFiles(CString(first), CString(second));
    EXPECT_FALSE(loaded->IsMissing());
    EXPECT_EQ(loaded->GetChannelCount(), 3);
    EXPECT_GT(Pixel(*loaded, 2, 24, 20), Pixel(*loaded, 0, 24, 20))
        << "the blue star is read from its new place";
}

} // namespace
