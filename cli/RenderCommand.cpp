// The render subcommand: a node's view at a display scale, written as a PNG file.
#include <cmath>
#include <memory>

#include "app/OutputGuard.h"
#include "base/Exception.h"
#include "base/FrameFiles.h"
#include "base/Path.h"
#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "export/PngWriter.h"
#include "image/DisplayBitmap.h"

namespace {

constexpr double kMaxZoom = 8.0;

// Asks the node for a bitmap at the same scale in both directions. A null or empty bitmap throws
// before WritePng is reached, with the node's own message appended when it has one.
void RenderNode(IImageNode& node, float zoom, const CString& output) {
    std::unique_ptr<CDisplayBitmap> bitmap;
    node.RenderView(zoom, zoom, bitmap);
    if (!bitmap || bitmap->IsEmpty()) {
        const CString message = node.GetMessageText();
        ThrowMessage(CString(CCliSession::Describe(&node)) + " has nothing to show" +
                     (message.IsEmpty() ? CString(".") : ": " + message));
    }
    WritePng(*bitmap, output);
}

} // namespace

void RunRenderCommand(const SRenderArgs& args, SCliOutput& io) {
    // NaN makes both comparisons false, so only the isfinite test refuses it. A zoom of exactly 8
    // passes, 0 does not.
    if (!std::isfinite(args.zoom) || args.zoom <= 0.0 || args.zoom > kMaxZoom)
        ThrowMessage("The zoom must be a number above 0 and at most 8.");
    const float zoom = float(args.zoom);
    const CString output = MakeAbsolutePath(CString(args.output));
    if (IsFrameFileName(CString(args.input))) {
        if (args.node != 0) ThrowMessage("--node names a node of a workspace, not of a FITS file.");
        const CString input = MakeAbsolutePath(CString(args.input));
        TArray<CString> inputs;
        inputs.Add(input);
        // The input goes along as a list of one, so that the output path is checked against the
        // frame being read.
        CheckOutputPath(output, nullptr, inputs);
        std::unique_ptr<IImageNode> frame(CreateImageNode(0, input));
        RenderNode(*frame, zoom, output);
    } else {
        if (args.node == 0) ThrowMessage("Name the node to render with --node.");
        CCliSession session(io);
        session.Open(args.input);
        IImageNode* node = session.Node(args.node);
        // Checked ahead of Update, so that a refused output path ends the command before anything
        // is computed.
        CheckOutputPath(output, &session.Doc());
        const bool updated = session.Update();
        RenderNode(*node, zoom, output);
        // Saving comes after the PNG is written: when the render throws, this save is not reached.
        if (updated) session.Save();
    }
    io.out << output.Std() << '\n';
}
