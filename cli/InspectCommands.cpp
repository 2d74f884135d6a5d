// The subcommands that only read: info, header, stars.
#include <memory>

#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/FrameFiles.h"
#include "base/Path.h"
#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "cli/NodeInfo.h"
#include "fits/CameraTable.h"
#include "fits/FitsFile.h"
#include "fits/FitsHeader.h"
#include "fits/RawReader.h"
#include "stacking/FrameImage.h"
#include "stacking/StarDetection.h"
#include "workspace/ImageNode.h"

namespace {

// The file version at offset 4 of a workspace file that opened.
uint32_t ReadFileVersion(const CString& path) {
    // The four bytes are stored lowest first: 37 00 00 00 in hex gives 55. A file shorter than
    // eight bytes yields 0.
    CFileBlock block(path);
    uint8_t header[8] = {};
    if (block.Read(header, 8) < 8) return 0;
    return uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 |
           uint32_t(header[7]) << 24;
}

// The header of the file's image (an extension's merged over the primary one).
void ReadFitsHeader(const CString& path, CFitsHeader& header) {
    header = CFitsFile(path).GetHeader();
    // A primary header starts with SIMPLE and an extension's with XTENSION; a header with neither
    // is refused.
    if (!header.HasKeyword("SIMPLE") && !header.HasKeyword("XTENSION"))
        ThrowMessage(GetFilenamePart(path) + " is not a FITS file.");
}

} // namespace

void RunInfoCommand(const SFileArgs& args, SCliOutput& io) {
    CCliSession session(io);
    session.OpenToRead(args.path);
    // Read only after the load succeeded, so bytes 4 to 7 come from a file already accepted as a
    // workspace.
    const uint32_t version = ReadFileVersion(session.Doc().GetPath());
    if (args.json)
        io.out << JsonText(WorkspaceToJson(session.Doc(), version)) << '\n';
    else
        io.out << WorkspaceToText(session.Doc(), version);
}

void RunHeaderCommand(const SFileArgs& args, SCliOutput& io) {
    const CString path = MakeAbsolutePath(CString(args.path));
    CFitsHeader header;
    // A camera raw file lists its metadata as keywords; its camera is the one the file names.
    const bool raw = IsRawFrameFileName(path);
    if (raw)
        header = MakeRawHeader(ReadRawInfo(path));
    else
        ReadFitsHeader(path, header);
    // The camera table is consulted for FITS headers only. For a raw file the JSON therefore has a
    // null "camera" and carries the name in "cameraName", a key FITS files do not get.
    const SCameraInfo* camera = raw ? nullptr : FindCamera(header);
    CString rawCamera;
    if (raw) header.GetString("CAMERA", rawCamera);
    if (args.json) {
        OrderedJson json;
        json["path"] = path.Std();
        json["camera"] = camera ? OrderedJson(camera->shortName.Std()) : OrderedJson(nullptr);
        if (raw) json["cameraName"] = rawCamera.Std();
        // An array, not an object keyed by name, because keywords such as COMMENT and HISTORY may
        // repeat and their order matters.
        OrderedJson keywords = OrderedJson::array();
        for (int i = 0; i < header.GetCount(); ++i) {
            const SFitsKeyword& entry = header.GetEntry(i);
            keywords.push_back({{"keyword", entry.keyword.Std()},
                                {"value", entry.value.Std()},
                                {"comment", entry.comment.Std()}});
        }
        json["keywords"] = keywords;
        io.out << JsonText(json) << '\n';
        return;
    }
    for (int i = 0; i < header.GetCount(); ++i) {
        const SFitsKeyword& entry = header.GetEntry(i);
        std::string line = entry.keyword.Std();
        // Pads short names so the equals signs line up: GAIN gets four spaces. The max keeps
        // resize from cutting a name longer than eight characters.
        line.resize(std::max<size_t>(line.size(), 8), ' ');
        line += " = " + entry.value.Std();
        if (!entry.comment.IsEmpty()) line += " / " + entry.comment.Std();
        io.out << line << '\n';
    }
    // A known camera's display name comes first, then the name from a raw file; "unknown" is left
    // for FITS headers that match no camera.
    io.out << "Camera: " << (camera ? camera->displayName.Std() : raw ? rawCamera.Std() : std::string("unknown"))
           << '\n';
}

void RunStarsCommand(const SFileArgs& args, SCliOutput& io) {
    const CString path = MakeAbsolutePath(CString(args.path));
    // A free-standing node with id 0, belonging to no workspace. It is declared before the frame
    // that uses it, so it outlives it.
    std::unique_ptr<IImageNode> node(CreateImageNode(0, path));
    CStarList stars;
    int width = 0, height = 0;
    {
        // The scope ends the frame's life before any printing. The plane is only a reference into
        // the frame, so its size and the stars are copied to the outer variables first.
        CFrameImage frame(node.get());
        const CImagePlane16& plane = frame.GetPlane();
        // Tested before the histogram and the star search, which need pixels to work on.
        if (plane.IsEmpty()) ThrowMessage(GetFilenamePart(path) + " has no image.");
        width = plane.width;
        height = plane.height;
        FindStars(plane, frame.GetHistogram(), stars);
    }
    if (args.json) {
        OrderedJson json;
        json["path"] = path.Std();
        json["width"] = width;
        json["height"] = height;
        OrderedJson list = OrderedJson::array();
        for (const SStar& star : stars)
            list.push_back({{"x", star.x}, {"y", star.y}, {"weight", star.weight}});
        json["stars"] = list;
        io.out << JsonText(json) << '\n';
        return;
    }
    for (const SStar& star : stars)
        io.out << star.x << ' ' << star.y << '\n';
    // The count goes to the error stream, so the output holds nothing but one "x y" pair per line
    // and can be piped on. An image without stars gives empty output and a count of 0.
    io.err << stars.GetSize() << " stars in " << GetFilenamePart(path).Std() << '\n';
}
