#include "app/SampleFrames.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/Exception.h"
#include "base/FileStream.h"
#include "base/Format.h"
#include "base/Path.h"
#include "fits/CameraTable.h"
#include "fits/FitsWriter.h"
#include "image/SyntheticStars.h"

const char* const kSampleTruthFile = "truth.json";

namespace {

constexpr double kPi = std::numbers::pi;

// A star of the generated sky, in the first frame's centre-relative, scale-corrected units.
struct SSkyStar {
    double x;
    double y;
    double peak; // amplitude above the sky at the nominal seeing
    double red;  // colour response of the three filters
    double green;
    double blue;
};

struct SFrameGeometry {
    int width;
    int height;
    double scaleX;
    double scaleY;
    bool oneShotColour;
    bool bottomUp;
};

// Stars per 1000 frame pixels, counted over the whole sky area.
constexpr double kStarDensity = 2.0;
// Peak amplitudes of the brightest stars and the magnitude range below them.
constexpr double kBrightestPeak = 52000.0;
constexpr double kMagnitudeRange = 7.0;
// The number of stars grows by this factor per magnitude (faint stars are the many).
constexpr double kMagnitudeSlope = 0.2;
constexpr double kSkyLevel = 1000.0;
constexpr double kReadNoise = 8.0;
constexpr double kGain = 2.0; // electrons per count: shot noise of a level L is sqrt(L / gain)
constexpr int kExposureSeconds = 30;

// A magnitude whose density grows as 10^(slope m) over [0, range].
double DrawMagnitude(CSeededRandom& random) {
    const double top = std::pow(10.0, kMagnitudeSlope * kMagnitudeRange) - 1.0;
    return std::log10(1.0 + random.Uniform() * top) / kMagnitudeSlope;
}

std::vector<SSkyStar> MakeSky(const SFrameGeometry& g, uint32_t seed) {
    // The seed is mixed once before it starts the source: the source steps by the same constant,
    // so seeds taken as its state directly would all draw one sequence, each a few stars later.
    CSeededRandom random(CSeededRandom(seed).Next());
    // The sky reaches past the first frame on every side, so that shifted and turned frames are
    // just as full of stars.
    const double skyWidth = g.width * g.scaleX * 1.5, skyHeight = g.height * g.scaleY * 1.5;
    const int count = int(std::lround(kStarDensity * 2.25 * double(g.width) * g.height / 1000.0));
    std::vector<SSkyStar> sky;
    sky.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        SSkyStar star;
        star.x = random.Uniform(-skyWidth / 2, skyWidth / 2);
        star.y = random.Uniform(-skyHeight / 2, skyHeight / 2);
        star.peak = kBrightestPeak * std::pow(10.0, -0.4 * DrawMagnitude(random));
        // From blue-white to orange stars.
        const double warmth = random.Uniform();
        star.red = 0.7 + 0.6 * warmth;
        star.green = 1.0;
        star.blue = 1.3 - 0.6 * warmth;
        sky.push_back(star);
    }
    return sky;
}

// The colour of the raw mosaic at a pixel: even rows green, blue, ...; odd rows red, green, ...
enum MosaicColour { mosaicRed, mosaicGreen, mosaicBlue };
MosaicColour MosaicAt(int x, int y) {
    if (y % 2 == 0) return x % 2 == 0 ? mosaicGreen : mosaicBlue;
    return x % 2 == 0 ? mosaicRed : mosaicGreen;
}

double Response(const SSkyStar& star, MosaicColour colour) {
    return colour == mosaicRed ? star.red : colour == mosaicGreen ? star.green : star.blue;
}

struct SFramePose {
    double offsetX;
    double offsetY;
    double rotation;
};

// The 16-bit pixels of one frame, rows in file order.
std::vector<uint16_t> RenderFrame(const SFrameGeometry& g, const std::vector<SSkyStar>& sky,
                                  const SFramePose& pose, const std::vector<int64_t>& hotPixels,
                                  const std::vector<uint16_t>& hotValues, uint64_t frameSeed) {
    const int w = g.width, h = g.height;
    CSeededRandom frameRandom(frameSeed);
    // Seeing changes a little from frame to frame.
    const double fwhm = 3.5 * frameRandom.Uniform(0.9, 1.1);
    const double sigma = GaussianSigma(fwhm);
    const double gradientAngle = frameRandom.Uniform(0.0, 2.0 * kPi);
    const double gradient = frameRandom.Uniform(0.08, 0.16) * kSkyLevel / std::max(w, h);

    // Sky point s shows at frame point p = R(-rotation) (s - offset), pixel (p + centre) / scale.
    const double c = std::cos(pose.rotation), sn = std::sin(pose.rotation);
    const double centreX = w * g.scaleX / 2.0, centreY = h * g.scaleY / 2.0;
    const int planes = g.oneShotColour ? 3 : 1;
    std::vector<double> light(size_t(w) * size_t(h) * size_t(planes), 0.0);
    for (const SSkyStar& star : sky) {
        const double dx = star.x - pose.offsetX, dy = star.y - pose.offsetY;
        const double px = (c * dx + sn * dy + centreX) / g.scaleX;
        const double py = (-sn * dx + c * dy + centreY) / g.scaleY;
        if (px < -20 || py < -20 || px > w + 20 || py > h + 20) continue;
        if (!g.oneShotColour) {
            AddGaussianStar(light.data(), w, h, px, py, star.peak, sigma, g.scaleX, g.scaleY);
            continue;
        }
        for (int colour = 0; colour < 3; ++colour)
            AddGaussianStar(light.data() + size_t(colour) * w * h, w, h, px, py,
                            star.peak * Response(star, MosaicColour(colour)), sigma, g.scaleX, g.scaleY);
    }

    std::vector<uint16_t> pixels(size_t(w) * size_t(h));
    static const double kSkyColour[3] = {0.85, 1.0, 1.1};
#pragma omp parallel for schedule(static)
    for (int y = 0; y < h; ++y) {
        // Each row draws its noise from its own source, so the thread count changes nothing.
        CSeededRandom noise(frameSeed * 0x100000001B3ull + uint64_t(y) + 1);
        const double ry = y * g.scaleY - centreY;
        const int fileRow = g.bottomUp ? h - 1 - y : y;
        for (int x = 0; x < w; ++x) {
            const double rx = x * g.scaleX - centreX;
            const double background =
                kSkyLevel + gradient * (std::cos(gradientAngle) * rx + std::sin(gradientAngle) * ry);
            double value;
            if (g.oneShotColour) {
                const MosaicColour colour = MosaicAt(x, y);
                value = background * kSkyColour[colour] + light[size_t(colour) * w * h + size_t(y) * w + x];
            } else {
                value = background + light[size_t(y) * w + x];
            }
            value += std::sqrt(kReadNoise * kReadNoise + std::max(0.0, value) / kGain) * noise.Gaussian();
            pixels[size_t(fileRow) * w + x] = uint16_t(std::clamp(std::floor(value + 0.5), 0.0, 65535.0));
        }
    }
    for (size_t i = 0; i < hotPixels.size(); ++i) {
        const int64_t x = hotPixels[i] % w, y = hotPixels[i] / w;
        const int64_t fileRow = g.bottomUp ? h - 1 - y : y;
        pixels[size_t(fileRow * w + x)] = hotValues[i];
    }
    return pixels;
}

CString DateObs(int frameIndex) {
    // Frames follow each other every exposure plus two seconds of download, from 21:00 UTC.
    const int seconds = 21 * 3600 + frameIndex * (kExposureSeconds + 2);
    const int day = 9 + seconds / 86400, rest = seconds % 86400;
    return FormatString("2024-03-%2dT%2d:%2d:%2d", day, rest / 3600, rest / 60 % 60, rest % 60);
}

CString JsonNumber(double value) {
    return FormatFixed(value, 6);
}

void WriteTruth(const CString& folder, const SSampleFrameOptions& options, const SCameraInfo* camera,
                const SFrameGeometry& g, const TArray<SSampleFrame>& frames) {
    CString text = "{\n";
    text += CString("  \"camera\": ") + (camera ? "\"" + camera->shortName + "\"" : CString("null")) + ",\n";
    text += FormatString("  \"width\": %d,\n  \"height\": %d,\n", g.width, g.height);
    text += "  \"scaleX\": " + JsonNumber(g.scaleX) + ",\n  \"scaleY\": " + JsonNumber(g.scaleY) + ",\n";
    text += CString("  \"oneShotColor\": ") + (g.oneShotColour ? "true" : "false") + ",\n";
    text += FormatString("  \"seed\": %d,\n", int64_t(options.seed));
    text += "  \"frames\": [\n";
    for (int i = 0; i < frames.GetSize(); ++i) {
        const SSampleFrame& f = frames[i];
        text += "    {\"file\": \"" + GetFilenamePart(f.path) + "\", \"offsetX\": " + JsonNumber(f.offsetX) +
                ", \"offsetY\": " + JsonNumber(f.offsetY) + ", \"rotation\": " + JsonNumber(f.rotation) + "}";
        text += i + 1 < frames.GetSize() ? ",\n" : "\n";
    }
    text += "  ]\n}\n";
    CFileStream file(AppendPath(folder, kSampleTruthFile), CFileStream::flagWrite);
    file.Write(text.c_str(), text.GetLength());
    file.Flush();
}

} // namespace

TArray<SSampleFrame> WriteSampleFrames(const CString& folder, const SSampleFrameOptions& options) {
    if (options.frames < 1 || options.frames > kMaxSampleFrames)
        ThrowMessage(FormatString("The number of sample frames must be between 1 and %d.", kMaxSampleFrames));
    const SCameraInfo* camera = nullptr;
    SFrameGeometry g{options.width, options.height, 1.0, 1.0, false, false};
    if (!options.camera.IsEmpty()) {
        camera = FindCameraByShortName(options.camera);
        if (!camera) ThrowMessage(FormatString("There is no camera named \"%s\".", options.camera));
        g.width = camera->width;
        g.height = camera->height;
        g.scaleX = camera->scaleX;
        g.scaleY = camera->scaleY;
        g.oneShotColour = (camera->flags & cameraOneShotColour) != 0;
        g.bottomUp = (camera->flags & cameraBottomUp) != 0;
    } else if (g.width < kMinSampleSide || g.height < kMinSampleSide || g.width > kMaxSampleSide ||
               g.height > kMaxSampleSide) {
        ThrowMessage(FormatString("The sample frame size must be between %d and %d pixels on each side.",
                                  kMinSampleSide, kMaxSampleSide));
    }
    if (!IsDirectory(folder) && !CreateFolderTree(folder)) throw CException(errorInvalidPath, folder);

    const std::vector<SSkyStar> sky = MakeSky(g, options.seed);
    CSeededRandom random(uint64_t(options.seed) * 0xD1B54A32D192ED03ull + 7);
    // Hot pixels sit at the same places of the sensor in every frame.
    const int64_t pixelCount = int64_t(g.width) * g.height;
    const int hotCount = int(std::max<int64_t>(3, pixelCount / 100000));
    std::vector<int64_t> hotPixels;
    std::vector<uint16_t> hotValues;
    for (int i = 0; i < hotCount; ++i) {
        hotPixels.push_back(int64_t(random.Next() % uint64_t(pixelCount)));
        hotValues.push_back(uint16_t(random.Uniform(8000.0, 65535.0)));
    }

    TArray<SSampleFrame> frames;
    const double maxShift = 0.06 * std::min(g.width * g.scaleX, g.height * g.scaleY);
    const double maxTurn = 1.5 * kPi / 180.0;
    for (int i = 0; i < options.frames; ++i) {
        SFramePose pose{0.0, 0.0, 0.0};
        if (i > 0) {
            pose.offsetX = random.Uniform(-maxShift, maxShift);
            pose.offsetY = random.Uniform(-maxShift, maxShift);
            pose.rotation = random.Uniform(-maxTurn, maxTurn);
        }
        const uint64_t frameSeed = random.Next();
        const std::vector<uint16_t> pixels = RenderFrame(g, sky, pose, hotPixels, hotValues, frameSeed);

        SSampleFrame frame;
        frame.path = AppendPath(folder, FormatString("frame_%3d.fts", i + 1));
        frame.offsetX = float(pose.offsetX);
        frame.offsetY = float(pose.offsetY);
        frame.rotation = float(pose.rotation);

        CFitsWriter writer(16, g.width, g.height);
        if (camera) writer.AddString("INSTRUME", camera->instrument.Std(), "camera");
        writer.AddReal("EXPTIME", kExposureSeconds, "exposure in seconds");
        writer.AddString("DATE-OBS", DateObs(i).Std(), "start of the exposure, UTC");
        writer.AddReal("CCD-TEMP", -10.0 + 0.05 * i, "sensor temperature in degrees C");
        writer.AddString("OBJECT", "Starloom sample field");
        writer.SetWordSamples(pixels.data(), int64_t(pixels.size()));
        writer.WriteFile(frame.path);
        frames.Add(frame);
    }
    WriteTruth(folder, options, camera, g, frames);
    return frames;
}
