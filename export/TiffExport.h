#pragma once
// TIFF export of a node's picture: the pixel work behind IImageNode::SaveImageAs.
//
// The workspace module, below this one, cannot call the TIFF writers itself, so the base
// SaveImageAs calls the save handler of workspace/ChannelComposition.h, and RegisterTiffExport
// installs SaveImageAsTiff there. Every program that saves images (the desktop program, the
// command line, tests) calls RegisterTiffExport once at start-up, before any node is saved.
//
// Threading: SaveImageAsTiff runs on the caller's thread and borrows the node's planes through
// its channel operations while it writes.
#include "base/CString.h"

class IImageNode;

// Writes the node's composed picture to `path` (grey, RGB or LRGB by its channel kinds, see
// SelectChannels). The bytes go to a temporary file that replaces `path` only once complete, so
// a failed export leaves no partial file and an earlier file of that name intact. A node without
// channels writes nothing. A channel that has no pixels (an image not computed or not readable)
// throws "There is no image to save." and writes no file.
void SaveImageAsTiff(IImageNode& node, const CString& path);

void RegisterTiffExport();
