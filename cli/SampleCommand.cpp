// The sample subcommand: synthetic FITS frames of a camera and their truth.json.
#include <charconv>

#include "app/SampleFrames.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "cli/CliCommands.h"
#include "fits/CameraTable.h"

namespace {

// "WxH" with positive whole numbers.
bool ParseSize(const std::string& text, int& width, int& height) {
    // Splits at the first x, and both numbers must use up their whole part: "640x480" gives 640
    // and 480, while "640x480x3" fails because the second number stops at the next x. A number too
    // large for an int fails too. After a failure width or height may already be set, so the
    // values count only when the result is true.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto w = std::from_chars(begin, begin + x, width);
    auto h = std::from_chars(begin + x + 1, end, height);
    return w.ec == std::errc() && w.ptr == begin + x && h.ec == std::errc() && h.ptr == end;
}

// The short names of the camera table, each once ("DSI-Pro" has two rows).
std::string CameraNames() {
    std::string names;
    // ForEach only reads here; the table offers no const walk.
    const_cast<TMap<SCameraInfo>&>(GetCameraTable()).ForEach([&](const CString& name, SCameraInfo&) {
        if (names.find(name.Std()) == std::string::npos) names += (names.empty() ? "" : ", ") + name.Std();
    });
    return names;
}

} // namespace

// Every option tested here is tested before WriteSampleFrames is called, so a refusal by these
// tests writes no frame.
void RunSampleCommand(const SSampleArgs& args, SCliOutput& io) {
    SSampleFrameOptions options;
    if (CString(args.camera).EqualsNoCase("none")) {
        // An empty camera name goes with the explicit width and height; a named camera leaves both
        // at their defaults.
        options.camera.Empty();
        if (args.size.empty()) ThrowMessage("--camera none needs the frame size as --size WxH.");
        if (!ParseSize(args.size, options.width, options.height))
            ThrowMessage(CString("\"" + args.size + "\" is not a frame size of the form WxH."));
    } else {
        if (!args.size.empty())
            ThrowMessage("--size applies only to --camera none; cameras have their own size.");
        if (!FindCameraByShortName(CString(args.camera)))
            ThrowMessage(CString("There is no camera named \"" + args.camera + "\"; the cameras are " +
                                 CameraNames() + ", or none."));
        options.camera = CString(args.camera);
    }
    // Tested before the cast to 32 bits, which would wrap silently: 4294967296 would become seed
    // 0.
    if (args.seed < 0 || args.seed > int64_t(UINT32_MAX))
        ThrowMessage("--seed must be a whole number from 0 to 4294967295.");
    options.frames = args.frames;
    options.seed = uint32_t(args.seed);
    const TArray<SSampleFrame> frames = WriteSampleFrames(MakeAbsolutePath(CString(args.folder)), options);
    // The paths are printed once WriteSampleFrames has returned, one to a line; if it throws, none
    // is printed.
    for (const SSampleFrame& frame : frames)
        io.out << frame.path.Std() << '\n';
}
