// Colour filter layouts named by the file (BAYERPAT, COLORTYP, XBAYROFF, YBAYROFF, ROWORDER).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fits/BayerPattern.h"
#include "fits/FITSImage.h"
#include "fits/FitsNodeKinds.h"
#include "image/ImageStore.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"

namespace {

constexpr int kStarX = 20;
constexpr int kStarY = 15;

// The scene as it should come out of decoding: a grey sky of 1000 and one red star.
int SceneValue(int x, int y, int colour) {
    // A Gaussian with a variance of 4 pixels: the centre is 31000, and 4 pixels away 30000 x
    // exp(-2) adds about 4060 to the sky.
    const double r2 = double((x - kStarX) * (x - kStarX) + (y - kStarY) * (y - kStarY));
    const double star = colour == channelRed ? 30000.0 * std::exp(-r2 / 8.0) : 0.0;
    return int(1000.0 + star);
}

struct SLayoutCase {
    const char* name;
    const char* keyword; // BAYERPAT or COLORTYP
    const char* pattern; // as written in the file
    // Become XBAYROFF and YBAYROFF; a zero offset writes no card, so those cases also cover a
    // missing one.
    int xOffset, yOffset;
    bool bottomUp;
    // Parity matters for bottom-up files: with 30 rows, file row 0 becomes image row 29 and the
    // two pattern rows change places, while with 31 rows it becomes row 30 and the pattern stays.
    int height;
};

const SLayoutCase kLayoutCases[] = {
    {"RGGB", "BAYERPAT", "RGGB", 0, 0, false, 30},
    {"BGGR", "BAYERPAT", "BGGR", 0, 0, false, 30},
    {"GRBG", "BAYERPAT", "GRBG", 0, 0, false, 30},
    {"GBRG", "BAYERPAT", "GBRG", 0, 0, false, 30},
    {"LowerCaseColortyp", "COLORTYP", "rggb", 0, 0, false, 30},
    {"RGGBColumnOffset", "BAYERPAT", "RGGB", 1, 0, false, 30},
    {"GBRGRowOffset", "BAYERPAT", "GBRG", 0, 1, false, 30},
    {"BGGRBothOffsets", "BAYERPAT", "BGGR", 1, 1, false, 30},
    {"RGGBBottomUpEvenHeight", "BAYERPAT", "RGGB", 0, 0, true, 30},
    {"GRBGBottomUpOddHeight", "BAYERPAT", "GRBG", 0, 0, true, 31},
    {"RGGBBottomUpWithOffset", "BAYERPAT", "RGGB", 0, 1, true, 30},
};

class FrameColourTest : public ::testing::TestWithParam<SLayoutCase> {
protected:
    static void SetUpTestSuite() { RegisterFitsNodeKinds(); }
    // The image store is shared by the tests, and every case here creates its node with id 2, so
    // it is emptied on both sides of a test to keep planes of one case out of the next.
    void SetUp() override { GetImageStore().FreeAll(); }
    void TearDown() override { GetImageStore().FreeAll(); }

    CTempFolder m_folder{"colour"};
};

// The file colour of a stored pixel: the named pattern from the offset origin.
int StoredColour(const SLayoutCase& c, int x, int fileRow) {
    BayerPattern named;
    // EXPECT and not ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ParseBayerPattern(c.pattern, named));
    // The pattern is counted in file coordinates, before any row flip. With RGGB and a column
    // offset of 1, the first stored pixel is green.
    return GetBayerColour(named, x + c.xOffset, fileRow + c.yOffset);
}

} // namespace

// Writes a mosaic in which each pixel holds the scene in its own filter colour only, then checks
// the three decoded channels. If the layout were misread by a row or a column, the star's light
// would turn up in green or blue.
TEST_P(FrameColourTest, RedStarStaysRed) {
    const SLayoutCase& c = GetParam();
    const int width = 40;
    const int height = c.height;
    std::vector<uint16_t> words;
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        // Two row numbers are in play: the scene is sampled at the image row y, while the filter
        // colour follows the row in the file.
        const int y = c.bottomUp ? height - 1 - fileRow : fileRow;
        for (int x = 0; x < width; ++x)
            words.push_back(uint16_t(SceneValue(x, y, StoredColour(c, x, fileRow))));
    }
    CFitsWriter writer(16, width, height);
    writer.SetWordSamples(words.data(), int64_t(words.size())).AddString(c.keyword, c.pattern);
    if (c.xOffset) writer.AddInteger("XBAYROFF", c.xOffset);
    if (c.yOffset) writer.AddInteger("YBAYROFF", c.yOffset);
    if (c.bottomUp) writer.AddString("ROWORDER", "BOTTOM-UP");
    const std::string path = m_folder.File(std::string(c.name) + ".fits");
    writer.WriteFile(path);

    std::unique_ptr<IImageNode> node(CreateImageNode(2, CString(path)));
    ASSERT_EQ(node->GetChannelCount(), 3) << c.name << ": a frame with a colour layout has three channels";
    EXPECT_FALSE(node->GetPropertyBool("isCCDImage")) << c.name;
    // Light above the sky within 4 pixels of the star, per channel.
    double star[3];
    int sky[3];
    for (int channel = 0; channel < 3; ++channel) {
        CImagePlane16 plane;
        node->GetChannelImage(channel, plane);
        // Fatal, because the loops below read rows of the plane.
        ASSERT_FALSE(plane.IsEmpty()) << c.name << ": channel " << channel;
        star[channel] = 0.0;
        for (int y = kStarY - 4; y <= kStarY + 4; ++y)
            for (int x = kStarX - 4; x <= kStarX + 4; ++x)
                star[channel] += plane.Row(y)[x] - 1000.0;
        // This pixel is 16 columns and 12 rows from the star, where exp(-400 / 8) leaves nothing
        // of its light, so it shows the bare sky.
        sky[channel] = plane.Row(3)[width - 4];
        node->ReleaseChannelImage(plane);
    }
    // The star holds about 30000 x 8 pi of red light.
    EXPECT_GT(star[0], 600000.0) << c.name << ": red light of the star";
    // Interpolation can leave small errors of either sign, so the magnitude is compared, with a
    // tenth of the red light as the limit.
    EXPECT_LT(std::abs(star[1]), 0.1 * star[0]) << c.name << ": green light of the star";
    EXPECT_LT(std::abs(star[2]), 0.1 * star[0]) << c.name << ": blue light of the star";
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(sky[channel], 1000, 2) << c.name << ": sky of channel " << channel;
}

// The case names serve directly as test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Layouts, FrameColourTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BayerPattern, ShiftsFlipsAndNames) {
    struct SCase {
        BayerPattern pattern;
        int xOffset, yOffset, flipHeight; // flipHeight 0: no flip
        const char* expected;
    } cases[] = {
        {bayerRGGB, 1, 0, 0, "GRBG"}, {bayerRGGB, 0, 1, 0, "GBRG"},  {bayerRGGB, 1, 1, 0, "BGGR"},
        {bayerGBRG, 2, 4, 0, "GBRG"}, {bayerRGGB, 0, 0, 10, "GBRG"}, {bayerRGGB, 0, 0, 11, "RGGB"},
        {bayerGRBG, 0, 0, 4, "BGGR"},
    };
    for (const SCase& c : cases) {
        // The shift comes first and the flip works on its result. Only parity counts: offsets of 2
        // and 4 change nothing, and RGGB flipped over 10 rows starts with its GB row, while over
        // 11 rows it stays RGGB.
        BayerPattern p = ShiftBayerPattern(c.pattern, c.xOffset, c.yOffset);
        if (c.flipHeight) p = FlipBayerPatternRows(p, c.flipHeight);
        EXPECT_STREQ(GetBayerPatternName(p), c.expected)
            << GetBayerPatternName(c.pattern) << " moved by (" << c.xOffset << ", " << c.yOffset
            << ") flipped over " << c.flipHeight << " rows";
    }
    BayerPattern made;
    ASSERT_TRUE(MakeBayerPattern(channelRed, channelGreen, channelGreen, channelBlue, made));
    EXPECT_EQ(made, bayerRGGB);
    // Two reds are refused, and so is RGBG below, whose greens would share a column instead of a
    // diagonal.
    EXPECT_FALSE(MakeBayerPattern(channelRed, channelRed, channelGreen, channelBlue, made));
    EXPECT_FALSE(ParseBayerPattern("RGBG", made));
    EXPECT_FALSE(IsBayerPattern(4));
}

class FrameLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterFitsNodeKinds(); }
    void SetUp() override { GetImageStore().FreeAll(); }
    void TearDown() override { GetImageStore().FreeAll(); }
    CTempFolder m_folder{"layout"};
};

// A camera of the table keeps its own layout and kind; others follow the file's cards.
TEST_F(FrameLayoutTest, CameraTableAndHeaderDecideTheKindOfFrame) {
    struct SCase {
        const char* instrument; // null: none
        const char* bayer;      // null: none
        int width, height;
        int channels;
        // Compared only for frames with three channels; in the other rows the value has no effect.
        BayerPattern pattern;
    } cases[] = {
        {"Deep Sky Imager", "RGGB", 510, 492, 3, bayerGBRG},     // colour camera: its own layout
        {"Deep Sky Imager Pro", "RGGB", 510, 492, 3, bayerRGGB}, // monochrome camera, colour file
        {nullptr, "BGGR", 64, 48, 3, bayerBGGR},
        {nullptr, "XYZW", 64, 48, 1, bayerGBRG}, // no layout that can be read
        {nullptr, nullptr, 64, 48, 1, bayerGBRG},
        {"", nullptr, 748, 577, 3, bayerGBRG}, // the colour camera of the blank INSTRUME
        {"", nullptr, 64, 48, 1, bayerGBRG},   // a blank INSTRUME on another frame: no camera
    };
    int i = 0;
    for (const SCase& c : cases) {
        CFitsWriter writer(16, c.width, c.height);
        // Only the header decides what is checked here, so black samples are enough.
        writer.SetSamples(std::vector<double>(size_t(c.width) * size_t(c.height), 0.0));
        // A null pointer writes no card, while an empty string writes a blank one; the table tells
        // the two apart.
        if (c.instrument) writer.AddString("INSTRUME", c.instrument);
        if (c.bayer) writer.AddString("BAYERPAT", c.bayer);
        const std::string path = m_folder.File("frame" + std::to_string(i++) + ".fit");
        writer.WriteFile(path);
        // The cast is unchecked and relies on CreateImageNode making a CFITSImage for these files;
        // it is needed to reach GetBayerPattern.
        std::unique_ptr<CFITSImage> node(static_cast<CFITSImage*>(CreateImageNode(2, CString(path))));
        const std::string label = std::string("INSTRUME ") + (c.instrument ? c.instrument : "(none)") +
                                  ", BAYERPAT " + (c.bayer ? c.bayer : "(none)") + ", " +
                                  std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(node->GetChannelCount(), c.channels) << label;
        if (c.channels == 3) {
            EXPECT_STREQ(GetBayerPatternName(node->GetBayerPattern()), GetBayerPatternName(c.pattern))
                << label;
        }
    }
}

// ROWORDER BOTTOM-UP reverses the rows as the bottom-up cameras of the table do.
TEST_F(FrameLayoutTest, RowOrderBottomUpFlipsTheRows) {
    struct SCase {
        const char* rowOrder; // null: no card
        bool flipped;
    } cases[] = {{"BOTTOM-UP", true}, {"bottom-up ", true}, {"TOP-DOWN", false}, {nullptr, false}};
    int i = 0;
    for (const SCase& c : cases) {
        // Six rows of eight pixels with one value per row, so the value at the top tells which
        // file row arrived there. Without a colour card the frame stays monochrome, and no
        // interpolation mixes the rows.
        std::vector<uint16_t> words(8 * 6);
        for (size_t k = 0; k < words.size(); ++k)
            words[k] = uint16_t(100 * (k / 8)); // file row r holds 100 r
        CFitsWriter writer(16, 8, 6);
        writer.SetWordSamples(words.data(), int64_t(words.size()));
        if (c.rowOrder) writer.AddString("ROWORDER", c.rowOrder);
        const std::string path = m_folder.File("order" + std::to_string(i++) + ".fts");
        writer.WriteFile(path);
        std::unique_ptr<IImageNode> node(CreateImageNode(2, CString(path)));
        CImagePlane16 plane;
        node->GetChannelImage(0, plane);
        ASSERT_FALSE(plane.IsEmpty());
        // Flipped, the top row is file row 5 and holds 500; otherwise it is file row 0 and holds
        // 0. The column is arbitrary, as rows are constant.
        EXPECT_EQ(plane.Row(0)[3], c.flipped ? 500 : 0)
            << "ROWORDER " << (c.rowOrder ? c.rowOrder : "(none)");
        node->ReleaseChannelImage(plane);
    }
}
