#pragma once
// Sample frames: synthetic camera frames written as FITS files, so that the whole pipeline can be
// tried, tested and timed without a telescope. Every frame shows the same generated sky: stars
// with a realistic spread of brightness (many faint, few bright, some saturated) and Gaussian
// profiles, a sky background with a gradient and noise, and a few hot pixels at fixed sensor
// positions. Each frame after the first is shifted and turned a little. A one-shot colour camera
// gets the raw colour-filter mosaic its frames hold. The headers carry EXPTIME, DATE-OBS,
// CCD-TEMP and (for a camera of the table) INSTRUME.
//
// Beside the frames, truth.json records each frame's true placement in the convention of the
// stack's alignment: a point p of the frame (centre-relative, scale-corrected units) shows the
// same sky as the point R(rotation) p + (offsetX, offsetY) of the first frame.
//
// Everything is deterministic: the same options give the same files on every run and machine,
// whatever the number of threads.
//
// Threading: WriteSampleFrames uses OpenMP threads for the pixels (static schedule, results
// independent of the thread count); it reads the camera table, which must be built.
#include <cstdint>

#include "base/Array.h"
#include "base/CString.h"

struct SSampleFrameOptions {
    // Short name of a camera of the table; empty for frames without an INSTRUME card, of the
    // size below.
    CString camera = "DSI-Pro-III";
    int width = 0;
    int height = 0;
    int frames = 10;
    uint32_t seed = 1;
};

// Limits of the options.
constexpr int kMaxSampleFrames = 1000;
constexpr int kMinSampleSide = 16;
constexpr int kMaxSampleSide = 16384;

struct SSampleFrame {
    CString path;
    float offsetX = 0.0f; // placement on the first frame (see above)
    float offsetY = 0.0f;
    float rotation = 0.0f; // radians, in (-pi, pi]
};

// The name of the file beside the frames that records their placements.
extern const char* const kSampleTruthFile; // "truth.json"

// Writes the frames "frame_001.fts", "frame_002.fts", ... and truth.json into `folder` (created
// when missing; existing files of those names are replaced) and returns them in order. Throws a
// CException for an unknown camera, a frame count outside 1..kMaxSampleFrames, a size outside
// kMinSampleSide..kMaxSampleSide without a camera, or a file that cannot be written.
TArray<SSampleFrame> WriteSampleFrames(const CString& folder, const SSampleFrameOptions& options);
