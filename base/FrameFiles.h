#pragma once
// Which files are camera frames, by their names. Every place that adds frames (the desktop's
// Add Images and drag and drop, the command line) and the image store, which decodes a frame's
// planes on first use, ask this one predicate, so they all accept the same files.
#include "base/CString.h"

// A FITS frame: ".fits", ".fit" or ".fts" in any letter case, also gzip-compressed (".fits.gz")
// or tile-compressed (".fits.fz", or ".fz" alone); or a camera raw file (IsRawFrameFileName).
bool IsFrameFileName(const CString& path);
// A camera raw file, read through LibRaw: "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
// "orf", "raf", "rw2", "pef", "dng", "3fr", "erf", "kdc", "mrw", "raw", "rwl", "srw", "iiq",
// "mef", "mos", "x3f" in any letter case (X3F, Foveon, is recognised only to be refused).
bool IsRawFrameFileName(const CString& path);
// The raw extensions as a file-dialog pattern list: "*.cr2,*.cr3,...".
CString GetRawFramePatterns();
// The frame's file is gzip-compressed as a whole (".gz").
bool IsGzipFrameFileName(const CString& path);

// The file filter of the choosers that add frames (description, then the patterns; choosers
// match them without regard to case).
extern const char* const kFrameFileFilter;
