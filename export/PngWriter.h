#pragma once
// PNG output of a display bitmap: 8-bit RGB, no interlace, the image data in stored (not
// compressed) deflate blocks, which every PNG reader accepts. The file is written beside its
// target and put in place only once complete.
//
// Threading: the caller's thread; the bitmap is only read.
#include "base/CString.h"

class CDisplayBitmap;

// Throws CException code 5 when the file cannot be written, and for an empty bitmap.
void WritePng(const CDisplayBitmap& bitmap, const CString& path);
