#pragma once
// Which files are camera frames, by their names. Every place that adds frames (the desktop's
// Add Images and drag and drop, the command line) and the image store, which decodes a frame's
// planes on first use, ask this one predicate, so they all accept the same files.
#include "base/CString.h"

// A FITS frame: ".fits", ".fit" or ".fts" in any letter case, also gzip-compressed (".fits.gz")
// or tile-compressed (".fits.fz", or ".fz" alone).
bool IsFrameFileName(const CString& path);
// The frame's file is gzip-compressed as a whole (".gz").
bool IsGzipFrameFileName(const CString& path);

// The file filter of the choosers that add frames (description, then the patterns; choosers
// match them without regard to case).
extern const char* const kFrameFileFilter;
