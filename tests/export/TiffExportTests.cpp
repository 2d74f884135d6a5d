// SaveImageAs into TIFF files: the composition chosen by channel kinds, the safety of a failed
// export, and the files read back by libtiff's tiffinfo and tiffdump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Exception.h"
#include "export/TiffExport.h"
#include "export/TiffWriter.h"
#include "fits/CameraTable.h"
#include "fits/FITSImage.h"
#include "image/ImageStore.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/image/DisplayTestNode.h"

namespace {

// A file that cannot be opened gives an empty vector instead of an error, so a missing export
// shows up in the tests as a wrong size or as different bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Joins two bytes low byte first, as the exported files store them: 0x34, 0x12 gives 0x1234. The
// index is not checked, so callers assert the file size before they read samples.
uint32_t U16(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make the result comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Output (stdout and stderr) of a shell command and its exit status.
std::string RunCommand(const std::string& command, int& status) {
    std::string output;
    // The redirection sends error output into the same pipe, so a warning printed by the tool
    // lands in the returned text, where a test can search for it.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        // Without a pipe there is no exit status; -1 differs from the 0 that callers expect, so
        // their status check fails.
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    // fread puts no terminator after the data, so exactly n bytes are appended; a result of 0 ends
    // the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    // pclose waits for the command and returns its wait status. Callers compare it with 0, which
    // means a normal exit with code 0.
    status = ::pclose(pipe);
    return output;
}

// The && makes the result nonzero if either program is absent. The tests that read files back with
// libtiff call this first and skip themselves when it is false.
bool HaveTiffTools() {
    return std::system("command -v tiffinfo >/dev/null 2>&1 && command -v tiffdump >/dev/null 2>&1") == 0;
}

// The 16-bit samples of strip 0 as tiffinfo -d prints them (hex bytes after "Strip 0:").
std::vector<uint32_t> StripSamples(const std::string& tiffinfoData) {
    std::vector<uint32_t> samples;
    const size_t start = tiffinfoData.find("Strip 0:");
    // Without the marker the list stays empty, and the comparison with the expected samples fails
    // instead of this function.
    if (start == std::string::npos) return samples;
    // The 8 is the length of "Strip 0:", so reading starts at the first byte after the colon.
    std::istringstream in(tiffinfoData.substr(start + 8));
    std::vector<uint32_t> bytes;
    std::string token;
    // Everything after the marker must be hex bytes, since stoul throws on a token that is no
    // number. That holds for a file whose whole image is one strip.
    while (in >> token)
        bytes.push_back(uint32_t(std::stoul(token, nullptr, 16)));
    // Pairs the bytes low byte first, so "34 12" becomes 0x1234. The bound i + 1 leaves out a last
    // byte that has no partner.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(bytes[i] | (bytes[i + 1] << 8));
    return samples;
}

} // namespace

// Gives each test the registered TIFF export, a built camera table, an image store without buffers
// from earlier tests and a temporary folder of its own. The store is emptied on both sides of a
// test because all tests share it.
class TiffExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTiffExport();
        BuildCameraTable();
        GetImageStore().FreeAll();
    }
    void TearDown() override { GetImageStore().FreeAll(); }

    // The callback receives column, row and plane and returns the sample to write; the full path
    // comes back so that a node can be opened from it.
    std::string WriteFits(const std::string& name, int width, int height, int planes,
                          const std::function<int(int, int, int)>& value) {
        const std::string path = m_folder.File(name);
        WriteFitsFrame16(path, width, height, planes, value);
        return path;
    }

    CTempFolder m_folder{"tiff"};
};

// Luminance with colour scales the colour until its mean equals the luminance. The mean of 30000,
// 10000, 10000 is 16666.7 and 60000 is 3.6 times that, so red would be 108000 and is held at
// 65535, while green and blue become 36000. In the last case luminance 100 also serves as green
// and blue: the mean of 300, 100, 100 is 166.7, the factor 0.6 and the result 180, 60, 60.
TEST_F(TiffExportTest, ChannelKindsChooseGreyRgbOrLrgb) {
    const struct {
        const char* what;
        std::vector<int> kinds;
        std::vector<uint16_t> values;
        uint32_t red, green, blue;
        const char* log;
    } cases[] = {
        {"grey", {channelLuminance}, {0x1234}, 0x1234, 0x1234, 0x1234, "get 0, release ch0"},
        {"two green channels, grey from channel 0",
         {channelGreen, channelGreen},
         {500, 900},
         500,
         500,
         500,
         "get 0, release ch0"},
        {"RGB",
         {channelBlue, channelRed, channelGreen},
         {3000, 1000, 2000},
         1000,
         2000,
         3000,
         "get 1, get 2, get 0, release ch1, release ch2, release ch0"},
        {"LRGB",
         {channelLuminance, channelRed, channelGreen, channelBlue},
         {60000, 30000, 10000, 10000},
         65535,
         36000,
         36000,
         "get 1, get 2, get 3, get 0, release ch1, release ch2, release ch3, release ch0"},
        {"luminance and red: luminance stands in for green and blue",
         {channelRed, channelLuminance},
         {300, 100},
         180,
         60,
         60,
         "get 0, get 1, get 1, get 1, release ch0, release ch1, release ch1, release ch1"},
    };
    for (const auto& c : cases) {
        CPlaneNode node;
        for (size_t i = 0; i < c.kinds.size(); ++i)
            node.AddChannel(c.kinds[i], 3, 2, c.values[i]);
        // All cases save to the same path, so from the second case on the export also replaces an
        // existing file.
        const std::string path = m_folder.File("out.tif");
        node.SaveImageAs(CString(path));
        const std::vector<uint8_t> bytes = ReadFile(path);
        // Six pixels of three 16-bit samples follow the header. This has to be an ASSERT, because
        // the U16 calls below read near the end of the vector without a bounds check.
        ASSERT_EQ(bytes.size(), size_t(kTiffHeaderSize + 3 * 2 * 6)) << c.what;
        // Five of the six pixels lie before the last one, at 6 bytes each, so it starts 30 bytes
        // after the header.
        const size_t last = kTiffHeaderSize + 5 * 6;
        EXPECT_EQ(U16(bytes, last), c.red) << c.what << ": red of the last pixel";
        EXPECT_EQ(U16(bytes, last + 2), c.green) << c.what << ": green of the last pixel";
        EXPECT_EQ(U16(bytes, last + 4), c.blue) << c.what << ": blue of the last pixel";
        // The log shows that planes are borrowed in the order red, green, blue, luminance,
        // whatever their channel numbers, and that each get has its release, even when one channel
        // is borrowed three times.
        EXPECT_EQ(node.Log(), c.log) << c.what << ": planes borrowed and given back in order";
    }
}

// Having nothing to save is no error here: an exception from SaveImageAs would fail the test, so
// the call has to return quietly and leave no empty file behind.
TEST_F(TiffExportTest, ANodeWithoutChannelsWritesNoFile) {
    CPlaneNode node;
    const std::string path = m_folder.File("none.tif");
    node.SaveImageAs(CString(path));
    EXPECT_FALSE(std::filesystem::exists(path)) << "a node without channels created " << path;
}

// Each case makes the export fail for a different reason while an older file already has the
// target name. Afterwards that file must hold its old bytes, the folder must hold nothing else and
// no plane may still be lent.
TEST_F(TiffExportTest, AFailedExportLeavesThePreviousFileAndNoOtherFile) {
    const struct {
        const char* what;
        std::function<void(CPlaneNode&)> build;
        const char* failure;
    } cases[] = {
        {"a channel without pixels", [](CPlaneNode& n) { n.AddChannel(channelLuminance, 0, 0); },
         "There is no image to save."},
        {"a colour channel without pixels",
         [](CPlaneNode& n) {
             n.AddChannel(channelRed, 4, 4).AddChannel(channelGreen, 0, 0).AddChannel(channelBlue, 4, 4);
         },
         "There is no image to save."},
        {"a plane that cannot be borrowed",
         [](CPlaneNode& n) {
             n.AddChannel(channelRed, 4, 4).AddChannel(channelGreen, 4, 4).AddChannel(channelBlue, 4, 4);
             n.m_failOnGet = 2;
         },
         "channel not readable"},
        {"colour planes of different sizes",
         [](CPlaneNode& n) {
             n.AddChannel(channelRed, 4, 4).AddChannel(channelGreen, 4, 5).AddChannel(channelBlue, 4, 4);
         },
         "Image planes differ in size."},
        {"an image wider than 65535 pixels", [](CPlaneNode& n) { n.AddChannel(channelLuminance, 65536, 1); },
         "The image is 65536 x 1 pixels; a TIFF file holds at most 65535 pixels in each direction."},
    };
    const std::string path = m_folder.File("kept.tif");
    const std::vector<uint8_t> previous = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        // Written anew for each case, so that a case which damaged the file cannot disturb the
        // next one.
        CFitsWriter::WriteBytes(previous, path);
        CPlaneNode node;
        c.build(node);
        // Stays in place if nothing is thrown, so an export that succeeds is reported as a wrong
        // failure text.
        std::string failure = "(no failure)";
        try {
            node.SaveImageAs(CString(path));
        } catch (const CException& e) {
            failure = e.GetText().c_str();
        }
        EXPECT_EQ(failure, c.failure) << c.what;
        EXPECT_EQ(ReadFile(path), previous) << c.what << ": the file saved before was changed";
        // Listing the whole folder also catches a partly written file left under some other name.
        EXPECT_EQ(FolderEntries(m_folder.GetPath()), std::vector<std::string>{"kept.tif"})
            << c.what << ": files left in the folder";
        // Planes borrowed before the exception must be given back on the way out as well.
        EXPECT_EQ(node.m_lent, 0) << c.what << ": planes still borrowed";
    }
}

// The exception carries the requested path as its whole text, so the user sees the name that was
// asked for and not that of some intermediate file.
TEST_F(TiffExportTest, AFolderThatDoesNotExistFailsWithTheSavePath) {
    CPlaneNode node;
    node.AddChannel(channelLuminance, 2, 2, 5);
    const std::string path = m_folder.File("missing/out.tif");
    try {
        node.SaveImageAs(CString(path));
        ADD_FAILURE() << "saving into a missing folder succeeded";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), errorSaveFile);
        EXPECT_EQ(std::string(e.GetText().c_str()), path);
    }
}

TEST_F(TiffExportTest, GreyFrameOpensInLibtiffWithItsSizeAndStripByteCounts) {
    if (!HaveTiffTools()) GTEST_SKIP() << "tiffinfo and tiffdump (libtiff-tools) are not installed";
    // The pattern reaches 509 * 131 + 491 * 7 = 70116, more than 16 bits hold, so the mask wraps
    // it into the sample range.
    const std::string fits =
        WriteFits("frame.fit", 510, 492, 0, [](int x, int y, int) { return (x * 131 + y * 7) & 0xFFFF; });
    std::unique_ptr<CFITSImage> node(CFITSImage::CreateFromFile(2, CString(fits)));
    const std::string path = m_folder.File("frame.tif");
    node->SaveImageAs(CString(path));
    // 510 * 492 pixels of 6 bytes are 1505520 bytes, and the header adds 204.
    EXPECT_EQ(std::filesystem::file_size(path), 1505724u) << "size of the exported 510 x 492 frame";

    int status = 0;
    // The single quotes keep the shell from splitting a path that contains blanks.
    const std::string dump = RunCommand("tiffdump '" + path + "'", status);
    ASSERT_EQ(status, 0) << dump;
    EXPECT_NE(dump.find("StripByteCounts (279) LONG (4) 1<1505520>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ImageWidth (256) SHORT (3) 1<510>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ImageLength (257) SHORT (3) 1<492>"), std::string::npos) << dump;
    // A grey frame is still written with three samples per pixel, hence three values of 16.
    EXPECT_NE(dump.find("BitsPerSample (258) SHORT (3) 3<16 16 16>"), std::string::npos) << dump;

    const std::string info = RunCommand("tiffinfo '" + path + "'", status);
    ASSERT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Image Width: 510 Image Length: 492"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
    // libtiff reports irregular tags as warnings while the exit status can stay 0, so the text is
    // searched too.
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_EQ(GetImageStore().GetLockCount(CString(fits + ":0")), 0) << "the frame's plane is given back";
}

TEST_F(TiffExportTest, ColourExportsReadBackWithTheComposedSamples) {
    if (!HaveTiffTools()) GTEST_SKIP() << "tiffinfo and tiffdump (libtiff-tools) are not installed";
    // A three-plane FITS frame (RGB) and an LRGB node.
    const std::string fits =
        WriteFits("rgb.fit", 4, 3, 3, [](int x, int y, int p) { return p * 20000 + y * 100 + x; });
    std::unique_ptr<CFITSImage> rgb(CFITSImage::CreateFromFile(3, CString(fits)));
    std::vector<uint32_t> rgbExpected;
    // The plane is the innermost loop because the file interleaves red, green and blue within each
    // pixel.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int p = 0; p < 3; ++p)
                rgbExpected.push_back(uint32_t(p * 20000 + y * 100 + x));

    CPlaneNode lrgb;
    lrgb.AddChannel(channelLuminance, 2, 2, 60000)
        .AddChannel(channelRed, 2, 2, 30000)
        .AddChannel(channelGreen, 2, 2, 10000)
        .AddChannel(channelBlue, 2, 2, 10000);
    std::vector<uint32_t> lrgbExpected;
    // The factor is 60000 / 16666.7 = 3.6, so red is held at 65535 and the other two become 36000,
    // for each of the four pixels.
    for (int i = 0; i < 4; ++i)
        lrgbExpected.insert(lrgbExpected.end(), {65535, 36000, 36000});

    const struct {
        const char* what;
        IImageNode* node;
        int width, height;
        const std::vector<uint32_t>& samples;
    } cases[] = {{"RGB frame", rgb.get(), 4, 3, rgbExpected}, {"LRGB node", &lrgb, 2, 2, lrgbExpected}};
    for (const auto& c : cases) {
        const std::string path = m_folder.File("colour.tif");
        c.node->SaveImageAs(CString(path));
        int status = 0;
        const std::string info = RunCommand("tiffinfo -d '" + path + "'", status);
        ASSERT_EQ(status, 0) << c.what << "\n" << info;
        EXPECT_NE(info.find("Image Width: " + std::to_string(c.width) +
                            " Image Length: " + std::to_string(c.height)),
                  std::string::npos)
            << c.what << "\n"
            << info;
        EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << c.what << "\n" << info;
        EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << c.what << "\n" << info;
        EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << c.what << "\n"
                                                                                         << info;
        // Compares the entire strip, so sample order and row order are checked for all pixels and
        // not just for one.
        EXPECT_EQ(StripSamples(info), c.samples) << c.what << ": samples of the strip as libtiff reads them";
    }
}
