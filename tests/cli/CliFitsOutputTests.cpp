// Pictures saved by their file name: the linear stack as 32-bit float FITS (read back with its
// header, one plane or a cube of three, values equal to the stacked planes in ADU) and the PNG
// preview.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "base/MemoryStream.h"
#include "fits/FitsHeader.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

// Used both to make the sample frames and as the NCOMBINE value expected in the header.
constexpr int kFrames = 4;

// A missing keyword gives a visible text instead of an empty one, so a failed comparison shows
// that the card wasn't there.
std::string Text(const CFitsHeader& header, const char* keyword) {
    CString value;
    return header.GetString(CString(keyword), value) ? value.Std() : std::string("(missing)");
}

// Joins the value and comment fields of each HISTORY entry, so the text is found whichever of the
// two holds it.
std::vector<std::string> History(const CFitsHeader& header) {
    std::vector<std::string> lines;
    for (int i = 0; i < header.GetCount(); ++i)
        if (header.GetEntry(i).keyword.EqualsNoCase("HISTORY"))
            lines.push_back(header.GetEntry(i).value.Std() + header.GetEntry(i).comment.Std());
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Reads one little-endian 16-bit sample from interleaved pixels that start at byte 204, three
// samples to a pixel. Pixel 10, sample 2 is at 204 + 60 + 4 = 268.
uint16_t TiffSample(const std::string& tiff, size_t pixel, int sample) {
    const size_t at = 204 + pixel * 6 + size_t(sample) * 2;
    // The casts to uint8_t stop a byte above 127 from being sign-extended where char is signed.
    // Bytes 0x34 0x12 give 0x1234.
    return uint16_t(uint8_t(tiff[at]) | uint8_t(tiff[at + 1]) << 8);
}

// One run of the stack command and what to expect of it. The processed flag only picks the HISTORY
// line to look for, so it has to agree with whether the options hold --processed.
struct SOutputCase {
    const char* label;
    const char* camera;
    std::vector<std::string> options;
    bool processed;
    int planes;
};

class CliFitsOutputTest : public ::testing::TestWithParam<SOutputCase> {};

// Makes one stack, saves it as FITS, exports the same workspace node as TIFF, then checks the FITS
// header against info --json and the FITS samples against the TIFF's.
TEST_P(CliFitsOutputTest, TheStackReadsBackWithItsHeaderAndThePlanesInADU) {
    const SOutputCase& c = GetParam();
    CTempFolder folder("cli-fits");
    const SCliResult sample =
        RunCli({"sample", folder.File("frames"), "--camera", c.camera, "--frames", std::to_string(kFrames)});
    ASSERT_EQ(sample.code, 0) << sample.err;
    const std::vector<std::string> frames = Lines(sample.out);
    const std::string ws = folder.File("sky.starloom");
    std::vector<std::string> args = {"stack", "-o", folder.File("sky.fits"), "--workspace", ws};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), frames.begin(), frames.end());
    const SCliResult stacked = RunCli(args);
    ASSERT_EQ(stacked.code, 0) << stacked.err;
    // The TIFF of the same stack holds the 16-bit final images the FITS planes must match.
    const SCliResult tiff = RunCli({"export", ws, "--node", "2", "-o", folder.File("sky.tif")});
    ASSERT_EQ(tiff.code, 0) << tiff.err;
    // The first child of the root is the stack, the same node that the export above names by id 2.
    const json info = json::parse(RunCli({"info", ws, "--json"}).out)["root"]["children"][0];

    const SFitsFile fits = ReadFits(folder.File("sky.fits"));
    const CFitsHeader& h = fits.header;
    // In FITS, a BITPIX of -32 means 32-bit IEEE floating point samples.
    EXPECT_EQ(h.GetInteger(CString("BITPIX")), -32);
    // A single plane must be a plain two-axis image, not a cube with a third axis of length 1.
    EXPECT_EQ(h.GetAxisCount(), c.planes == 1 ? 2 : 3) << c.label;
    EXPECT_EQ(h.GetAxis(0), info["pass"]["canvasWidth"]);
    EXPECT_EQ(h.GetAxis(1), info["pass"]["canvasHeight"]);
    if (c.planes == 3) {
        EXPECT_EQ(h.GetAxis(2), 3);
    }
    EXPECT_EQ(h.GetInteger(CString("NCOMBINE")), kFrames);
    double exposure = 0.0;
    EXPECT_TRUE(h.GetDouble(CString("EXPTIME"), exposure));
    // Compared without a tolerance, so the header has to carry enough digits to read back as the
    // very same double.
    EXPECT_EQ(exposure, info["channels"][0]["exposure"].get<double>()) << "summed exposure, seconds";
    EXPECT_EQ(Text(h, "BUNIT"), "ADU");
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // leaves the text after the program's name open.
    EXPECT_EQ(Text(h, "CREATOR").rfind("Starloom ", 0), 0u) << Text(h, "CREATOR");
    EXPECT_EQ(Text(h, "DATE-OBS"), "2024-03-09T21:00:00") << "the earliest frame's capture";
    const std::vector<std::string> history = History(h);
    EXPECT_TRUE(HasLine(history, "Calibration: none")) << c.label;
    EXPECT_TRUE(HasLine(history, "Rejection: none")) << c.label;
    EXPECT_TRUE(HasLine(history, "Drizzle: off")) << c.label;
    EXPECT_TRUE(HasLine(history, "Gradient removal: off")) << c.label;
    EXPECT_TRUE(HasLine(history, c.processed ? "Planes: processed" : "Planes: linear")) << c.label;

    const std::string tiffBytes = ReadFileBytes(folder.File("sky.tif"));
    const size_t pixels = size_t(h.GetAxis(0)) * size_t(h.GetAxis(1));
    // These two size checks keep the loop below within both buffers. The TIFF has six bytes per
    // pixel even for a monochrome stack, where only sample 0 is compared.
    ASSERT_EQ(fits.samples.size(), pixels * size_t(c.planes));
    ASSERT_EQ(tiffBytes.size(), 204 + pixels * 6);
    size_t mismatches = 0, bright = 0;
    // FITS keeps whole planes one after another while the TIFF interleaves its samples. With 100
    // pixels, plane 2 of pixel 5 is FITS sample 205 but starts at TIFF byte 204 + 30 + 4 = 238.
    for (int plane = 0; plane < c.planes; ++plane)
        for (size_t i = 0; i < pixels; ++i) {
            const float value = fits.samples[size_t(plane) * pixels + i];
            // The final 16-bit image is the stacked (or processed) plane in ADU, truncated.
            const float clamped = value < 0.0f ? 0.0f : (value > 65535.0f ? 65535.0f : value);
            if (uint16_t(clamped) != TiffSample(tiffBytes, i, plane)) ++mismatches;
            // Samples scaled to 0..1 could never pass 1000. The count runs over every plane but is
            // held against half of one plane's pixels.
            if (value > 1000.0f) ++bright;
        }
    EXPECT_EQ(mismatches, 0u) << c.label << ": samples whose ADU value is not the TIFF's";
    EXPECT_GT(bright, pixels / 2) << c.label << ": values are in ADU, not 0..1";
}

// The label becomes the end of each test's name, so labels must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stacks, CliFitsOutputTest,
                         ::testing::Values(SOutputCase{"monochrome", "DSI-Pro", {}, false, 1},
                                           SOutputCase{"colour", "DSI-C", {}, false, 3},
                                           SOutputCase{
                                               "processed", "DSI-Pro", {"--hdr", "--processed"}, true, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// Stacks once to a PNG, then exports the same workspace under several extensions and recognises
// each format by its first bytes rather than by its name.
TEST(CliPictureFiles, TheExtensionChoosesTheFormat) {
    CTempFolder folder("cli-formats");
    const SCliResult sample =
        RunCli({"sample", folder.File("frames"), "--camera", "DSI-Pro", "--frames", "3"});
    ASSERT_EQ(sample.code, 0) << sample.err;
    const std::vector<std::string> frames = Lines(sample.out);
    const std::string ws = folder.File("sky.starloom");
    std::vector<std::string> args = {"stack", "-o", folder.File("sky.png"), "--workspace", ws};
    args.insert(args.end(), frames.begin(), frames.end());
    ASSERT_EQ(RunCli(args).code, 0);
    const json info = json::parse(RunCli({"info", ws, "--json"}).out)["root"]["children"][0];

    const std::string png = ReadFileBytes(folder.File("sky.png"));
    // Covers the 8-byte signature, the 8-byte length and type of the first chunk, and the width
    // and height that follow, so the reads below stay within the file.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores the width big-endian in bytes 16 to 19: 0, 0, 1, 254 gives 256 + 254 = 510.
    // Widening to uint32_t before the shift keeps a high top byte out of the sign bit of an int.
    const uint32_t width = uint32_t(uint8_t(png[16])) << 24 | uint32_t(uint8_t(png[17])) << 16 |
                           uint32_t(uint8_t(png[18])) << 8 | uint8_t(png[19]);
    EXPECT_EQ(width, info["pass"]["canvasWidth"]) << "the preview is the picture at scale 1";

    // The upper-case extensions check that letter case doesn't matter. "II*" marks a little-endian
    // TIFF, the byte order that TiffSample relies on.
    const struct {
        const char* file;
        const char* magic;
    } cases[] = {{"a.FITS", "SIMPLE  ="}, {"b.fit", "SIMPLE  ="}, {"c.fts", "SIMPLE  ="},
                 {"d.tiff", "II*"},       {"e.tif", "II*"},       {"f.PNG", "\x89PNG"}};
    for (const auto& c : cases) {
        const SCliResult exported = RunCli({"export", ws, "--node", "2", "-o", folder.File(c.file)});
        ASSERT_EQ(exported.code, 0) << c.file << ": " << exported.err;
        EXPECT_EQ(ReadFileBytes(folder.File(c.file)).rfind(c.magic, 0), 0u) << c.file;
    }
    // A frame is written as it is, in its own 16-bit units.
    const SCliResult frame = RunCli({"export", ws, "--node", "3", "-o", folder.File("frame.fits")});
    ASSERT_EQ(frame.code, 0) << frame.err;
    const SFitsFile fits = ReadFits(folder.File("frame.fits"));
    // Node 3 is a single frame, so it keeps the camera's frame size and counts as one combined
    // exposure.
    EXPECT_EQ(fits.header.GetAxis(0), 510);
    EXPECT_EQ(fits.header.GetAxis(1), 492);
    EXPECT_EQ(fits.header.GetInteger(CString("NCOMBINE")), 1);
    // Any scaling or resampling on the way out would leave fractions in some samples.
    for (float v : fits.samples)
        ASSERT_EQ(v, std::trunc(v)) << "a frame's samples are whole ADU";
}

} // namespace
