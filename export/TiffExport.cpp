/*
 * Saves a node's picture as TIFF and registers that as the composition handler for saving. The
 * channel selection decides between grey, RGB and LRGB, and with it which planes are checked and
 * which writer runs.
 */
#include "export/TiffExport.h"

#include "base/Exception.h"
#include "base/ReplaceFile.h"
#include "export/TiffWriter.h"
#include "workspace/ChannelComposition.h"
#include "workspace/ImageNode.h"

namespace {

void RequirePixels(const CImagePlane16& plane) {
    if (plane.IsEmpty()) ThrowMessage("There is no image to save.");
}

} // namespace

void SaveImageAsTiff(IImageNode& node, const CString& path) {
    const SChannelSelection selection = SelectChannels(node);
    // Nothing to compose ends quietly: no file and no exception.
    if (selection.kind == compositionNone) return;
    CChannelPlanes planes(node, selection);
    // All planes needed are checked before the stream is opened, so an empty one throws before any
    // output begins. Luminance is asked for only with LRGB.
    if (selection.kind == compositionGrey) {
        RequirePixels(planes.Grey());
    } else {
        RequirePixels(planes.Red());
        RequirePixels(planes.Green());
        RequirePixels(planes.Blue());
        if (selection.kind == compositionLRGB) RequirePixels(planes.Luminance());
    }

    CReplaceFileStream stream(path);
    switch (selection.kind) {
    case compositionNone:
        break;
    case compositionGrey:
        WriteGreyTiff(planes.Grey(), stream);
        break;
    case compositionRGB:
        WriteRgbTiff(planes.Red(), planes.Green(), planes.Blue(), stream);
        break;
    case compositionLRGB:
        WriteLrgbTiff(planes.Luminance(), planes.Red(), planes.Green(), planes.Blue(), stream);
        break;
    }
    stream.Commit();
}

void RegisterTiffExport() {
    SCompositionHandlers handlers;
    handlers.saveImageAs = &SaveImageAsTiff;
    SetCompositionHandlers(handlers);
}
