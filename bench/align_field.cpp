// Frames for the alignment benchmark (bench/align): a dense field of generated stars seen by ten
// frames shifted and turned by known amounts, and the check of the placements a stack found for
// them against those amounts.
//
//   align_field write FOLDER [FRAMES [WIDTH HEIGHT [STARS]]]
//       writes frame_001.fts ... into FOLDER; the first frame is the unmoved reference
//   align_field check FOLDER INFO.json
//       reads the `starloom-cli info --json` output of a workspace whose stack holds the frames
//       (aligned with the first frame as the reference) and prints, per frame, its stars and
//       how far its placement lies from the truth; exits 1 when a frame is further than 0.5 px
//       or 0.2 degree from it, or not aligned
//
// The stars are of similar brightness, so that a detector of the brightest stars and one of
// every star above the noise find about the same ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "fits/FitsWriter.h"
#include "tests/fixtures/StarField.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kMaxOffsetError = 0.5;   // pixels
constexpr double kMaxRotationError = 0.2; // degrees

struct SFieldSize {
    int frames = 10;
    int width = 2000;
    int height = 1500;
    int stars = 1850; // in the sky area, which reaches past the reference frame on every side
};

// The placement of frame k on the sky: shifts of up to 60 pixels and turns of up to 3 degrees,
// the first frame unmoved.
SStarFieldOptions FrameOptions(const SFieldSize& size, int k) {
    SStarFieldOptions o;
    o.width = size.width;
    o.height = size.height;
    o.skyWidth = float(size.width) * 1.15f;
    o.skyHeight = float(size.height) * 1.15f;
    o.starCount = size.stars;
    o.seed = 19;
    o.noiseSeed = uint32_t(500 + k);
    o.minFwhm = 3.2f;
    o.maxFwhm = 3.6f;
    o.minPeak = 44000.0f;
    o.maxPeak = 46000.0f;
    o.noiseSigma = 20.0f;
    o.gradientX = 0.05f;
    o.gradientY = -0.03f;
    o.hotPixelCount = 12;
    o.hotPixelValue = 20000;
    if (k > 0) {
        o.shiftX = float(std::lround(600.0 * std::sin(1.3 * k))) / 10.0f;
        o.shiftY = float(std::lround(450.0 * std::cos(0.7 * k + 0.4))) / 10.0f;
        o.rotation = float(3.0 * kDegree * std::sin(0.9 * k + 0.2));
    }
    return o;
}

std::string FrameName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03d.fts", k + 1);
    return name;
}

int Write(const std::string& folder, const SFieldSize& size) {
    if (!IsDirectory(CString(folder)) && !CreateFolderTree(CString(folder)))
        throw CException(errorInvalidPath, CString(folder));
    for (int k = 0; k < size.frames; ++k) {
        const SStarField field = GenerateStarField(FrameOptions(size, k));
        CFitsWriter writer(16, size.width, size.height);
        writer.AddReal("EXPTIME", 60.0, "exposure in seconds");
        writer.AddString("OBJECT", "Starloom dense alignment field");
        writer.SetWordSamples(field.plane.pixels, field.plane.GetPixelCount());
        writer.WriteFile(AppendPath(CString(folder), CString(FrameName(k))));
        std::printf("%s: %zu stars on the frame, shift (%.1f, %.1f), rotation %.3f degrees\n",
                    FrameName(k).c_str(), field.visible.size(), double(FrameOptions(size, k).shiftX),
                    double(FrameOptions(size, k).shiftY), FrameOptions(size, k).rotation / kDegree);
    }
    return 0;
}

// The first stack of the workspace description.
const nlohmann::json* FindStack(const nlohmann::json& node) {
    if (node.value("type", "") == "stack") return &node;
    if (node.contains("children"))
        for (const nlohmann::json& child : node["children"])
            if (const nlohmann::json* stack = FindStack(child)) return stack;
    return nullptr;
}

int Check(const SFieldSize& size, const std::string& infoPath) {
    std::ifstream in(infoPath);
    if (!in) throw CException(errorOpenFile, CString(infoPath));
    const nlohmann::json info = nlohmann::json::parse(in);
    const nlohmann::json* stack = FindStack(info.at("root"));
    if (!stack) ThrowMessage(CString("No stack in " + infoPath));
    std::map<int64_t, std::string> names;
    for (const nlohmann::json& child : stack->at("children"))
        names[child.at("id").get<int64_t>()] = child.at("name").get<std::string>();

    std::printf("%-16s %7s %8s %11s %11s\n", "frame", "stars", "aligned", "error px", "error deg");
    double worstOffset = 0.0, worstRotation = 0.0;
    int failed = 0, starSum = 0, frames = 0;
    for (const nlohmann::json& frame : stack->at("frames")) {
        const std::string name = names[frame.at("id").get<int64_t>()];
        int k = -1;
        for (int i = 0; i < size.frames; ++i)
            if (FrameName(i) == name) k = i;
        if (k < 0) continue;
        const SStarFieldOptions o = FrameOptions(size, k);
        const int stars = frame.at("stars").get<int>();
        starSum += stars;
        ++frames;
        if (!frame.at("aligned").get<bool>()) {
            std::printf("%-16s %7d %8s\n", name.c_str(), stars, "no");
            ++failed;
            continue;
        }
        // The first frame is the reference and unmoved, so the truth is the frame's own placement.
        const double offset = std::hypot(frame.at("offsetX").get<double>() - o.shiftX,
                                         frame.at("offsetY").get<double>() - o.shiftY);
        const double degrees = std::fabs(DegreesApart(frame.at("rotation").get<double>(), o.rotation));
        worstOffset = std::max(worstOffset, offset);
        worstRotation = std::max(worstRotation, degrees);
        if (offset > kMaxOffsetError || degrees > kMaxRotationError) ++failed;
        std::printf("%-16s %7d %8s %11.4f %11.5f\n", name.c_str(), stars, "yes", offset, degrees);
    }
    const bool met = failed == 0 && frames == size.frames;
    std::printf("placements: %d frames, %.0f stars each on average, largest error %.4f px and %.5f degrees "
                "(goal: within %.1f px and %.1f degree): %s\n",
                frames, frames ? double(starSum) / frames : 0.0, worstOffset, worstRotation, kMaxOffsetError,
                kMaxRotationError, met ? "met" : "NOT met");
    return met ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: align_field write FOLDER [FRAMES [WIDTH HEIGHT [STARS]]]\n"
                         "       align_field check FOLDER INFO.json [FRAMES [WIDTH HEIGHT [STARS]]]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    const int first = command == "check" ? 4 : 3;
    if (command == "check" && argc < 4) return Usage();
    SFieldSize size;
    int* fields[] = {&size.frames, &size.width, &size.height, &size.stars};
    for (int i = first; i < argc && i - first < 4; ++i) {
        *fields[i - first] = std::atoi(argv[i]);
        if (*fields[i - first] < 1) return Usage();
    }
    try {
        if (command == "write") return Write(argv[2], size);
        if (command == "check") return Check(size, argv[3]);
    } catch (const CException& e) {
        std::fprintf(stderr, "align_field: %s\n", e.GetFullMessage().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "align_field: %s\n", e.what());
        return 1;
    }
    return Usage();
}
