#pragma once
// Saving a node's picture in the format its file name asks for: ".tif" and ".tiff" (and any
// other name) the 16-bit RGB TIFF of the final images; ".fits", ".fit" and ".fts" the linear
// stack as 32-bit float FITS (stacking/StackFitsExport.h); ".png" an 8-bit preview of the
// picture as the desktop shows it at scale 1. Extensions compare without case.
//
// RegisterImageExport installs SaveImageFile behind IImageNode::SaveImageAs (default options),
// so every place that saves a picture follows the extension.
//
// Threading: the caller's thread; the node's planes are borrowed while the file is written.
#include "base/CString.h"

class IImageNode;

enum ImageFileFormat {
    imageFileTiff = 0,
    imageFileFits,
    imageFilePng,
};

struct SImageSaveOptions {
    bool processed = false; // FITS: the processed planes rather than the linear stack
};

ImageFileFormat ImageFileFormatOf(const CString& path);

// Writes the file through a temporary file renamed into place; a node without channels writes
// nothing. Failures are CExceptions naming the file or the missing image.
void SaveImageFile(IImageNode& node, const CString& path,
                   const SImageSaveOptions& options = SImageSaveOptions());

void RegisterImageExport();
