// Calibration of stacks with bias, dark and flat frames: generated fields with a known bias
// pattern, dark current with a warm corner, vignetting and dust shadows, and matching calibration
// frames; the calibrated stack's sky must be even where the raw one is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/VectorLevel.h"
#include "fits/CalibrationGroup.h"
#include "fits/CalibrationMaster.h"
#include "fits/FITSImage.h"
#include "stacking/Calibration.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/stacking/ImageStackTestSupport.h"
#include "workspace/UpdateSignals.h"

namespace {

// Builds synthetic light, bias, dark and flat frames from one camera model, runs real workspaces
// over them and checks the pictures, stamps and messages that result. SCamera supplies the
// defects, CCalibrationWorkspace writes them into FITS files and adds the nodes, and MeasureSky
// reduces a picture to its sky range and level. A test usually makes a stack, calls Run and reads
// FrameWords or FinalImage, often against a second workspace with the same lights. The noise comes
// from fixed seeds, so the same construction order gives the same pixels. The master tests skip
// the workspace and check the pixel combination directly.
constexpr int kWidth = 240;
constexpr int kHeight = 180;

// The camera the frames are made with: a bias pattern, dark current with amplifier glow in the
// top-right corner, vignetting down to 0.7 in the corners and two dust shadows.
struct SCamera {
    // Values run from about 275 to 361: 300, a column ripple of 25 either way and a slope that
    // reaches 35.8 in the last row.
    double Bias(int x, int y) const { return 300.0 + 25.0 * std::sin(x * 0.7) + 0.2 * y; }
    double DarkRate(int x, int y) const { // ADU per second
        const double dx = x - (kWidth - 1), dy = y;
        // At the corner pixel the rate is 6.05, which a 60 second exposure turns into 363 ADU.
        // Thirty pixels away it is about 2.26, and far from the corner it falls to 0.05, or 3 ADU
        // in 60 seconds.
        return 0.05 + 6.0 * std::exp(-std::sqrt(dx * dx + dy * dy) / 30.0);
    }
    double Response(int x, int y) const {
        const double rx = (x - kWidth / 2.0) / (kWidth / 2.0), ry = (y - kHeight / 2.0) / (kHeight / 2.0);
        // The centre gives 1.0, the middle of an edge 0.7 and a corner, where both squares are 1,
        // 0.4. A dust shadow multiplies this by a further 0.8.
        double v = 1.0 - 0.3 * (rx * rx + ry * ry);
        for (const double* dust : {kDust[0], kDust[1]}) {
            const double dx = x - dust[0], dy = y - dust[1];
            if (dx * dx + dy * dy < dust[2] * dust[2]) v *= 0.8;
        }
        return v;
    }
    // Each row holds the centre x, the centre y and the radius, in pixels.
    static constexpr double kDust[2][3] = {{70.0, 60.0, 12.0}, {170.0, 130.0, 9.0}};
};

// Rounds, then limits to the 16-bit range, so noise below zero becomes 0 and a bright star 65535
// where a bare cast would wrap round. The bounds are long to match what lround returns, as clamp
// needs a single type.
uint16_t ToWord(double value) {
    return uint16_t(std::clamp(std::lround(value), 0L, 65535L));
}

// The test cases fill this by position, as in SFrameSet{true, 60, 120}, so moving or inserting a
// field silently changes what they mean.
struct SFrameSet {
    bool vignetting = true; // false: an ideal camera (no bias, dark or vignetting)
    int lightExposure = 60;
    int darkExposure = 60;
    // This flag and the next two decide which groups MakeStack adds. The lights keep their bias,
    // dark current and vignetting either way, which is what makes an uncalibrated control
    // possible.
    bool bias = true;
    bool darks = true;
    bool flats = true;
    int calibrationFrames = 5;
    int darkWidth = kWidth; // darks of another size for the mismatch cases
    int darkHeight = kHeight;
    // Null makes monochrome frames. A name is written as INSTRUME, switches the star field to a
    // Bayer mosaic and turns on the filter factors in Colour.
    const char* instrument = nullptr;
};

// Owns the workspace and writes the frame files into its folder. Nodes it returns belong to the
// document, so callers hold plain pointers and must not delete them.
class CCalibrationWorkspace {
public:
    explicit CCalibrationWorkspace(const SFrameSet& set) : m_set(set) {}

    CStackWorkspace& Ws() { return m_ws; }

    // A stack of six lights with the calibration groups the set asks for.
    CImageStack* MakeStack(const char* name = "Luminance") {
        CImageStack* stack = m_ws.AddStack(nullptr, name);
        // The sky is measured on the linear stack.
        stack->SetPropertyBool("hdrCurvesProcessEnabled", false);
        stack->SetPropertyBool("rlDeconvolutionProcessEnabled", false);
        // The lights go in before the groups. FrameWords relies on this when it takes child 0 as a
        // light, and it gives the lights the same place in stacks with and without groups.
        for (int i = 0; i < 6; ++i)
            AddLight(stack, uint32_t(200 + i));
        if (m_set.bias)
            AddGroup(stack, "Bias",
                     [&](int x, int y, std::mt19937& noise) { return BiasValue(x, y, noise); });
        if (m_set.darks)
            AddGroup(
                stack, "Darks",
                [&](int x, int y, std::mt19937& noise) {
                    // A dark holds the bias as well as the dark current, as a real one does. At
                    // 120 seconds its current is twice that of a 60 second light, so it fits only
                    // after scaling.
                    return BiasValue(x, y, noise) + m_camera.DarkRate(x, y) * m_set.darkExposure;
                },
                m_set.darkWidth, m_set.darkHeight, m_set.darkExposure);
        if (m_set.flats)
            AddGroup(stack, "Flats", [&](int x, int y, std::mt19937& noise) {
                // A flat is the bias plus a lamp level of 20000 seen through the response and the
                // colour filter. Lights carry the same two factors, so dividing by the flat can
                // remove them. No dark current is added.
                return BiasValue(x, y, noise) +
                       20000.0 * m_camera.Response(x, y) * Colour(x, y, 0.5, 1.0, 0.7) + Gauss(noise, 60.0);
            });
        return stack;
    }

    // A negative frame count takes the number from the set, while 0 makes a group without frames,
    // which the refusal test needs. The role text alone tells bias, darks and flats apart, as the
    // three share one node class.
    CCalibrationGroup* AddGroup(IImageNode* stack, const char* role,
                                const std::function<double(int, int, std::mt19937&)>& value,
                                int width = kWidth, int height = kHeight, int exposure = 1, int frames = -1) {
        auto* group =
            dynamic_cast<CCalibrationGroup*>(CreateFlatsNode(m_ws.Doc().TakeNextNodeId(), CString(role)));
        EXPECT_NE(group, nullptr);
        m_ws.Doc().AddNode(stack, group);
        for (int i = 0; i < (frames < 0 ? m_set.calibrationFrames : frames); ++i)
            AddCalibrationFrame(group, value, width, height, exposure);
        return group;
    }

    IImageNode* AddCalibrationFrame(IImageNode* group,
                                    const std::function<double(int, int, std::mt19937&)>& value,
                                    int width = kWidth, int height = kHeight, int exposure = 1) {
        // The seed follows the number of files written so far: after six lights the first
        // calibration frame uses 1006, the next 1007. Frames thus differ in noise but come out the
        // same on each run.
        std::mt19937 noise(uint32_t(1000 + m_files));
        std::vector<uint16_t> pixels(size_t(width) * size_t(height));
        // The value function draws from the generator as it goes, so the row by row order is part
        // of what makes a frame repeatable.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[size_t(y) * size_t(width) + size_t(x)] = ToWord(value(x, y, noise));
        return AddFile(group, pixels, width, height, exposure);
    }

    // The pixels depend on the seed and the frame set alone, not on the file counter. Two
    // workspaces with the same light settings therefore get identical lights, whatever groups they
    // have.
    IImageNode* AddLight(IImageNode* stack, uint32_t seed) {
        SStarFieldOptions options = SkyFrame(0, 0, 0, seed);
        options.bayer = m_set.instrument != nullptr;
        const SStarField field = GenerateStarField(options);
        std::mt19937 noise(seed);
        std::vector<uint16_t> pixels(size_t(kWidth) * size_t(kHeight));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double sky = field.plane.Row(y)[x];
                // With a sky of 1000, a bias of 300, a dark rate of 0.05 and a response of 0.7, a
                // 60 second monochrome light reads 300 + 3 + 700 = 1003 before noise. Calibration
                // has to undo this in reverse: subtract first, divide last.
                const double value = m_set.vignetting
                                         ? BiasValue(x, y, noise) +
                                               m_camera.DarkRate(x, y) * m_set.lightExposure +
                                               m_camera.Response(x, y) * Colour(x, y, 0.5, 1.0, 0.7) * sky
                                         : sky;
                pixels[size_t(y) * kWidth + size_t(x)] = ToWord(value);
            }
        return AddFile(stack, pixels, kWidth, kHeight, m_set.lightExposure);
    }

private:
    double Gauss(std::mt19937& noise, double sigma) {
        // A new distribution for each call keeps no spare value between calls, so the result
        // depends only on the state of the generator.
        return std::normal_distribution<double>(0.0, sigma)(noise);
    }
    double BiasValue(int x, int y, std::mt19937& noise) { return m_camera.Bias(x, y) + Gauss(noise, 3.0); }
    // The colour filter's response to the flat lamp (one-shot colour frames only).
    double Colour(int x, int y, double red, double green, double blue) const {
        if (!m_set.instrument) return 1.0;
        const bool evenRow = y % 2 == 0, evenColumn = x % 2 == 0;
        // Even rows run green, blue and odd rows red, green. The factors passed in are 0.5 for
        // red, 1.0 for green and 0.7 for blue.
        if (evenRow == evenColumn) return green;
        return evenRow ? blue : red;
    }

    IImageNode* AddFile(IImageNode* parent, const std::vector<uint16_t>& pixels, int width, int height,
                        int exposure) {
        // One counter names lights and calibration frames alike, so no file overwrites another.
        // AddCalibrationFrame reads it for its seed before it moves on here.
        const std::string path = m_ws.Folder().File("cal" + std::to_string(m_files++) + ".fts");
        CFitsWriter writer(16, width, height);
        writer.AddInteger("EXPTIME", exposure);
        if (m_set.instrument) writer.AddString("INSTRUME", m_set.instrument);
        // The file is complete on disk before a node that names it joins the document.
        writer.SetWordSamples(pixels.data(), int64_t(pixels.size())).WriteFile(CString(path));
        IImageNode* frame = CreateImageNode(m_ws.Doc().TakeNextNodeId(), CString(path));
        m_ws.Doc().AddNode(parent, frame);
        return frame;
    }

    SFrameSet m_set;
    SCamera m_camera;
    CStackWorkspace m_ws;
    int m_files = 0;
};

// The sky over a picture: the medians of 6 x 4 patches of 20 x 20 pixels (medians ignore the
// stars); its range is the largest less the smallest, its level their mean.
struct SSky {
    double range = 0.0;
    double level = 0.0;
};

SSky MeasureSky(const std::vector<uint16_t>& words, int width, int height) {
    std::vector<double> medians;
    for (int py = 0; py < 4; ++py)
        for (int px = 0; px < 6; ++px) {
            // For 240 by 180 the patches start at x = 15, 53, 91, 129, 167, 205 and y = 15, 58,
            // 101, 145, and so end at least 15 pixels inside the picture. Much smaller pictures
            // would make them overlap or run outside.
            const int x0 = 15 + px * (width - 50) / 5, y0 = 15 + py * (height - 50) / 3;
            std::vector<uint16_t> patch;
            for (int y = y0; y < y0 + 20; ++y)
                for (int x = x0; x < x0 + 20; ++x)
                    patch.push_back(words[size_t(y) * size_t(width) + size_t(x)]);
            // Only the middle element is needed, so a partial sort is enough. With 400 values it
            // is the one at index 200, the upper of the two middle ones.
            std::nth_element(patch.begin(), patch.begin() + patch.size() / 2, patch.end());
            medians.push_back(patch[patch.size() / 2]);
        }
    double sum = 0.0;
    for (double m : medians)
        sum += m;
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    return SSky{*high - *low, sum / double(medians.size())};
}

// The range as a fraction of the level: medians between 995 and 1005 about a mean of 1000 give
// 0.01.
double SkySpread(const std::vector<uint16_t>& words, int width, int height) {
    const SSky sky = MeasureSky(words, width, height);
    return sky.range / sky.level;
}

// The first light frame's channel as the stack reads it.
std::vector<uint16_t> FrameWords(CImageStack* stack, int channel = 0) {
    CImagePlane16 plane;
    // Child 0 must be a light, not a calibration group. Once the stack has run with groups, the
    // words read here are the calibrated ones.
    IImageNode* frame = stack->GetChild(0);
    frame->GetChannelImage(channel, plane);
    // The words are copied out before the plane is released, since its pixels must not be read
    // after that.
    std::vector<uint16_t> words(plane.pixels, plane.pixels + plane.GetPixelCount());
    frame->ReleaseChannelImage(plane);
    return words;
}

// An empty result means the stack has no such channel or no stored words for it. Callers assert on
// the size before they measure, and the refusal test takes empty as proof that no picture was
// made.
std::vector<uint16_t> FinalImage(CImageStack* stack, int channel = 0) {
    const TArray<SStackChannel> channels = stack->GetChannels();
    if (channel >= channels.GetSize()) return {};
    return StoredWords(channels[channel].name);
}

struct SEvennessCase {
    const char* what;
    SFrameSet set;
    // Upper limit for the sky range divided by the sky level, applied both to a single calibrated
    // frame and to the stack.
    double largestSpread;
};

class CalibrationEvennessTest : public ::testing::TestWithParam<SEvennessCase> {};

// The stack keeps the frames' sky variations in frame units while it moves the background to
// its reference level, so its sky range is compared with the frames' sky level.
TEST_P(CalibrationEvennessTest, CalibratedSkyIsEven) {
    const SEvennessCase& c = GetParam();
    {
        SFrameSet raw = c.set;
        // Only the groups are dropped, so this control stacks exactly the lights of the calibrated
        // run. It shows that the unevenness is there to be removed; otherwise the small limits
        // below would prove nothing.
        raw.bias = raw.darks = raw.flats = false;
        CCalibrationWorkspace uncalibrated(raw);
        CImageStack* plain = uncalibrated.MakeStack();
        ASSERT_TRUE(uncalibrated.Ws().Run());
        const std::vector<uint16_t> plainWords = FinalImage(plain);
        ASSERT_EQ(plainWords.size(), size_t(kWidth) * kHeight) << "the uncalibrated stack has no final image";
        const double level = MeasureSky(FrameWords(plain), kWidth, kHeight).level;
        EXPECT_GT(MeasureSky(plainWords, kWidth, kHeight).range / level, 0.25)
            << "the raw sky should vary by about 30 %";
    }

    CCalibrationWorkspace calibrated(c.set);
    CImageStack* stack = calibrated.MakeStack();
    ASSERT_TRUE(calibrated.Ws().Run());
    EXPECT_TRUE(stack->GetUpdateFailure().IsEmpty()) << stack->GetUpdateFailure().Std();
    // The tag is empty on an uncalibrated stack, so this catches a run that succeeds without
    // applying the groups.
    EXPECT_FALSE(stack->GetCalibrationTag().IsEmpty()) << c.what << ": the frames were not calibrated";
    const std::vector<uint16_t> frame = FrameWords(stack);
    EXPECT_LT(SkySpread(frame, kWidth, kHeight), c.largestSpread) << c.what << ": a calibrated frame";
    const std::vector<uint16_t> words = FinalImage(stack);
    ASSERT_EQ(words.size(), size_t(kWidth) * kHeight) << c.what << ": no final image";
    EXPECT_LT(MeasureSky(words, kWidth, kHeight).range / MeasureSky(frame, kWidth, kHeight).level,
              c.largestSpread)
        << c.what << ": the stack";
}

// Without a bias group the darks still remove the lights' bias, but the flats keep theirs. With a
// pedestal of 300, a response of 0.7 appears as 14300 / 20300 = 0.704, hence the wider limit of
// 0.02. The tests are named by index because GoogleTest allows only letters, digits and
// underscores there, which the descriptions break.
INSTANTIATE_TEST_SUITE_P(
    Fields, CalibrationEvennessTest,
    ::testing::Values(SEvennessCase{"bias, darks and flats", SFrameSet{}, 0.01},
                      SEvennessCase{"darks of twice the exposure, scaled", SFrameSet{true, 60, 120}, 0.01},
                      SEvennessCase{"darks without bias, unscaled; the flats keep the bias pedestal",
                                    SFrameSet{true, 60, 60, false}, 0.02},
                      SEvennessCase{"clipped mean of seven frames each",
                                    SFrameSet{true, 60, 60, true, true, true, 7}, 0.01}),
    [](const ::testing::TestParamInfo<SEvennessCase>& info) { return "Case" + std::to_string(info.index); });

// The reference is a stack of the same sky through a camera without defects. The calibrated stack
// is compared with it by colour ratios, not by pixels, so differences in overall level do not
// matter.
TEST(CalibrationColour, OneShotColourFramesKeepTheirColours) {
    // Colour balance of an ideal camera's stack: the mean of red and of blue over green.
    double truthMeans[3] = {0.0, 0.0, 0.0};
    {
        SFrameSet ideal;
        // Turning this off leaves the bare sky in the lights, without the filter factors too, so
        // there is nothing to calibrate.
        ideal.vignetting = false;
        ideal.bias = ideal.darks = ideal.flats = false;
        ideal.instrument = "Deep Sky Imager";
        CCalibrationWorkspace truth(ideal);
        CImageStack* reference = truth.MakeStack("Color Image");
        ASSERT_TRUE(truth.Ws().Run());
        ASSERT_EQ(reference->GetChannelCount(), 3) << reference->GetUpdateFailure().Std();
        for (int c = 0; c < 3; ++c) {
            const std::vector<uint16_t> words = FinalImage(reference, c);
            ASSERT_FALSE(words.empty()) << "the ideal stack has no channel " << c;
            for (uint16_t w : words)
                truthMeans[c] += w;
        }
    }

    SFrameSet set;
    set.instrument = "Deep Sky Imager";
    CCalibrationWorkspace calibrated(set);
    CImageStack* stack = calibrated.MakeStack("Color Image");
    ASSERT_TRUE(calibrated.Ws().Run());
    EXPECT_TRUE(stack->GetUpdateFailure().IsEmpty()) << stack->GetUpdateFailure().Std();
    ASSERT_EQ(stack->GetChannelCount(), 3) << "the colour stack has no red, green and blue channels";
    double means[3] = {0.0, 0.0, 0.0};
    for (int c = 0; c < 3; ++c) {
        const std::vector<uint16_t> words = FinalImage(stack, c);
        ASSERT_FALSE(words.empty()) << "the calibrated stack has no channel " << c;
        EXPECT_LT(SkySpread(words, kWidth, kHeight), 0.02)
            << "channel " << c << " is uneven after calibration";
        for (uint16_t w : words)
            means[c] += w;
    }
    // Green is the divisor, so only red and blue are checked. Both arrays hold sums; the pixel
    // count cancels in the ratio. A red factor of 0.5 left in the lights would halve the first
    // ratio, far outside the 2 % allowed.
    for (int c : {0, 2}) {
        const double expected = truthMeans[c] / truthMeans[1], got = means[c] / means[1];
        EXPECT_NEAR(got, expected, 0.02 * expected)
            << "channel " << c << " over green: expected " << expected << ", got " << got;
    }
}

struct SRefusalCase {
    const char* what;
    SFrameSet set;
    // Runs after MakeStack and before the update, to add the faulty group. It is null where the
    // frame set alone already describes the fault.
    std::function<void(CCalibrationWorkspace&, CImageStack*)> change;
    std::string message;
};

TEST(CalibrationRefusal, BadCalibrationStopsTheStackWithTheReason) {
    // None of the cases has a bias group, so the message can come only from the group under test.
    // Messages are matched as substrings, which lets the last case leave out the file name in
    // front.
    const SRefusalCase cases[] = {
        {"darks of another size", SFrameSet{true, 60, 60, false, true, true, 5, 200, 150}, nullptr,
         "Darks are 200 x 150, frames are 240 x 180"},
        {"an empty darks group", SFrameSet{true, 60, 60, false, false, false},
         [](CCalibrationWorkspace& ws, CImageStack* stack) {
             ws.AddGroup(
                 stack, "Darks", [](int, int, std::mt19937&) { return 0.0; }, kWidth, kHeight, 1, 0);
         },
         "The Darks group has no frames."},
        {"a flat with zeros", SFrameSet{true, 60, 60, false, false, false, 3},
         [](CCalibrationWorkspace& ws, CImageStack* stack) {
             // The zero is at the same pixel in each of the three flats, so combining them cannot
             // replace it with a good value.
             ws.AddGroup(stack, "Flats",
                         [](int x, int y, std::mt19937&) { return x == 5 && y == 7 ? 0.0 : 20000.0; });
         },
         "The Flats master is 0 or less at pixel 5, 7"},
        {"flats of two sizes", SFrameSet{true, 60, 60, false, false, false, 2},
         [](CCalibrationWorkspace& ws, CImageStack* stack) {
             CCalibrationGroup* flats =
                 ws.AddGroup(stack, "Flats", [](int, int, std::mt19937&) { return 20000.0; });
             // The third flat differs from the two AddGroup made, so the mismatch lies within the
             // group and not between the group and the lights.
             ws.AddCalibrationFrame(
                 flats, [](int, int, std::mt19937&) { return 20000.0; }, 100, 80);
         },
         "is 100 x 80, the other Flats frames are 240 x 180."},
    };
    for (const SRefusalCase& c : cases) {
        CCalibrationWorkspace ws(c.set);
        CImageStack* stack = ws.MakeStack();
        if (c.change) c.change(ws, stack);
        // The result of Run is left unchecked; the verdict is read from the stack's own failure
        // message.
        ws.Ws().Run();
        const std::string failure = stack->GetUpdateFailure().Std();
        EXPECT_NE(failure.find(c.message), std::string::npos)
            << c.what << ": expected the stack's message to contain \"" << c.message << "\", got \""
            << failure << "\"";
        EXPECT_TRUE(stack->NeedsUpdate()) << c.what << ": the stack must not count as stacked";
        EXPECT_TRUE(FinalImage(stack).empty()) << c.what << ": a picture was made anyway";
    }
}

// Stamps serve as evidence of work done: an unchanged stamp means a master was reused, a larger
// one that it was built again.
TEST(CalibrationStamps, AChangedGroupRebuildsOnlyItsMasterAndWhatFollows) {
    CCalibrationWorkspace ws{SFrameSet{}};
    CImageStack* stack = ws.MakeStack();
    ASSERT_TRUE(ws.Ws().Run());
    const SCalibrationGroups groups = FindCalibrationGroups(stack);
    ASSERT_TRUE(groups.bias && groups.darks && groups.flats);
    const UpdateStamp bias = groups.bias->GetMaster().stamp, darks = groups.darks->GetMaster().stamp,
                      flats = groups.flats->GetMaster().stamp, stacked = stack->GetStamp();
    ASSERT_NE(flats, 0) << "the flat master was never built";
    const std::vector<uint16_t> before = FinalImage(stack);

    // The level of 20300 without vignetting differs clearly from the five existing flats, so the
    // new master, and with it the picture, has to change.
    ws.AddCalibrationFrame(groups.flats, [](int, int, std::mt19937&) { return 20300.0; });
    ASSERT_TRUE(ws.Ws().Run());
    EXPECT_EQ(groups.bias->GetMaster().stamp, bias) << "the bias master was built again";
    EXPECT_EQ(groups.darks->GetMaster().stamp, darks) << "the dark master was built again";
    EXPECT_GT(groups.flats->GetMaster().stamp, flats) << "the flat master was not built again";
    EXPECT_EQ(groups.flats->GetMaster().frameCount, 6);
    EXPECT_GT(stack->GetStamp(), stacked) << "the stack did not stack again";
    EXPECT_NE(FinalImage(stack), before) << "the new flat changed nothing";

    // A new bias master makes new dark and flat masters too.
    const UpdateStamp darksNow = groups.darks->GetMaster().stamp, flatsNow = groups.flats->GetMaster().stamp;
    // A noiseless frame of the same pattern is enough here: adding a frame already makes the group
    // out of date, however little the master changes.
    ws.AddCalibrationFrame(groups.bias, [](int x, int y, std::mt19937&) { return SCamera().Bias(x, y); });
    ASSERT_TRUE(ws.Ws().Run());
    EXPECT_GT(groups.darks->GetMaster().stamp, darksNow) << "the darks were not rebuilt on the new bias";
    EXPECT_GT(groups.flats->GetMaster().stamp, flatsNow) << "the flats were not rebuilt on the new bias";

    // Reopening computes nothing.
    const UpdateStamp stampBeforeReopen = stack->GetStamp();
    const std::vector<uint16_t> finalBeforeReopen = FinalImage(stack);
    // Stamps and pixels are copied before this call, and the stack and its groups are looked up
    // again after it, because the earlier pointers belong to the nodes from before reopening.
    ws.Ws().Reopen();
    CImageStack* reopened = RootStack(ws.Ws().Doc(), 0);
    ASSERT_NE(reopened, nullptr);
    EXPECT_FALSE(ws.Ws().Doc().GetRoot().NeedsUpdate()) << "the reopened workspace needs an update";
    const SCalibrationGroups again = FindCalibrationGroups(reopened);
    ASSERT_TRUE(again.bias && again.darks && again.flats) << "the groups did not come back";
    EXPECT_EQ(again.flats->GetChildCount(), 6);
    EXPECT_EQ(again.flats->GetRole(), int(calibrationFlats));
    EXPECT_EQ(again.darks->GetRole(), int(calibrationDarks));
    ASSERT_TRUE(ws.Ws().Run());
    // Run may succeed with nothing to do; the unchanged stamp is what shows that no stacking took
    // place.
    EXPECT_EQ(reopened->GetStamp(), stampBeforeReopen) << "the reopened stack was computed again";
    EXPECT_EQ(FinalImage(reopened), finalBeforeReopen);
}

// Both workspaces make their lights from seeds 200 to 205, so the pictures can be compared
// exactly. Stacking with groups in between also shows that no calibrated data outlives the groups.
TEST(CalibrationDefaults, WithoutGroupsTheStackIsTheUncalibratedOneBitForBit) {
    std::vector<uint16_t> expected;
    {
        CCalibrationWorkspace plainWs(SFrameSet{true, 60, 60, false, false, false});
        CImageStack* plain = plainWs.MakeStack();
        ASSERT_TRUE(plainWs.Ws().Run());
        EXPECT_TRUE(plain->GetCalibrationTag().IsEmpty());
        expected = FinalImage(plain);
        ASSERT_FALSE(expected.empty());
    }
    CCalibrationWorkspace ws{SFrameSet{}};

    // The same frames with groups, and then without them again.
    CImageStack* stack = ws.MakeStack();
    ASSERT_TRUE(ws.Ws().Run());
    EXPECT_NE(FinalImage(stack), expected) << "the groups changed nothing";
    // Going from the last child to the first keeps the remaining indices valid while children are
    // deleted.
    for (int i = stack->GetChildCount() - 1; i >= 0; --i)
        if (IsCalibrationGroupNode(stack->GetChild(i))) ws.Ws().Doc().DeleteNode(stack, stack->GetChild(i));
    ASSERT_TRUE(ws.Ws().Run());
    EXPECT_TRUE(stack->GetCalibrationTag().IsEmpty()) << "the frames still count as calibrated";
    EXPECT_EQ(FinalImage(stack), expected) << "without groups the picture differs from the uncalibrated one";
}

// The bias group hangs on the parent while the lights hang on its red child, so the lookup has to
// climb from a stack to its parent. The unrelated root stack at the end shows that it does not
// search the whole workspace.
TEST(CalibrationInheritance, ColourStacksUseTheGroupsOfTheirParent) {
    CCalibrationWorkspace ws{SFrameSet{}};
    CImageStack* parent = ws.Ws().AddStack(nullptr, "LRGB");
    CImageStack* red = ws.Ws().AddStack(parent, "Red", 2);
    for (int i = 0; i < 6; ++i)
        ws.AddLight(red, uint32_t(300 + i));
    ws.AddGroup(parent, "Bias", [](int x, int y, std::mt19937&) { return SCamera().Bias(x, y); });
    EXPECT_TRUE(FindCalibrationGroups(red).bias != nullptr) << "the red stack does not see its parent's bias";
    ASSERT_TRUE(ws.Ws().Run());
    EXPECT_TRUE(red->GetUpdateFailure().IsEmpty()) << red->GetUpdateFailure().Std();
    EXPECT_FALSE(red->GetCalibrationTag().IsEmpty()) << "the red stack's frames were not calibrated";
    EXPECT_TRUE(FindCalibrationGroups(ws.Ws().AddStack(nullptr, "Other")).bias == nullptr)
        << "a stack elsewhere uses groups that are not its own";
}

// The master's combination of one pixel, and bands of any height give the same master.
TEST(CalibrationMaster, CombinationClipsOutliersAndBandsChangeNothing) {
    struct SPixelCase {
        std::vector<float> values;
        float expected;
    } pixels[] = {
        {{10, 30, 20}, 20.0f},                                  // fewer than five: the median
        {{10, 40, 20, 30}, 25.0f},                              // even count: the middle two
        {{100, 101, 99, 100, 100, 101, 99, 100, 5000}, 100.0f}, // a cosmic ray is clipped
        {{7, 7, 7, 7, 7}, 7.0f},                                // no spread: the mean
    };
    for (SPixelCase& c : pixels) {
        // The combination gets a writable pointer and may reorder what it is given, so it works on
        // a copy and the message still shows the original first value. In the cosmic ray case the
        // other eight values sum to 800, giving 100; with the 5000 the mean would be about 644.
        std::vector<float> values = c.values;
        EXPECT_FLOAT_EQ(CombinePixelValues(values.data(), int(values.size())), c.expected)
            << "values starting " << c.values[0];
    }

    CTempFolder folder("master");
    std::vector<CString> paths;
    for (int i = 0; i < 6; ++i) {
        const std::string path = folder.File("f" + std::to_string(i) + ".fts");
        // The last term gives the six frames the offsets 0, 3, 1, 4, 2 and 0, so they differ at
        // each pixel and a mix-up of rows or columns would show.
        WriteFitsFrame16(path, 37, 23, 0,
                         [i](int x, int y, int) { return 1000 + x * 3 + y * 7 + (i * 13) % 5; });
        paths.push_back(CString(path));
    }
    CImagePlaneFloat whole, banded;
    ASSERT_TRUE(CombineFrameFiles(paths, 37, 23, whole, nullptr));
    ASSERT_TRUE(CombineFrameFiles(paths, 37, 23, banded, nullptr, 1)); // one row per band
    ASSERT_EQ(whole.GetPixelCount(), banded.GetPixelCount());
    // Compared exactly and not within a tolerance: the band height may affect memory use, never
    // the result.
    for (int64_t i = 0; i < whole.GetPixelCount(); ++i)
        ASSERT_EQ(whole.pixels[i], banded.pixels[i]) << "pixel " << i << " differs between band heights";
}

// The master is, pixel for pixel and bit for bit, the combination of each pixel's values in
// frame order, whatever the frame count, the vector level and wherever the pixel lies in its row: quiet pixels,
// cosmic rays (left out by the first clipping round or only by the second), hot and saturated
// pixels, ties, and values spread over the whole range.
TEST(CalibrationMaster, EveryPixelIsTheCombinationOfItsOwnValues) {
    // 87 pixels are five groups of 16 and seven left over, so the end of a row that does not fill
    // a vector is tested along with the full ones.
    const int width = 16 * 5 + 7, height = 8;
    // A pure function of its arguments, so the reader and the check below get the same value for a
    // pixel regardless of the order in which bands are read.
    auto hash = [](uint32_t a, uint32_t b, uint32_t c) {
        uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h;
    };
    // Frame i's value at (x, y), of one of nine kinds of pixel.
    auto value = [&](int i, int x, int y) -> uint16_t {
        const uint32_t h = hash(uint32_t(i), uint32_t(x), uint32_t(y));
        // Two even spreads of -30 to 30 added together give -60 to 60, with small values more
        // frequent.
        const int noise = int(h % 61) - 30 + int((h >> 8) % 61) - 30;
        // The kind depends on the position but not on the frame, so a pixel keeps its kind through
        // the whole series.
        switch (hash(99, uint32_t(x), uint32_t(y)) % 9) {
        case 0: // quiet: noise about a level
            return uint16_t(1000 + noise);
        case 1: // a cosmic ray in one frame
            // The ray falls in one of frames 0 to 4, so series of fewer than five frames may have
            // none at this pixel.
            return uint16_t(i == int(hash(7, uint32_t(x), uint32_t(y)) % 5) ? 60000 : 1000 + noise);
        case 2: // no spread at all
            return 7;
        case 3: // saturated in most frames
            return uint16_t(h % 4 == 0 ? 30000 + noise : 65535);
        case 4: // the two ends of the range
            return uint16_t(h % 2 == 0 ? 0 : 65535);
        case 5: // two levels
            return uint16_t(h % 3 == 0 ? 500 + noise : 2000 + noise);
        case 6: // ties among a few values
            return uint16_t(100 + h % 3);
        case 7: // dead in one frame, hot in another
            return uint16_t(i == 0 ? 0 : i == 1 ? 65535 : 3000 + noise);
        default: // a cosmic ray, and a fainter one that only the second round leaves out
            // Most frames lie within 985 to 1015, frame 3 within 1140 to 1260. While the 60000 is
            // still included it widens the spread so much that the fainter ray does not stand out.
            return uint16_t(i == 2 ? 60000 : i == 3 ? 1000 + 200 + noise : 1000 + noise / 4);
        }
    };
    // Rows in the band count from 0, while the value needs the row in the whole picture, hence
    // first + r.
    const FReadFrameRows read = [&](int frame, int first, int rows, CImagePlane16& band) {
        EnsurePlaneSize(band, width, rows);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x)
                band.Row(r)[x] = value(frame, x, first + r);
    };
    const VectorLevel widest = GetVectorLevel();
    for (const VectorLevel level : {vectorBaseline, vectorAvx2, vectorAvx512}) {
        // The levels are listed from lowest to highest, so the first one above what the machine
        // offers ends the loop.
        if (level > widest) break;
        // Counts on both sides of 5, 8, 16 and 32 cover the change from median to clipping and
        // series that just miss, fill or exceed a round number of values.
        for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 20, 31, 32, 33, 40, 64}) {
            const VectorLevel before = SetVectorLevelLimit(level);
            CImagePlaneFloat master;
            // The last argument equals three rows of 16-bit samples from each frame, 522 bytes a
            // frame, against the eight rows of the picture.
            const bool combined =
                CombineFrames(count, read, width, height, master, nullptr, 3 * int64_t(width) * 2 * count);
            // The former limit is put back before the assertion, which leaves the test on failure
            // and would otherwise pass the lowered limit on to later tests.
            SetVectorLevelLimit(before);
            ASSERT_TRUE(combined);
            int wrong = 0;
            std::vector<float> values(static_cast<size_t>(count));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The values are filled in again for each pixel because the combination may
                    // have reordered them.
                    for (int i = 0; i < count; ++i)
                        values[size_t(i)] = float(value(i, x, y));
                    const float expected = CombinePixelValues(values.data(), count);
                    // Comparing bytes is stricter than ==, which treats 0 and -0 as equal. The
                    // counter moves only on a mismatch, and only the first three are printed, so a
                    // broken level does not flood the log.
                    if (std::memcmp(&expected, &master.Row(y)[x], sizeof(float)) != 0 && wrong++ < 3)
                        ADD_FAILURE() << "level " << level << ", " << count << " frames, pixel " << x << ", "
                                      << y << ": " << master.Row(y)[x] << " instead of " << expected;
                }
            EXPECT_EQ(wrong, 0) << "level " << level << ", " << count << " frames";
        }
    }
}

// A workspace of the version before calibration, with a Flats group inside a stack: the group
// opens as a Flats group and now calibrates its stack.
TEST(CalibrationOldFiles, AnOldFlatsGroupInAStackNowCalibratesIt) {
    // This first workspace serves to put real frames on disk. The old workspace is then assembled
    // by hand around the same files, because the program no longer writes that version.
    CCalibrationWorkspace ws(SFrameSet{true, 60, 60, false, false, true});
    CImageStack* made = ws.MakeStack();
    std::vector<std::string> lights, flats;
    // The names are collected in child order, lights and flats apart, to be written into the old
    // file as bare names relative to its folder.
    for (int i = 0; i < made->GetChildCount(); ++i) {
        IImageNode* child = made->GetChild(i);
        if (auto* frame = dynamic_cast<CFITSImage*>(child))
            lights.push_back(GetFilenamePart(frame->GetPath()).Std());
        if (auto* group = dynamic_cast<CCalibrationGroup*>(child))
            for (int j = 0; j < group->GetChildCount(); ++j)
                flats.push_back(
                    GetFilenamePart(static_cast<CFITSImage*>(group->GetChild(j))->GetPath()).Std());
    }
    ASSERT_EQ(lights.size(), 6u);
    ASSERT_EQ(flats.size(), 5u);

    CWorkspaceBytes bytes;
    bytes.Header({.version = 54, .nextNodeId = 100}, "old").Folder(1, 1);
    SStackBytes stack;
    stack.name = "Luminance";
    stack.cacheKey = "Luminance-12345678";
    // Seven children are announced: the six lights and the Flats group. The count has to match
    // what follows, as the reader has nothing else shown here to tell it where the children end.
    bytes.Envelope(typeStack, 2).StackBegin(stack, 7);
    // Lights take ids 10 to 15, the group 16 and its flats 17 to 21. They stay clear of folder 1
    // and stack 2, and below the header's next id of 100.
    NodeId id = 10;
    auto image = [&](const std::string& name) {
        SFitsImageBytes fits;
        fits.path = fits.name = name;
        fits.width = kWidth;
        fits.height = kHeight;
        bytes.Envelope(typeFITSImage, id++).FitsImage(fits);
    };
    SStackFrameBytes record;
    record.flags = 0; // not aligned yet
    for (const std::string& light : lights) {
        image(light);
        bytes.StackFrame(record);
    }
    bytes.Envelope(typeFlatsStack, id++).FlatsBegin(5, 5);
    for (const std::string& flat : flats)
        image(flat);
    // The group is a child of the stack like the lights, so it too is followed by a stack frame
    // record; the flats inside it are not.
    bytes.StackFrame(record);
    // The list names children 0 to 5, the lights, as the frames of the channel and leaves out the
    // group at index 6.
    bytes.StackChannels({{"Luminance-12345678-1", channelLuminance, 360, 0, {0, 1, 2, 3, 4, 5}}});
    SProcessBytes hdr, rl;
    rl.sharpen = true;
    bytes.ProcessChain({hdr, rl});
    bytes.StackEnd(stack);
    ws.Ws().OpenBytes(bytes);

    CImageStack* stackNode = RootStack(ws.Ws().Doc(), 0);
    ASSERT_NE(stackNode, nullptr) << "the old workspace did not open";
    const SCalibrationGroups groups = FindCalibrationGroups(stackNode);
    ASSERT_NE(groups.flats, nullptr) << "the old flat-frame group is no Flats group of the stack";
    EXPECT_EQ(groups.flats->GetName().Std(), "Flats");
    EXPECT_EQ(groups.flats->GetChildCount(), 5);
    EXPECT_TRUE(stackNode->GetCalibrationTag().IsEmpty());
    // This has to be measured before Run, since afterwards FrameWords returns calibrated words and
    // the comparison below would lose its baseline.
    const double rawSpread = SkySpread(FrameWords(stackNode), kWidth, kHeight);
    ASSERT_TRUE(ws.Ws().Run());
    EXPECT_TRUE(stackNode->GetUpdateFailure().IsEmpty()) << stackNode->GetUpdateFailure().Std();
    EXPECT_FALSE(stackNode->GetCalibrationTag().IsEmpty())
        << "the old Flats group did not calibrate its stack";
    EXPECT_GT(groups.flats->GetMaster().stamp, 0) << "no flat master was built";
    // Without bias and darks the warm corner stays; the vignetting goes.
    const double spread = SkySpread(FrameWords(stackNode), kWidth, kHeight);
    // The limit is half the raw spread, not a fixed small one, because the dark current, which no
    // group here removes, still leaves some unevenness.
    EXPECT_LT(spread, rawSpread / 2) << "the frames' vignetting was not divided out: raw " << rawSpread
                                     << ", calibrated " << spread;
}

} // namespace
