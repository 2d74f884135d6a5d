/*
 * Chooses a writer by the extension of the target path and hands the node to it. SaveImageFile
 * makes the choice, and RegisterImageExport connects it to the nodes' own save call through
 * SaveWithDefaults.
 */
#include "app/ImageExport.h"

#include <memory>

#include "base/Exception.h"
#include "base/Path.h"
#include "export/PngWriter.h"
#include "export/TiffExport.h"
#include "image/DisplayBitmap.h"
#include "stacking/StackFitsExport.h"
#include "workspace/ChannelComposition.h"
#include "workspace/ImageNode.h"

namespace {

// The handler is a plain function pointer and cannot carry a default argument, so this wrapper
// supplies the default options.
void SaveWithDefaults(IImageNode& node, const CString& path) {
    SaveImageFile(node, path);
}

void SavePngPreview(IImageNode& node, const CString& path) {
    std::unique_ptr<CDisplayBitmap> bitmap;
    node.RenderView(1.0f, 1.0f, bitmap);
    if (!bitmap || bitmap->IsEmpty()) ThrowMessage("There is no image to save.");
    WritePng(*bitmap, path);
}

} // namespace

ImageFileFormat ImageFileFormatOf(const CString& path) {
    // The file name is split off first, so that a dot in a folder name is not taken for the start
    // of an extension.
    const CString extension = GetExtension(GetFilenamePart(path));
    for (const char* fits : {"fits", "fit", "fts"})
        if (extension.EqualsNoCase(fits)) return imageFileFits;
    if (extension.EqualsNoCase("png")) return imageFilePng;
    return imageFileTiff;
}

void SaveImageFile(IImageNode& node, const CString& path, const SImageSaveOptions& options) {
    if (node.GetChannelCount() <= 0) return;
    switch (ImageFileFormatOf(path)) {
    case imageFileFits:
        // The processed option matters for FITS alone; the other two formats ignore it.
        SaveImageAsFits(node, path, options.processed);
        break;
    case imageFilePng:
        SavePngPreview(node, path);
        break;
    case imageFileTiff:
        SaveImageAsTiff(node, path);
        break;
    }
}

void RegisterImageExport() {
    SCompositionHandlers handlers;
    handlers.saveImageAs = &SaveWithDefaults;
    SetCompositionHandlers(handlers);
}
