/*
 * Follows FITS frames through their life as image nodes: opening, header values, channel access,
 * saving into a workspace and loading again. Write and Frame put small files into a temporary
 * folder, Open turns them into nodes, and the pixels then pass through the shared image store and
 * its cache folder. The workspace tests extend the same fixture and feed nodes from a payload,
 * either saved by a node or assembled byte by byte as older versions laid it out. Planes borrowed
 * from the store are released before it is cleared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/MemoryStream.h"
#include "base/Path.h"
#include "base/WORM.h"
#include "fits/FITSImage.h"
#include "fits/FitsFile.h"
#include "fits/FitsNodeKinds.h"
#include "fits/FlatsStack.h"
#include "image/FrameCalibration.h"
#include "image/ImageStore.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "workspace/ImageFolder.h"
#include "workspace/WorkspaceIO.h"

namespace {

// Selects the one-shot colour camera, so a frame of one plane with this INSTRUME value is treated
// as a mosaic with three channels.
const char* const kDsiColour = "Deep Sky Imager";
// Selects a monochrome camera that has a full and a binned size in the table, which the scale
// tests need.
const char* const kDsiProIII = "DSI Pro-DSI Pro III";

// Counts notifications without looking at the sender. It must be removed from its node before it
// goes out of scope.
class CChangeCounter : public IImageNodeEventClient {
public:
    void OnImageNodeChanged(IImageNode*) override { ++changes; }
    int changes = 0;
};

// Sets TZ for the length of a scope.
class CTimeZone {
public:
    explicit CTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        // An unset TZ and an empty one mean different things, so the destructor has to know which
        // it was.
        m_had = old != nullptr;
        // A copy is needed because setenv may invalidate the text that getenv returned.
        if (old) m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library take over the new zone at once.
        tzset();
    }
    ~CTimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        // Needed after the restore as well, or later tests could go on converting with the
        // temporary zone.
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Points the image store at a cache below the test's own temporary folder, so cache files of one
// test cannot serve another.
class FITSImageTest : public ::testing::Test {
protected:
    // Runs once per test suite. The derived workspace fixture inherits it, so the registration has
    // to bear being repeated in one process.
    static void SetUpTestSuite() { RegisterFitsNodeKinds(); }
    void SetUp() override {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(m_folder.File("Starloom Cache"));
    }
    // Runs before the member m_folder is destroyed, so the store has let go of the cache folder by
    // the time that folder goes.
    void TearDown() override {
        GetImageStore().FreeAll();
        GetImageStore().SetCacheFolder(CString());
    }

    // Writes the frame; a writer given only a header gets zero pixels after it, since a frame
    // must hold the data its header announces.
    std::string Write(const std::string& name, const CFitsWriter& writer) {
        const std::string path = m_folder.File(name);
        writer.WriteFile(path);
        try {
            // The file is read back with the real reader, which tells whether the announced pixels
            // are there.
            const CFitsFile file{CString(path)};
            if (!file.DescribeMissingData().IsEmpty()) {
                const CFitsHeader& header = file.GetHeader();
                // BITPIX is negative for floating-point samples, hence the absolute value; divided
                // by 8 it gives the bytes per sample.
                int64_t bytes = std::abs(header.GetInteger("BITPIX")) / 8;
                // For 16-bit axes 8, 6, 3 this gives 2 * 8 * 6 * 3 = 288 bytes. Axes below zero
                // count as 0, so a deliberately wrong header cannot produce a negative length.
                for (int i = 0; i < header.GetAxisCount(); ++i)
                    bytes *= std::max<int64_t>(header.GetAxis(i), 0);
                // resize_file fills the added part with zero bytes, which are the zero pixels.
                std::filesystem::resize_file(path, std::filesystem::file_size(path) + uint64_t(bytes));
            }
        } catch (const CException&) {
            // Files the reader refuses anyway stay as written.
        }
        return path;
    }

    // For files that must open. A refused file makes CreateImageNode throw, so the refusal tests
    // call that function directly. The returned pointer takes over ownership of the node.
    static std::unique_ptr<CFITSImage> Open(const std::string& path) {
        IImageNode* node = CreateImageNode(2, CString(path));
        EXPECT_EQ(node->GetNodeType(), typeFITSImage);
        return std::unique_ptr<CFITSImage>(static_cast<CFITSImage*>(node));
    }

    // A 16-bit frame whose samples are `value(x, y, plane)`.
    template <class FValue>
    static CFitsWriter Frame(int width, int height, int planes, FValue value,
                             const char* instrument = nullptr) {
        // The plane count goes to the writer as given, but 0 planes still need the samples of one
        // image, hence the maximum with 1 below.
        CFitsWriter writer(16, width, height, planes);
        std::vector<double> samples;
        // Samples are listed in FITS order: x runs fastest, then y, then the plane.
        for (int p = 0; p < std::max(planes, 1); ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    samples.push_back(value(x, y, p));
        writer.SetSamples(samples);
        if (instrument) writer.AddString("INSTRUME", instrument);
        return writer;
    }

    CTempFolder m_folder{"fitsimage"};
};

// The extension is compared without regard to case, and the last one decides: "frame.fits.txt" is
// refused although it contains ".fits".
TEST_F(FITSImageTest, FactoryOpensFitsFilesOnly) {
    CFitsWriter writer(16, 4, 3);
    writer.SetSamples(std::vector<double>(12, 100.0)); // a frame holds its pixels
    for (const char* name : {"a.fts", "b.FIT", "c.fit", "d.fits", "e.FITS", "f.Fts"}) {
        auto node = Open(Write(name, writer));
        EXPECT_EQ(node->GetName(), CString(name));
        EXPECT_EQ(node->GetPropertyString("nodeType"), CString("FITS Image"));
        EXPECT_GT(node->GetStamp(), 0) << "a new frame takes a fresh stamp";
    }
    const std::string other = Write("frame.fits.txt", writer);
    try {
        // If the file were accepted after all, the delete would free the node before FAIL reports
        // it.
        delete CreateImageNode(2, CString(other));
        FAIL() << "a .txt file was opened";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetText(), CString("Starloom does not know how to open that file type."));
    }
}

// Accepted are two axes, or three whose third is 1 or 3; the third axis then gives the number of
// channels. For the others the message has to name the path and the axis lengths found, negative
// ones included.
TEST_F(FITSImageTest, AxisRulesRefuseUnsupportedFiles) {
    struct SCase {
        std::vector<int64_t> axes;
        bool accepted;
        int channels;
        const char* reason; // after "<path> is not a supported FITS file: "
    };
    const SCase cases[] = {
        {{8, 6}, true, 1, ""},
        {{8, 6, 1}, true, 1, ""},
        {{8, 6, 3}, true, 3, ""},
        {{8, 6, 2}, false, 0, "it holds a cube of 2 planes of 8 x 6 pixels; a frame has one or three planes."},
        {{8, 6, 4}, false, 0, "it holds a cube of 4 planes of 8 x 6 pixels; a frame has one or three planes."},
        {{8}, false, 0, "its image has 1 axis; a frame has two, or three with one or three planes."},
        {{8, 6, 1, 1}, false, 0, "its image has 4 axes; a frame has two, or three with one or three planes."},
        {{0, 6}, false, 0, "its image is 0 x 6 pixels."},
        {{8, -1}, false, 0, "its image is 8 x -1 pixels."},
    };
    int index = 0;
    for (const SCase& c : cases) {
        CFitsWriter writer(16, 1, 1);
        writer.SetAxes(c.axes);
        // The running number gives every case a file of its own, so no case meets the file of an
        // earlier one.
        const std::string path = Write("axes" + std::to_string(index++) + ".fts", writer);
        std::string axes;
        for (int64_t a : c.axes)
            axes += std::to_string(a) + " ";
        if (c.accepted) {
            auto node = Open(path);
            EXPECT_EQ(node->GetChannelCount(), c.channels) << "axes " << axes;
        } else {
            try {
                delete CreateImageNode(2, CString(path));
                ADD_FAILURE() << "axes " << axes << "were accepted";
            } catch (const CException& e) {
                EXPECT_EQ(e.GetText(), CString(path + " is not a supported FITS file: " + c.reason)) << "axes " << axes;
            }
        }
    }
}

// Opening reads the header, so an absent file and a header without its END card already fail in
// the factory and not at the first channel request.
TEST_F(FITSImageTest, UnreadableFilesFailAtCreation) {
    EXPECT_THROW(delete CreateImageNode(2, CString(m_folder.File("absent.fts"))), CException);
    CFitsWriter writer(16, 4, 4);
    writer.OmitEnd();
    EXPECT_THROW(delete CreateImageNode(2, CString(Write("noend.fts", writer))), CException);
}

// The DSI Pro III has scale 1 at its full 1360 x 1024 pixels and 2 at the binned 680 x 512, where
// one pixel covers two in each direction. A size that is neither, such as 800 x 600, keeps the
// scale of the table. An instrument outside the table gives scale 1 and the name "Unknown".
TEST_F(FITSImageTest, CameraAndPixelScale) {
    struct SCase {
        const char* instrument;
        int width, height;
        float scaleX, scaleY;
        const char* camera;
    };
    const SCase cases[] = {
        {kDsiProIII, 680, 512, 2.0f, 2.0f, "Meade DSI Pro III"},
        {kDsiProIII, 1360, 1024, 1.0f, 1.0f, "Meade DSI Pro III"},
        {kDsiProIII, 800, 600, 1.0f, 1.0f, "Meade DSI Pro III"},
        {"Deep Sky Imager Pro", 510, 492, 1.2705f, 1.0061f, "Meade DSI Pro"},
        {"Orion SSDSI", 1520, 1012, 2.0f, 2.0f, "Orion StarShoot Pro V2.0"},
        {"Some Other Camera", 510, 492, 1.0f, 1.0f, "Unknown"},
        {nullptr, 1360, 1024, 1.0f, 1.0f, "Unknown"},
    };
    int index = 0;
    for (const SCase& c : cases) {
        CFitsWriter writer(16, c.width, c.height);
        if (c.instrument) writer.AddString("INSTRUME", c.instrument);
        auto node = Open(Write("scale" + std::to_string(index++) + ".fts", writer));
        const std::string what = std::string(c.instrument ? c.instrument : "no INSTRUME") + " " +
                                 std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(node->GetScaleX(), c.scaleX) << what;
        EXPECT_EQ(node->GetScaleY(), c.scaleY) << what;
        EXPECT_EQ(node->GetPropertyString("cameraName"), CString(c.camera)) << what;
    }
}

// The same camera yields three channels in two ways. A single plane is a mosaic whose channels are
// computed and stored under names built from the colour base id; three planes are used as they
// are, so there is no such id.
TEST_F(FITSImageTest, ColourCameraFrameOfOnePlaneIsAOneShotColourFrame) {
    auto mosaic = Open(Write("colour.fts", Frame(
                                               510, 492, 0, [](int, int, int) { return 1500; }, kDsiColour)));
    EXPECT_EQ(mosaic->GetChannelCount(), 3);
    EXPECT_FALSE(mosaic->GetPropertyBool("isCCDImage"));
    EXPECT_FALSE(mosaic->GetColorBaseId().IsEmpty());
    const int kinds[3] = {channelRed, channelGreen, channelBlue};
    for (int i = 0; i < 3; ++i) {
        SChannelInfo info;
        mosaic->GetChannelInfo(i, info);
        EXPECT_EQ(info.kind, kinds[i]) << "channel " << i;
    }

    // The same camera with three planes in the file: three channels straight from the planes.
    auto planes = Open(Write(
        "planes.fts", Frame(
                          510, 492, 3, [](int x, int, int p) { return 100 * (p + 1) + x % 7; }, kDsiColour)));
    EXPECT_EQ(planes->GetChannelCount(), 3);
    EXPECT_TRUE(planes->GetPropertyBool("isCCDImage"));
    EXPECT_TRUE(planes->GetColorBaseId().IsEmpty());
    for (int i = 0; i < 3; ++i) {
        CImagePlane16 plane;
        planes->GetChannelImage(i, plane);
        ASSERT_EQ(plane.width, 510) << "channel " << i;
        // A plane taken straight from the file is known to the store by the file path and the
        // plane number.
        EXPECT_EQ(plane.id, FormatString("%s:%d", planes->GetPath(), i));
        // Column 3 adds 3 % 7 = 3, so channel 0 must give 103, channel 1 203 and channel 2 303.
        EXPECT_EQ(plane.Row(10)[3], 100 * (i + 1) + 3)
            << "channel " << i << " is plane " << i << " of the file";
        // The camera's horizontal scale travels with the plane.
        EXPECT_EQ(plane.scaleX, 1.2705f);
        planes->ReleaseChannelImage(plane);
    }
}

TEST_F(FITSImageTest, MonochromeChannelComesStraightFromTheStore) {
    auto node = Open(
        Write("mono.fts", Frame(
                              40, 30, 0, [](int x, int y, int) { return 1000 + x + 100 * y; }, kDsiProIII)));
    SChannelInfo info;
    node->GetChannelInfo(0, info);
    EXPECT_EQ(info.kind, channelLuminance);
    CImagePlane16 plane;
    node->GetChannelImage(0, plane);
    ASSERT_FALSE(plane.IsEmpty());
    EXPECT_FALSE(plane.owns) << "lent by the store";
    // Row 7 contributes 100 * 7 and column 5 contributes 5.
    EXPECT_EQ(plane.Row(7)[5], 1000 + 5 + 700);
    EXPECT_EQ(plane.scaleX, 1.0f);
    EXPECT_EQ(GetImageStore().GetLockCount(plane.id), 1);
    // Copied before the release, so that the lock count can be asked for without relying on what
    // the released plane still holds.
    const CString id = plane.id;
    node->ReleaseChannelImage(plane);
    EXPECT_EQ(GetImageStore().GetLockCount(id), 0);

    // The histogram is the one of that plane, built once and copied out.
    CImageHistogram histogram;
    node->GetChannelHistogram(0, histogram);
    ASSERT_TRUE(histogram.HasBins());
    EXPECT_EQ(histogram.GetMinimum(), 1000);
    // The brightest pixel is the last one, at x 39 and y 29: 1000 + 39 + 100 * 29 = 3939.
    EXPECT_EQ(histogram.GetMaximum(), 1000 + 39 + 2900);
    CImageHistogram again;
    node->GetChannelHistogram(0, again);
    // Different bin pointers with the same peak show that each caller gets a copy and not a view
    // of shared bins.
    EXPECT_NE(again.GetBins(), histogram.GetBins());
    EXPECT_EQ(again.GetPeak(), histogram.GetPeak());
}

// The owns flag tells where the pixels came from: true right after a conversion, false when the
// store lends a buffer it has in memory or reads from its cache file. The test uses it to tell a
// second conversion from a reuse.
TEST_F(FITSImageTest, OneShotColourChannelIsDemosaicedOnceAndCachedAtOnce) {
    auto node = Open(Write("osc.fts", Frame(
                                          64, 48, 0, [](int, int, int) { return 2500; }, kDsiColour)));
    CImageStore& store = GetImageStore();
    // Converted channels are named after the colour base id and the channel number, here 1 for
    // green.
    const CString greenId = FormatString("%s-%d", node->GetColorBaseId(), 1);
    EXPECT_FALSE(PathExists(store.GetCacheFilePath(greenId)));

    CImagePlane16 green;
    node->GetChannelImage(1, green);
    ASSERT_EQ(green.width, 64);
    ASSERT_EQ(green.height, 48);
    EXPECT_EQ(green.id, greenId);
    EXPECT_TRUE(green.owns) << "a converted channel is handed out owned";
    EXPECT_EQ(green.scaleX, 1.0f);
    // A mosaic of one constant value must give that value everywhere, borders included, since
    // interpolating equal samples changes nothing.
    for (int i = 0; i < 64 * 48; ++i)
        ASSERT_EQ(green.pixels[i], 2500) << "green pixel " << i;
    EXPECT_TRUE(PathExists(store.GetCacheFilePath(greenId))) << "written to the cache at once";
    node->ReleaseChannelImage(green);
    EXPECT_TRUE(store.HasBuffer(greenId)) << "the store keeps the converted pixels";

    // The second request finds the buffer in memory; after FreeAll, in the cache file.
    node->GetChannelImage(1, green);
    EXPECT_FALSE(green.owns);
    EXPECT_EQ(green.pixels[100], 2500);
    node->ReleaseChannelImage(green);
    // Drops the buffers in memory but leaves the cache files, so the next request has to be served
    // from disk.
    store.FreeAll();
    node->GetChannelImage(1, green);
    EXPECT_FALSE(green.owns);
    EXPECT_EQ(green.pixels[100], 2500);
    node->ReleaseChannelImage(green);

    CImageHistogram histogram;
    node->GetChannelHistogram(2, histogram);
    EXPECT_EQ(histogram.GetMean(), 2500) << "blue channel";

    // A cache that only this run uses keeps no converted channel: it is converted again, alike.
    const CString redId = FormatString("%s-%d", node->GetColorBaseId(), 0);
    // From here on converted channels must not reach the disk. Red is used because it has not been
    // asked for by itself above, so it has neither buffer nor file yet.
    store.SetCacheKeptForReopening(false);
    CImagePlane16 red;
    node->GetChannelImage(0, red);
    EXPECT_TRUE(red.owns) << "converted";
    node->ReleaseChannelImage(red);
    // With no cache file behind it, dropping the buffer loses the converted channel, and the next
    // request must convert again.
    store.FreeAll();
    EXPECT_FALSE(PathExists(store.GetCacheFilePath(redId))) << "a converted channel of a run-only cache";
    node->GetChannelImage(0, red);
    EXPECT_TRUE(red.owns) << "converted again";
    ASSERT_EQ(red.width, 64);
    EXPECT_EQ(red.pixels[100], 2500);
    node->ReleaseChannelImage(red);
    // The store outlives the test, so its setting is put back for the tests that follow.
    store.SetCacheKeptForReopening(true);
}

// A calibrated plane is made once and kept in the cache for the workspace's next opening; a
// cache that only this run uses keeps none, and the plane is calibrated again, alike.
TEST_F(FITSImageTest, CalibratedPlanesAreCachedOnlyWhereTheCacheIsKept) {
    auto node = Open(Write("light.fts", Frame(40, 30, 0, [](int x, int y, int) { return 1000 + x + 40 * y; })));
    CImageStore& store = GetImageStore();
    CImagePlaneFloat dark;
    // The calibration refers to the dark frame by its id alone, so the plane must be in the
    // store's cache under that id before any channel is requested.
    dark.Allocate("dark-master", 40, 30);
    for (int64_t i = 0; i < dark.GetPixelCount(); ++i)
        dark.pixels[i] = 100.0f;
    store.SaveToCache(dark);
    store.UnlockPlane(dark);

    for (const bool kept : {true, false}) {
        store.SetCacheKeptForReopening(kept);
        auto calibration = std::make_shared<SFrameCalibration>();
        // The tag must differ between the rounds: everything else that identifies the plane is
        // equal, and the file kept in the first round would otherwise be found in the second.
        calibration->tag = kept ? "kept" : "run-only";
        calibration->darkId = "dark-master";
        calibration->width = 40;
        calibration->height = 30;
        node->SetFrameCalibration(calibration);
        const CString id = calibration->PlaneId(FormatString("%d", int(node->GetId())), 0);
        // The first pass calibrates. The second comes after FreeAll, so it reads the cache file
        // where one was kept and calibrates again where not; both must give the same pixel.
        for (int pass = 0; pass < 2; ++pass) {
            CImagePlane16 plane;
            node->GetChannelImage(0, plane);
            ASSERT_EQ(plane.width, 40) << kept << ", pass " << pass;
            // In rows of 40 pixels, index 41 is column 1 of row 1: 1000 + 1 + 40, less the dark
            // value 100, is 941.
            EXPECT_EQ(plane.pixels[41], 1000 + 1 + 40 - 100) << kept << ", pass " << pass;
            node->ReleaseChannelImage(plane);
            // Cache writes may still be pending, so they are finished before the file is looked
            // for.
            store.FlushCacheWrites();
            EXPECT_EQ(PathExists(store.GetCacheFilePath(id)), kept) << "the calibrated plane's cache file";
            store.FreeAll();
        }
    }
    store.SetCacheKeptForReopening(true);
    // Takes the calibration off the node again, so it ends without a tie to the dark frame.
    node->SetFrameCalibration(nullptr);
}

// Six threads ask for three channels, so two compete for each one. They must not corrupt the
// shared store, and both must get the same histogram.
TEST_F(FITSImageTest, ChannelsAndHistogramsMayBeAskedForFromSeveralThreads) {
    auto node = Open(
        Write("threads.fts", Frame(
                                 96, 64, 0, [](int x, int y, int) { return 1000 + (x ^ y); }, kDsiColour)));
    std::vector<std::thread> threads;
    // Sized before the threads start; each one writes its own element, so the vector needs no
    // lock.
    std::vector<uint16_t> means(6);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            CImagePlane16 plane;
            node->GetChannelImage(t % 3, plane);
            node->ReleaseChannelImage(plane);
            CImageHistogram histogram;
            node->GetChannelHistogram(t % 3, histogram);
            means[size_t(t)] = histogram.GetMean();
        });
    // The means may be read only after all threads have finished.
    for (std::thread& thread : threads)
        thread.join();
    // Threads t and t - 3 asked for the same channel, for example 4 and 1 for channel 1.
    for (int t = 3; t < 6; ++t)
        EXPECT_EQ(means[size_t(t)], means[size_t(t - 3)]) << "channel " << t % 3;
    EXPECT_GT(means[0], 1000);
}

// SNAPSHOT is a number of exposures and multiplies an EXPTIME of up to 120 seconds: 120 with 2
// gives 240. A longer time counts as the total already, so 121 with 2 stays 121. EXPOSURE is used
// when EXPTIME is absent. No time, zero or a negative one gives 1 second, and a SNAPSHOT that is
// no number is ignored.
TEST_F(FITSImageTest, ExposureFromExptimeAndSnapshot) {
    struct SCase {
        const char* exptime; // raw value field, or null
        const char* snapshot;
        int seconds;
        const char* exposure = nullptr; // EXPOSURE, the card of today's capture programs
    };
    const SCase cases[] = {
        {"30", "4", 120},
        {"300", "4", 300},
        {"120", "2", 240},
        {"121", "2", 121},
        {nullptr, nullptr, 1},
        {"30.0", nullptr, 30},
        {"45", "'x'", 45},
        {"0", nullptr, 1},
        {"-5", "3", 1},
        {nullptr, "5", 1},
        {nullptr, nullptr, 180, "180.0"},
        {"60", nullptr, 60, "180"},
        {nullptr, "2", 40, "20"},
        // Exponents, as MaxIm DL and FORTRAN programs write them.
        {"3.00000000000000E+002", nullptr, 300},
        {"1.2D2", nullptr, 120},
        {nullptr, nullptr, 90, "9.0D1"},
        {"1.5E1", "4", 60},
    };
    int index = 0;
    for (const SCase& c : cases) {
        CFitsWriter writer(16, 4, 4);
        // The value field is written as raw text, so spellings such as 30.0, 1.2D2 or 3.0E+002
        // reach the parser unchanged.
        if (c.exptime) writer.AddRawCard(CFitsWriter::FormatCard("EXPTIME", c.exptime, ""));
        if (c.snapshot) writer.AddRawCard(CFitsWriter::FormatCard("SNAPSHOT", c.snapshot, ""));
        if (c.exposure) writer.AddRawCard(CFitsWriter::FormatCard("EXPOSURE", c.exposure, ""));
        auto node = Open(Write("exp" + std::to_string(index++) + ".fts", writer));
        EXPECT_EQ(node->GetExposure(), c.seconds) << "EXPTIME " << (c.exptime ? c.exptime : "none")
                                                  << ", SNAPSHOT " << (c.snapshot ? c.snapshot : "none")
                                                  << ", EXPOSURE " << (c.exposure ? c.exposure : "none");
        SChannelInfo info;
        node->GetChannelInfo(0, info);
        // The channel reports the same total as the node.
        EXPECT_EQ(info.exposure, c.seconds);
    }
}

// Without a table camera the scales come from the shape of a pixel: the shorter side gets 1 and
// the longer one the ratio, so 4.0 x 8.0 gives 1 and 2. A missing or negative size, or an extreme
// ratio like 1 to 1000, falls back to 1 for both.
TEST_F(FITSImageTest, PixelScalesAndFilterOfFramesOutsideTheTable) {
    struct SCase {
        const char* instrument;
        double xSize, ySize; // 0: no card
        float scaleX, scaleY;
        const char* filter;
    } cases[] = {
        {nullptr, 3.76, 3.76, 1.0f, 1.0f, "Red"},
        {nullptr, 8.6, 8.3, float(8.6 / 8.3), 1.0f, "Ha"},
        {nullptr, 4.0, 8.0, 1.0f, 2.0f, nullptr},
        {nullptr, 4.0, 0.0, 1.0f, 1.0f, nullptr},   // one size only
        {nullptr, -4.0, 8.0, 1.0f, 1.0f, nullptr},  // no size
        {nullptr, 1.0, 1000.0, 1.0f, 1.0f, nullptr}, // no pixels of that shape
        // The table's scales win for its cameras.
        {kDsiProIII, 4.0, 8.0, 1.0f, 1.0f, "L"},
    };
    int index = 0;
    for (const SCase& c : cases) {
        // The full size of the DSI Pro III, so that its table scale is 1 in the last case and
        // differs from the 1 and 2 its size cards would give.
        CFitsWriter writer(16, 1360, 1024);
        if (c.instrument) writer.AddString("INSTRUME", c.instrument);
        if (c.xSize != 0.0) writer.AddReal("XPIXSZ", c.xSize);
        if (c.ySize != 0.0) writer.AddReal("YPIXSZ", c.ySize);
        if (c.filter) writer.AddString("FILTER", c.filter);
        auto node = Open(Write("px" + std::to_string(index++) + ".fits", writer));
        const std::string label = "XPIXSZ " + std::to_string(c.xSize) + ", YPIXSZ " + std::to_string(c.ySize) +
                                  (c.instrument ? std::string(", ") + c.instrument : "");
        // The ratio is computed, so a small rounding difference is allowed, unlike in the
        // comparisons with plain table values.
        EXPECT_FLOAT_EQ(node->GetScaleX(), c.scaleX) << label;
        EXPECT_FLOAT_EQ(node->GetScaleY(), c.scaleY) << label;
        EXPECT_EQ(node->GetPropertyString("filterName"), CString(c.filter ? c.filter : "")) << label;
    }
}

TEST_F(FITSImageTest, CaptureDateAndTemperatureFromTheHeader) {
    struct SCase {
        const char* date;
        const char* time; // TIME-OBS, or null
        int year, month, day, hour, minute, second, millisecond;
    };
    // TIME-OBS takes precedence over a time within DATE-OBS. An impossible hour such as 25 loses
    // just the time and leaves midnight, while an impossible or unsupported date gives 1-1-1, the
    // unset date. The fraction .250 becomes 250 milliseconds.
    const SCase cases[] = {
        {"2006-05-12T21:33:12", nullptr, 2006, 5, 12, 21, 33, 12, 0},
        {"2006-05-12T21:33:12.250", nullptr, 2006, 5, 12, 21, 33, 12, 250},
        {"2006-05-12", "03:04:05", 2006, 5, 12, 3, 4, 5, 0},
        {"2006-05-12T21:33:12", "01:02:03", 2006, 5, 12, 1, 2, 3, 0},
        {"2006-05-12", nullptr, 2006, 5, 12, 0, 0, 0, 0},
        {"2006-05-12T25:00:00", nullptr, 2006, 5, 12, 0, 0, 0, 0},
        {"12/05/06", nullptr, 1, 1, 1, 0, 0, 0, 0}, // day first: the value is cut at the slash
        {"12-05-2006", nullptr, 1, 1, 1, 0, 0, 0, 0},
        {"2006-13-12", nullptr, 1, 1, 1, 0, 0, 0, 0},
        {"2201-01-01", nullptr, 1, 1, 1, 0, 0, 0, 0},
    };
    int index = 0;
    for (const SCase& c : cases) {
        CFitsWriter writer(16, 4, 4);
        writer.AddString("DATE-OBS", c.date);
        if (c.time) writer.AddString("TIME-OBS", c.time);
        auto node = Open(Write("date" + std::to_string(index++) + ".fts", writer));
        const SDateTime& d = node->GetCaptureDate();
        const std::string what =
            std::string("DATE-OBS ") + c.date + (c.time ? std::string(" TIME-OBS ") + c.time : "");
        EXPECT_EQ(d.year, c.year) << what;
        EXPECT_EQ(d.month, c.month) << what;
        EXPECT_EQ(d.day, c.day) << what;
        EXPECT_EQ(d.hour, c.hour) << what;
        EXPECT_EQ(d.minute, c.minute) << what;
        EXPECT_EQ(d.second, c.second) << what;
        EXPECT_EQ(d.millisecond, c.millisecond) << what;
    }

    CFitsWriter writer(16, 4, 4);
    writer.AddReal("CCD-TEMP", -12.5);
    auto cold = Open(Write("cold.fts", writer));
    // A single frame has one temperature, so both ends of the range are equal.
    EXPECT_EQ(cold->GetPropertyRange("temperature").low, -12.5f);
    EXPECT_EQ(cold->GetPropertyRange("temperature").high, -12.5f);
    auto unknown = Open(Write("plain.fts", CFitsWriter(16, 4, 4)));
    // The value -666 marks an unknown temperature, so code that shows or compares temperatures has
    // to treat it apart.
    EXPECT_EQ(unknown->GetPropertyRange("temperature").low, -666.0f);
    EXPECT_FALSE(IsDateSet(unknown->GetCaptureDate()));
    TArray<SCaptureDate> dates;
    unknown->GetCaptureDates(dates);
    EXPECT_EQ(dates.GetSize(), 0) << "a frame without a date adds no night";
}

TEST_F(FITSImageTest, CaptureDateDescriptionIsLocalTimeWithBlankPaddedFields) {
    CFitsWriter writer(16, 4, 4);
    writer.AddString("DATE-OBS", "2006-05-12T21:33:05");
    auto node = Open(Write("desc.fts", writer));
    // In TZ strings the sign counts westward, so minus means ahead of UTC. The zone is set after
    // the frame was opened, which shows that the stored date is UTC and is converted when the text
    // is asked for: 21:33:05 becomes 23:33, with the second padded by a blank.
    CTimeZone zone("UTC-2"); // two hours east of UTC
    EXPECT_EQ(node->GetPropertyString("captureDateDesc"), CString("12 May 2006 23:33: 5"));
    TArray<SCaptureDate> dates;
    node->GetCaptureDates(dates);
    ASSERT_EQ(dates.GetSize(), 1);
    EXPECT_EQ(dates[0].day, 12);
    EXPECT_EQ(dates[0].month, 5);
}

// Adds the two ways of getting a node out of a workspace: a round trip through SaveData and
// LoadData, and a payload put together by hand for a chosen file version.
class FITSImageWorkspaceTest : public FITSImageTest {
protected:
    // Saves the node with file version 54 and reads it back into a new node.
    std::unique_ptr<CFITSImage> RoundTrip(CFITSImage& node) {
        CWORM memory(1 << 20);
        // Writer and reader get the same version and the same folder, so a path stored relative to
        // the folder is resolved against it again.
        CWorkspaceIO out(&memory, kWorkspaceVersion, CString(m_folder.GetPath()));
        node.SaveData(out);
        // The same stream is read after being written, so it has to go back to the start.
        memory.Seek(0);
        CWorkspaceIO in(&memory, kWorkspaceVersion, CString(m_folder.GetPath()));
        auto copy = std::make_unique<CFITSImage>(node.GetId());
        copy->LoadData(in);
        // A field that is saved but not loaded would leave bytes over, and inside a workspace the
        // next item would then be read from the wrong position.
        EXPECT_EQ(memory.GetPos(), memory.GetSize()) << "the payload is read to its end";
        return copy;
    }

    // A payload written the way an old version wrote it.
    static CWorkspaceBytes OldPayload(uint32_t version, const std::string& path, int channels,
                                      const char* camera) {
        // The order of the calls below is the file format, so it must match what LoadData expects
        // for each version. Version 51 adds the temperature and the date; version 54 adds the
        // string after the name and a second channel count.
        CWorkspaceBytes bytes;
        bytes.String(path).String(GetFilenamePart(CString(path)).Std());
        if (version >= 54) bytes.String("");
        bytes.Int32(0).Int32(510).Int32(492).Int32(channels);
        if (version >= 54) bytes.Int32(channels);
        bytes.Int32(60);
        if (version >= 51) {
            bytes.Float(-5.0f);
            // The date is eight 16-bit numbers, low byte first, starting with the year 2007.
            for (uint16_t field : {2007, 1, 65535, 2, 3, 4, 5, 6})
                bytes.Raw({uint8_t(field & 0xFF), uint8_t(field >> 8)});
        }
        // The camera is stored by its short name, followed by the horizontal and the vertical
        // scale.
        bytes.String(camera).Float(1.2705f).Float(1.0061f);
        return bytes;
    }

    std::unique_ptr<CFITSImage> Load(const CWorkspaceBytes& bytes, uint32_t version) {
        // The stream reads from the payload's bytes, so the payload has to outlive this call; a
        // temporary passed as argument does.
        CMemoryStream stream(bytes.Bytes().data(), int64_t(bytes.Size()));
        CWorkspaceIO io(&stream, version, CString(m_folder.GetPath()));
        auto node = std::make_unique<CFITSImage>(5);
        node->LoadData(io);
        return node;
    }
};

// The header holds values that differ from the defaults, so a field lost on the way would show as
// a difference.
TEST_F(FITSImageWorkspaceTest, SavedFieldsReadBackUnchanged) {
    CFitsWriter writer = Frame(
        510, 492, 0, [](int, int, int) { return 100; }, kDsiColour);
    writer.AddString("DATE-OBS", "2006-05-12T21:33:12").AddReal("CCD-TEMP", -7.25).AddInteger("EXPTIME", 45);
    auto node = Open(Write("saved.fts", writer));
    auto copy = RoundTrip(*node);
    EXPECT_EQ(copy->GetPath(), node->GetPath());
    EXPECT_EQ(copy->GetName(), node->GetName());
    EXPECT_EQ(copy->GetColorBaseId(), node->GetColorBaseId());
    EXPECT_EQ(copy->GetWidth(), 510);
    EXPECT_EQ(copy->GetHeight(), 492);
    EXPECT_EQ(copy->GetChannelCount(), 3);
    // One plane in the file but three channels: the node must remember both numbers to know that
    // it has a mosaic.
    EXPECT_EQ(copy->GetPlanesInFile(), 1);
    EXPECT_EQ(copy->GetExposure(), 45);
    EXPECT_EQ(copy->GetTemperature(), -7.25f);
    EXPECT_EQ(copy->GetCaptureDate().hour, 21);
    EXPECT_EQ(copy->GetCaptureDate().second, 12);
    EXPECT_EQ(copy->GetCamera(), node->GetCamera());
    EXPECT_EQ(copy->GetScaleX(), 1.2705f);
    EXPECT_EQ(copy->GetScaleY(), 1.0061f);
    EXPECT_FALSE(copy->IsMissing());
}

TEST_F(FITSImageWorkspaceTest, ColourLayoutAndFilterNameReadBackUnchanged) {
    CFitsWriter writer(16, 64, 48);
    writer.AddString("BAYERPAT", "RGGB").AddInteger("XBAYROFF", 1).AddString("FILTER", "Ha 7nm");
    auto node = Open(Write("layout.fits", writer));
    ASSERT_TRUE(node->HasColorFilterPattern());
    auto copy = RoundTrip(*node);
    EXPECT_TRUE(copy->HasColorFilterPattern());
    // The first mosaic row runs R G R G and the second G B G B. Starting one column later they
    // read G R and B G, which is the pattern GRBG.
    EXPECT_EQ(copy->GetBayerPattern(), bayerGRBG) << "RGGB moved by one column is GRBG";
    EXPECT_EQ(copy->GetChannelCount(), 3);
    EXPECT_EQ(copy->GetFilterName(), CString("Ha 7nm"));

    // Files of version 54 have neither: the frame is what the camera table makes of it.
    auto old = Load(OldPayload(54, "/nowhere/old.fts", 1, ""), 54);
    EXPECT_FALSE(old->HasColorFilterPattern());
    EXPECT_EQ(old->GetChannelCount(), 1);
    EXPECT_TRUE(old->GetFilterName().IsEmpty());
}

// The path is the first string of the payload, so it can be read back without loading a node.
// Storing it relative lets the workspace folder be moved together with its frames.
TEST_F(FITSImageWorkspaceTest, PathBelowTheWorkspaceIsStoredRelative) {
    auto node = Open(Write("rel.fts", CFitsWriter(16, 4, 4)));
    CWORM memory(1 << 16);
    CWorkspaceIO out(&memory, kWorkspaceVersion, CString(m_folder.GetPath()));
    node->SaveData(out);
    memory.Seek(0);
    EXPECT_EQ(ReadString(memory), CString("rel.fts"));
}

// A version 50 payload has neither temperature nor date. LoadData therefore leaves both unknown,
// and CheckFiles fills them in from the FITS header once it looks at the file.
TEST_F(FITSImageWorkspaceTest, Version50PayloadReadsItsHeaderValuesInCheckFiles) {
    CFitsWriter writer(16, 510, 492);
    writer.AddString("INSTRUME", "Deep Sky Imager Pro")
        .AddString("DATE-OBS", "2006-05-12T21:33:12")
        .AddReal("CCD-TEMP", -3.0);
    const std::string path = Write("old.fts", writer);
    auto node = Load(OldPayload(50, path, 1, "DSI-Pro"), 50);
    EXPECT_EQ(node->GetTemperature(), -666.0f);
    EXPECT_FALSE(IsDateSet(node->GetCaptureDate()));
    EXPECT_EQ(node->GetExposure(), 60);
    EXPECT_GT(node->GetStamp(), 0);

    // An empty stream is enough, since CheckFiles works on the files and reads no more of the
    // payload.
    CMemoryStream none(nullptr, 0);
    CWorkspaceIO io(&none, 50, CString(m_folder.GetPath()));
    node->CheckFiles(io);
    EXPECT_EQ(node->GetTemperature(), -3.0f);
    EXPECT_EQ(node->GetCaptureDate().year, 2006);
    EXPECT_EQ(node->GetCaptureDate().hour, 21);
    // The frame was found, so no folder needs to be located.
    EXPECT_EQ(io.GetMissingFolders().GetCount(), 0);
}

// Older versions saved a colour camera's mosaic with one channel and no colour base id. LoadData
// derives both from the camera name, and the converted red channel then works like that of a newly
// opened frame.
TEST_F(FITSImageWorkspaceTest, OlderColourFrameGetsThreeChannelsAndAColourBaseId) {
    const std::string path =
        Write("oldcolour.fts", Frame(
                                   510, 492, 0, [](int, int, int) { return 700; }, kDsiColour));
    auto node = Load(OldPayload(53, path, 1, "DSI-C"), 53);
    EXPECT_EQ(node->GetChannelCount(), 3);
    EXPECT_TRUE(node->IsOneShotColor());
    EXPECT_FALSE(node->GetColorBaseId().IsEmpty());
    // Temperature and date come from the payload; the file written above has no cards for them.
    EXPECT_EQ(node->GetTemperature(), -5.0f);
    EXPECT_EQ(node->GetCaptureDate().year, 2007);
    CImagePlane16 red;
    node->GetChannelImage(0, red);
    ASSERT_FALSE(red.IsEmpty());
    EXPECT_EQ(red.pixels[0], 700);
    node->ReleaseChannelImage(red);
}

TEST_F(FITSImageWorkspaceTest, HeaderReadLaterIdentifiesTheCamera) {
    const std::string path =
        Write("nocamera.fts", Frame(
                                  510, 492, 0, [](int, int, int) { return 900; }, kDsiColour));
    auto node = Load(OldPayload(54, path, 1, ""), 54);
    EXPECT_EQ(node->GetChannelCount(), 1) << "saved without a camera";
    // Asking for the header reads the file, and the INSTRUME value found there changes the node:
    // camera name, channel count, colour base id and scale. The channel count therefore had to be
    // checked before this call.
    const CFitsHeader* header = node->GetFITSHeader();
    ASSERT_NE(header, nullptr);
    CString instrument;
    EXPECT_TRUE(header->GetString("INSTRUME", instrument));
    EXPECT_EQ(instrument, CString(kDsiColour));
    EXPECT_EQ(node->GetPropertyString("cameraName"), CString("Meade DSI (Color)"));
    EXPECT_EQ(node->GetChannelCount(), 3) << "a colour camera's single plane is a mosaic";
    EXPECT_FALSE(node->GetColorBaseId().IsEmpty());
    EXPECT_EQ(node->GetScaleX(), 1.2705f);

    // A header that cannot be read leaves an empty keyword list.
    auto gone = Load(OldPayload(54, m_folder.File("vanished.fts"), 1, ""), 54);
    // Callers get a header object even when the file is gone; it just holds no cards.
    ASSERT_NE(gone->GetFITSHeader(), nullptr);
    EXPECT_EQ(gone->GetFITSHeader()->GetCount(), 0);
}

// Only 1 and 3 are valid channel counts, so LoadData must refuse the others with the general
// message for corrupt files before they are used as sizes or loop limits.
TEST_F(FITSImageWorkspaceTest, DamagedPayloadIsRefused) {
    const std::string path = m_folder.File("x.fts");
    for (int channels : {0, 2, 7, -1, 1000000000}) {
        try {
            Load(OldPayload(54, path, channels, ""), 54);
            ADD_FAILURE() << "channel count " << channels << " was accepted";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetText(), CString("Invalid or corrupt file.")) << "channel count " << channels;
        }
    }
    CWorkspaceBytes cut = OldPayload(54, path, 1, "");
    // Leaves one byte of the last float, so the payload ends in the middle of a value.
    cut.Truncate(cut.Size() - 3);
    EXPECT_THROW(Load(cut, 54), CException);
}

TEST_F(FITSImageWorkspaceTest, MissingFileComesBackWhenItsFolderIsLocated) {
    // Folder names end with a slash here, both when joined with a file name and when handed to
    // RelocateFiles.
    const std::string moved = m_folder.GetPath() + "moved/";
    std::filesystem::create_directories(moved);
    CFitsWriter(16, 8, 8).WriteFile(moved + "frame.fts");
    const std::string gone = m_folder.GetPath() + "gone/";

    CImageFolder root(1);
    // The folder takes over the node as a plain pointer, so the unique_ptr has to let go of it.
    // The pointer stays usable while root exists.
    CFITSImage* node = Load(OldPayload(54, gone + "frame.fts", 1, ""), 54).release();
    root.AddChild(node, -1);
    CChangeCounter counter;
    root.AddEventClient(&counter);

    CMemoryStream none(nullptr, 0);
    CWorkspaceIO io(&none, 54, CString(m_folder.GetPath()));
    root.CheckFiles(io);
    EXPECT_TRUE(node->IsMissing());
    // A missing frame offers no channels, although its payload said 1.
    EXPECT_EQ(node->GetChannelCount(), 0);
    EXPECT_EQ(node->GetMessageText(), CString("Unable to load " + gone + "frame.fts"));
    EXPECT_NE(io.GetMissingFolders().Find(CString(gone)), nullptr) << "the missing folder is recorded";
    EXPECT_EQ(counter.changes, 1) << "becoming missing notifies the parent";
    CImagePlane16 plane;
    // Asking for a channel of a missing frame is allowed: it leaves the plane empty and throws
    // nothing.
    node->GetChannelImage(0, plane);
    EXPECT_TRUE(plane.IsEmpty());

    // Another folder changes nothing; the located one brings the frame back.
    root.RelocateFiles(CString(m_folder.GetPath() + "elsewhere/"), CString(moved));
    EXPECT_TRUE(node->IsMissing());
    root.RelocateFiles(CString(gone), CString(moved));
    EXPECT_FALSE(node->IsMissing());
    EXPECT_EQ(node->GetPath(), CString(moved + "frame.fts"));
    // The channel count returns together with the file, so the node can be used without being
    // loaded again.
    EXPECT_EQ(node->GetChannelCount(), 1);
    EXPECT_TRUE(node->GetMessageText().IsEmpty());
    EXPECT_EQ(counter.changes, 2) << "coming back notifies the parent";
    EXPECT_EQ(root.FindImageByFilename(CString(moved + "frame.fts")), node);
    EXPECT_EQ(root.FindImageByFilename(CString(moved + "FRAME.FTS")), nullptr) << "paths compare exactly";
    // The counter is declared after root and is destroyed first, so root must not keep a pointer
    // to it.
    root.RemoveEventClient(&counter);
}

// The frame sits one level deeper, inside the flat-frame group, so both CheckFiles and
// RelocateFiles have to be passed on by the group for the frame to be reached.
TEST_F(FITSImageWorkspaceTest, FlatFramesComeBackWhenTheirFolderIsLocated) {
    const std::string moved = m_folder.GetPath() + "moved/";
    std::filesystem::create_directories(moved);
    CFitsWriter(16, 8, 8).WriteFile(moved + "flat.fts");
    const std::string gone = m_folder.GetPath() + "Gone/";

    CImageFolder root(1);
    CFlatsStack* flats = new CFlatsStack(2, "Flats");
    root.AddChild(flats, -1);
    CFITSImage* node = Load(OldPayload(54, gone + "flat.fts", 1, ""), 54).release();
    flats->AddChild(node, -1);
    CMemoryStream none(nullptr, 0);
    CWorkspaceIO io(&none, 54, CString(m_folder.GetPath()));
    root.CheckFiles(io);
    ASSERT_TRUE(node->IsMissing());
    // The missing folder is "Gone/", so "gone/" must not match, even though the frame could be
    // loaded from the new place.
    root.RelocateFiles(CString(m_folder.GetPath() + "gone/"), CString(moved));
    EXPECT_TRUE(node->IsMissing()) << "a folder differing in case is another folder";
    root.RelocateFiles(CString(gone), CString(moved));
    EXPECT_FALSE(node->IsMissing()) << "the flat-frame group hands the located folder to its frames";
}

// Both nodes have the same id, and their paths differ in one letter's case. The store must keep
// the planes apart by the exact path, or the second frame would show the pixels of the first.
TEST_F(FITSImageTest, FilesDifferingOnlyInCaseAreTwoFrames) {
    auto upper = Open(Write("Light.fts", Frame(8, 8, 0, [](int, int, int) { return 100; }, nullptr)));
    auto lower = Open(Write("light.fts", Frame(8, 8, 0, [](int, int, int) { return 200; }, nullptr)));
    // Both planes are held at the same time, so neither can simply replace the other in the store.
    CImagePlane16 a, b;
    upper->GetChannelImage(0, a);
    lower->GetChannelImage(0, b);
    ASSERT_FALSE(a.IsEmpty());
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(a.pixels[0], 100) << "Light.fts";
    EXPECT_EQ(b.pixels[0], 200) << "light.fts has pixels of its own";
    upper->ReleaseChannelImage(a);
    lower->ReleaseChannelImage(b);
}

// A folder is recorded as missing so that it can be located elsewhere. Where the folder exists and
// just the file is gone, there is nothing to locate, and the frame is marked missing without such
// an entry.
TEST_F(FITSImageWorkspaceTest, MissingFileInAFolderThatStillExistsStaysMissing) {
    CImageFolder root(1);
    CFITSImage* node = Load(OldPayload(54, m_folder.File("deleted.fts"), 1, ""), 54).release();
    root.AddChild(node, -1);
    CMemoryStream none(nullptr, 0);
    CWorkspaceIO io(&none, 54, CString(m_folder.GetPath()));
    root.CheckFiles(io);
    EXPECT_TRUE(node->IsMissing());
    EXPECT_EQ(io.GetMissingFolders().GetCount(), 0) << "an existing folder is not asked for";
}

} // namespace
