#pragma once
// Camera raw files (CR2, CR3, NEF, ARW, ORF, RAF, RW2, PEF, DNG, ...) read through LibRaw.
//
// Only LibRaw's unpack step is used: the sensor mosaic as the camera recorded it, with no
// demosaicing, white balance or gamma. The reader then keeps the visible area (LibRaw's
// margins cropped), subtracts the black level of each pixel's colour (values below it become
// 0) and scales the rest to 16 bits by the white level: pixel = (v - black) * 65535 /
// (white - black), in integer arithmetic truncated toward zero and capped at 65535, so a
// 14-bit camera uses the whole 16-bit range and every run gives the same pixels.
//
// A 2 x 2 Bayer sensor gives one mosaic plane and the colours of its first 2 x 2 cell; a sensor
// with one colour gives a monochrome plane. Other sensors (Fuji X-Trans, Foveon, four-colour
// filters, data already demosaiced by the camera) are refused with a message naming the kind.
//
// Threading: every call works on its own LibRaw object and its own outputs; calls on
// different files, or on the same file, may run at once.
#include <cstdint>
#include <memory>

#include "base/CString.h"
#include "fits/FitsHeader.h"
#include "workspace/DateTime.h"

struct SRawFrameInfo {
    int32_t width = 0; // visible area
    int32_t height = 0;
    int32_t rawWidth = 0; // the whole sensor area LibRaw decodes
    int32_t rawHeight = 0;
    int32_t leftMargin = 0;
    int32_t topMargin = 0;
    // ChannelKind (channelRed, channelGreen, channelBlue) of visible pixels (0, 0), (1, 0),
    // (0, 1) and (1, 1); all 0 for a monochrome sensor.
    int32_t cellColours[4] = {0, 0, 0, 0};
    bool monochrome = false;
    CString make;
    CString model;
    CString cameraName;          // make and model, "Unknown" when the file names neither
    float exposureSeconds = 0;   // 0 when the file does not say
    float iso = 0;               // 0 when the file does not say
    SDateTime captureDate;       // UTC; the null date when the file has none
    float temperature = -666.0f; // sensor (or camera, or ambient) temperature in degrees Celsius
    // Black level of each cell pixel (same order as cellColours) and the white level, in the
    // file's own units.
    uint32_t blackLevels[4] = {0, 0, 0, 0};
    uint32_t whiteLevel = 0;
    // As-shot white balance multipliers of red, green and blue, green = 1; all 1 when the file
    // has none.
    float whiteBalance[3] = {1.0f, 1.0f, 1.0f};
};

// The metadata of a raw file, without unpacking its pixels. Throws a CException naming the
// file when LibRaw cannot open it, when the sensor is not one the program reads, or when the
// declared size is absurd.
SRawFrameInfo ReadRawInfo(const CString& path);

// Unpacks the visible mosaic (width x height pixels, rows top to bottom, allocated with new[])
// and the metadata. Failures as ReadRawInfo, and a file whose data ends early or is damaged
// throws "<path> is damaged or cut short."; an allocation that fails throws code 2. Nothing is
// returned when it throws.
std::unique_ptr<uint16_t[]> ReadRawMosaic(const CString& path, SRawFrameInfo& info);

// The same two operations on a file already in memory (the fuzz target uses them); `name`
// stands for the file in messages.
SRawFrameInfo ReadRawInfoFromMemory(const CString& name, const uint8_t* data, size_t size);
std::unique_ptr<uint16_t[]> ReadRawMosaicFromMemory(const CString& name, const uint8_t* data, size_t size,
                                                    SRawFrameInfo& info);

// The metadata as a keyword list, so that a raw frame's header reads like a FITS frame's:
// BITPIX (16), NAXIS, NAXIS1, NAXIS2 (the visible area), CAMERA, MAKE, MODEL, EXPTIME (seconds), ISOSPEED,
// DATE-OBS (UTC, when known), CCD-TEMP (when known), BAYERPAT (colour sensors), BLACKLEV and
// WHITELEV (the levels of the file), and WBRED, WBBLUE (as-shot multipliers, green 1).
CFitsHeader MakeRawHeader(const SRawFrameInfo& info);

class CImageStore;
// The image store's frame loader: a raw file's mosaic registered as "<path>:0", any other frame
// file handed to LoadFitsPlanes.
void LoadFramePlanes(const CString& path, CImageStore& store);
