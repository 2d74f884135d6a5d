#pragma once
// The list of frame files behind what the user named: a file stays as it is; a folder stands for
// every frame file directly inside it (IsFrameFileName), sorted as Add Images sorts its files
// (ascending by file name, ignoring case). Shared by the command line and the desktop.
#include "base/Array.h"
#include "base/CString.h"

// Sorts paths in place the way Add Images adds them: by file name, ignoring case; equal names
// keep their order.
void SortAsAddImages(TArray<CString>& paths);

// Expands every folder of `paths` in place of it; other paths are kept as given, in order. A
// folder that cannot be read, or holds no frame file, throws a CException naming it.
TArray<CString> ExpandFramePaths(const TArray<CString>& paths);
