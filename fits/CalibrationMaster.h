#pragma once
// Building a calibration master: the frames of a group combined pixel by pixel into one float
// plane in 16-bit units. Per pixel, five frames or more give a kappa-sigma clipped mean (kappa 3,
// two clipping rounds), fewer give the median. The frames are read a band of rows at a time
// straight from their files, so the memory taken stays bounded whatever their number.
//
// Threading: works on the caller's data only; the frames' rows of a band are read on an OpenMP
// team, and its pixel loop runs on one with a static schedule (every pixel is computed exactly
// as in the serial order).
#include <cstdint>
#include <functional>
#include <vector>

#include "base/CString.h"
#include "image/ImagePlane.h"

struct SUpdateSignals;

// The combined value of one pixel over its frames' values (`values` is reordered).
float CombinePixelValues(float* values, int count);

// Bytes the frames' rows of one band may take at most (at least one row is always read).
constexpr int64_t kMasterBandBytes = int64_t(32) << 20;

// Reads rows first .. first + rows - 1 of frame `frame` into `band` (an owned plane of the
// frame's width x rows); throws when it cannot. Called for several frames at once, from
// several threads.
using FReadFrameRows = std::function<void(int frame, int first, int rows, CImagePlane16& band)>;

// The rows of a frame file: FITS files through DecodePlaneRows, other frame files (camera raw)
// through their plane in the image store.
void ReadFrameFileRows(const CString& path, int first, int rows, CImagePlane16& band);

// Combines `count` frames, each width x height, into `master` (allocated, id kept), reading
// bands of rows within `bandBytes`. False when the update was asked to restart meanwhile (the
// master is then incomplete); the reader's exceptions pass on.
bool CombineFrames(int count, const FReadFrameRows& read, int width, int height, CImagePlaneFloat& master,
                   const SUpdateSignals* signals, int64_t bandBytes = kMasterBandBytes);

// CombineFrames over the first planes of the frame files at `paths`.
bool CombineFrameFiles(const std::vector<CString>& paths, int width, int height, CImagePlaneFloat& master,
                       const SUpdateSignals* signals, int64_t bandBytes = kMasterBandBytes);

// master -= bias, pixel by pixel (same size).
void SubtractMaster(CImagePlaneFloat& master, const CImagePlaneFloat& bias);

// Divides a flat master by its mean, or, for a colour mosaic, every site of the 2 x 2 filter
// cell by the mean of that site, so that each colour keeps its balance. Throws a CException
// naming the first pixel at or below zero, which no frame could be divided by.
void NormalizeFlat(CImagePlaneFloat& master, bool mosaic, const CString& groupName);
