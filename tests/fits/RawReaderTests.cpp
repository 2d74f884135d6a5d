// Camera raw files: DNG fixtures written by the test, read through LibRaw into the visible
// mosaic scaled by the black and white levels, with the frame's metadata.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

#include "base/Exception.h"
#include "base/FrameFiles.h"
#include "fits/RawReader.h"
#include "tests/fixtures/DngWriter.h"
#include "tests/fixtures/FailureOf.h"
#include "tests/fixtures/TempFile.h"
#include "workspace/ImageNode.h"

namespace {

int ColourKind(char c) {
    return c == 'R' ? channelRed : c == 'G' ? channelGreen : channelBlue;
}

// Sensor value of a pixel: its colour's base level plus a small ramp, so that every pixel of
// the visible area tells where it came from; on large frames the ramp repeats, reaching
// beyond the white level.
int SensorValue(const std::string& pattern, int x, int y) {
    const char colour = pattern[size_t((y & 1) * 2 + (x & 1))];
    const int base = colour == 'R' ? 3000 : colour == 'G' ? 6000 : 9000;
    return base + (7 * x + 3 * y) % 16000;
}

uint16_t Scaled(int value, int black, int white) {
    if (value <= black) return 0;
    const int64_t scaled = int64_t(value - black) * 65535 / (white - black);
    return uint16_t(std::min<int64_t>(scaled, 65535));
}

struct SPhaseCase {
    const char* pattern; // of the sensor area
    int activeArea[4];   // top, left, bottom, right; zeros: all visible
    const char* visible; // the pattern of the visible area's first cell
    std::vector<uint16_t> blacks;
    int width = 40; // of the sensor area
    int height = 30;
};

class RawPhaseTest : public ::testing::TestWithParam<SPhaseCase> {};

// Each of the four Bayer phases, with even and odd margins: the visible cell's colours, the
// crop, and every pixel scaled exactly from its colour's black level to the white level.
TEST_P(RawPhaseTest, VisibleMosaicIsCroppedAndScaled) {
    const SPhaseCase& c = GetParam();
    SDngFrame frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.pattern = c.pattern;
    frame.whiteLevel = 16383; // a 14-bit camera
    frame.blackLevels = c.blacks;
    for (int i = 0; i < 4; ++i)
        frame.activeArea[i] = c.activeArea[i];
    const std::string pattern = c.pattern;
    frame.value = [&](int x, int y, int) { return SensorValue(pattern, x, y); };
    CTempFile file("phase.dng");
    WriteDngFile(file.GetPath(), frame);

    SRawFrameInfo info;
    std::unique_ptr<uint16_t[]> pixels = ReadRawMosaic(file.GetPath().c_str(), info);
    const bool cropped = c.activeArea[2] > 0;
    const int top = cropped ? c.activeArea[0] : 0, left = cropped ? c.activeArea[1] : 0;
    const int width = cropped ? c.activeArea[3] - left : frame.width;
    const int height = cropped ? c.activeArea[2] - top : frame.height;
    ASSERT_EQ(info.width, width);
    ASSERT_EQ(info.height, height);
    EXPECT_FALSE(info.monochrome);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(info.cellColours[i], ColourKind(c.visible[i])) << "colour of cell pixel " << i;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = x + left, sy = y + top;
            const int cell = (sy & 1) * 2 + (sx & 1);
            const int black = c.blacks.size() == 4 ? c.blacks[size_t(cell)] : c.blacks[0];
            ASSERT_EQ(pixels[size_t(y * width + x)], Scaled(SensorValue(pattern, sx, sy), black, 16383))
                << "visible pixel (" << x << ", " << y << ")";
        }
}

const SPhaseCase kPhaseCases[] = {
    {"RGGB", {0, 0, 0, 0}, "RGGB", {1024}},
    {"BGGR", {0, 0, 0, 0}, "BGGR", {1024}},
    {"GRBG", {0, 0, 0, 0}, "GRBG", {2048}},
    {"GBRG", {0, 0, 0, 0}, "GBRG", {0}},
    {"RGGB", {2, 4, 30, 40}, "RGGB", {1024}},
    {"GBRG", {2, 2, 30, 40}, "GBRG", {512}},
    {"BGGR", {0, 0, 0, 0}, "BGGR", {1000, 1100, 1200, 1300}},
    {"GRBG", {4, 2, 30, 40}, "GRBG", {1000, 1100, 1200, 1300}},
    // Frames of several megabytes take the reader's path for large buffers.
    {"RGGB", {2, 4, 1600, 2000}, "RGGB", {1024}, 2000, 1600},
    {"GBRG", {0, 0, 0, 0}, "GBRG", {600, 610, 620, 630}, 2100, 1500},
};

INSTANTIATE_TEST_SUITE_P(Phases, RawPhaseTest, ::testing::ValuesIn(kPhaseCases));

TEST(RawReaderTest, MetadataComesFromTheFile) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct SCase {
        uint32_t numerator, denominator;
        float seconds;
        int iso;
        const char* make;
        const char* model;
        const char* camera;
    } cases[] = {
        {30, 1, 30.0f, 800, "Canon", "Canon EOS 6D", "Canon EOS 6D"},
        {1, 100, 0.01f, 100, "NIKON", "D810A", "Nikon D810A"}, // LibRaw's spelling of the maker
        {300, 1, 300.0f, 3200, "Starloom", "", "Starloom"},
    };
    for (const SCase& c : cases) {
        SDngFrame frame;
        frame.width = 32; // LibRaw takes no image below 22 x 22 pixels
        frame.height = 24;
        frame.exposureNumerator = c.numerator;
        frame.exposureDenominator = c.denominator;
        frame.iso = c.iso;
        frame.make = c.make;
        frame.model = c.model;
        frame.dateTime = "2026:12:24 21:33:12";
        frame.value = [](int, int, int) { return 100; };
        CTempFile file("meta.dng");
        WriteDngFile(file.GetPath(), frame);
        const SRawFrameInfo info = ReadRawInfo(file.GetPath().c_str());
        EXPECT_FLOAT_EQ(info.exposureSeconds, c.seconds) << c.camera;
        EXPECT_FLOAT_EQ(info.iso, float(c.iso)) << c.camera;
        EXPECT_STREQ(info.cameraName.c_str(), c.camera);
        EXPECT_EQ(info.captureDate.year, 2026);
        EXPECT_EQ(info.captureDate.month, 12);
        EXPECT_EQ(info.captureDate.day, 24);
        EXPECT_EQ(info.captureDate.hour, 21);
        EXPECT_EQ(info.captureDate.minute, 33);
        EXPECT_EQ(info.captureDate.second, 12);
        EXPECT_EQ(info.temperature, -666.0f);
        // AsShotNeutral (0.5, 1, 0.8): the camera multiplies red by 2 and blue by 1.25.
        EXPECT_NEAR(info.whiteBalance[0], 2.0f, 1e-4f);
        EXPECT_FLOAT_EQ(info.whiteBalance[1], 1.0f);
        EXPECT_NEAR(info.whiteBalance[2], 1.25f, 1e-4f);
    }
}

// A camera's temperature reaches the frame: EXIF AmbientTemperature where the maker notes give
// none (a DNG written here has no maker notes), keyword CCD-TEMP of the header as for FITS
// frames; a file without one says "unknown", and 0 degrees is a temperature like any other.
TEST(RawReaderTest, TemperatureComesFromTheFile) {
    const struct {
        std::optional<double> written;
        float read;
        const char* keyword; // CCD-TEMP's value, nullptr: no keyword
    } cases[] = {
        {-12.5, -12.5f, "-12.5"},
        {23.4, 23.4f, "23.4"},
        {0.0, 0.0f, "0"},
        {std::nullopt, -666.0f, nullptr},
    };
    for (const auto& c : cases) {
        SDngFrame frame;
        frame.width = 32;
        frame.height = 24;
        frame.ambientTemperature = c.written;
        frame.value = [](int, int, int) { return 100; };
        CTempFile file("warm.dng");
        WriteDngFile(file.GetPath(), frame);
        const SRawFrameInfo info = ReadRawInfo(file.GetPath().c_str());
        const std::string label = c.keyword ? c.keyword : "none";
        EXPECT_FLOAT_EQ(info.temperature, c.read) << "temperature written: " << label;
        CString value;
        const bool hasKeyword = MakeRawHeader(info).GetString("CCD-TEMP", value);
        EXPECT_EQ(hasKeyword, c.keyword != nullptr) << "temperature written: " << label;
        if (c.keyword && hasKeyword) {
            EXPECT_STREQ(value.c_str(), c.keyword);
        }
    }
}

TEST(RawReaderTest, OneColourSensorReadsAsMonochrome) {
    SDngFrame frame;
    frame.width = 30;
    frame.height = 24;
    frame.pattern = "MONO";
    frame.blackLevels = {200};
    frame.whiteLevel = 4095;
    frame.value = [](int x, int y, int) { return 150 + 20 * x + y; };
    CTempFile file("mono.dng");
    WriteDngFile(file.GetPath(), frame);
    SRawFrameInfo info;
    std::unique_ptr<uint16_t[]> pixels = ReadRawMosaic(file.GetPath().c_str(), info);
    ASSERT_TRUE(info.monochrome);
    ASSERT_EQ(info.width, 30);
    ASSERT_EQ(info.height, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(pixels[size_t(y * 30 + x)], Scaled(150 + 20 * x + y, 200, 4095)) << x << "," << y;
}

// Files that are not a Bayer or monochrome sensor's, or that are damaged, throw a message that
// names the file (and the sensor kind); none crashes or claims unbounded memory.
TEST(RawReaderTest, BadFilesAreRefusedByName) {
    SDngFrame good;
    good.width = 32;
    good.height = 24;
    good.value = [](int x, int y, int) { return 1000 + x + y; };
    const std::vector<uint8_t> bytes = MakeDngBytes(good);
    auto withPattern = [&](const char* pattern) {
        SDngFrame f = good;
        f.pattern = pattern;
        return MakeDngBytes(f);
    };

    struct SCase {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        const char* message;
    } cases[] = {
        {"xtrans", [&] { return withPattern("XTRANS"); }, "X-Trans"},
        {"linear", [&] { return withPattern("RGB"); }, "without a Bayer"},
        {"pixels cut short", [&] { return std::vector<uint8_t>(bytes.begin(), bytes.end() - 600); },
         "damaged"},
        {"header cut short", [&] { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100); }, ""},
        {"empty", [] { return std::vector<uint8_t>(); }, "not a camera raw file"},
        {"text",
         [] {
             const std::string text = "this is not a raw file at all, only some words";
             return std::vector<uint8_t>(text.begin(), text.end());
         },
         "not a camera raw file"},
        {"absurd size",
         [&] {
             SDngFrame f = good;
             f.width = 24;
             f.height = 24;
             std::vector<uint8_t> b = MakeDngBytes(f);
             // ImageWidth and ImageLength (the first two LONG entries after NewSubfileType).
             for (size_t at : {size_t(8 + 2 + 12 * 1 + 8), size_t(8 + 2 + 12 * 2 + 8)}) {
                 b[at] = 0x60;
                 b[at + 1] = 0xEA;
                 b[at + 2] = 0;
                 b[at + 3] = 0;
             }
             return b;
         },
         ""},
        {"white below black",
         [&] {
             SDngFrame f = good;
             f.blackLevels = {4000};
             f.whiteLevel = 3000;
             return MakeDngBytes(f);
         },
         ""},
    };
    for (const SCase& c : cases) {
        CTempFile file("bad.dng");
        const std::vector<uint8_t> data = c.make();
        std::ofstream(file.GetPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        const std::string message = FailureOf([&] {
            SRawFrameInfo info;
            ReadRawMosaic(file.GetPath().c_str(), info);
        });
        EXPECT_NE(message.find(file.GetPath()), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

TEST(RawReaderTest, RawExtensionsAreKnownInAnyCase) {
    for (const char* name : {"a.CR2", "b.cr3", "c.NEF", "d.arw", "e.orf", "f.RAF", "g.rw2", "h.pef", "i.Dng"})
        EXPECT_TRUE(IsRawFrameFileName(name)) << name;
    for (const char* name : {"a.fts", "b.fit", "c.tif", "d", "e.jpg", "dng"})
        EXPECT_FALSE(IsRawFrameFileName(name)) << name;
}

} // namespace
