#pragma once
// The camera table: one SCameraInfo row per supported camera, keyed by short name in a TMap
// that keeps duplicate keys ("DSI-Pro" appears twice, for two instrument strings).
//
// Threading: BuildCameraTable fills the table exactly once (later calls do nothing; concurrent
// first calls are safe) and the table is read-only afterwards. The lookups build it when it is
// not built yet, so they never see a half-filled table and take no lock afterwards.
#include <cstdint>

#include "base/CString.h"
#include "base/Map.h"

class CFitsHeader;

enum CameraFlags {
    cameraMonochrome = 1,    // monochrome sensor
    cameraOneShotColour = 2, // one-shot colour sensor behind a colour filter matrix
    cameraBottomUp = 4,      // data rows are stored bottom-up and reversed on decoding
};

struct SCameraInfo {
    CString shortName;
    CString maker;
    CString displayName;
    CString instrument; // the INSTRUME value that identifies the camera
    int32_t width = 0;
    int32_t height = 0;
    float pixelWidth = 0.0f; // physical pixel size, informational only
    float pixelHeight = 0.0f;
    float scaleX = 1.0f; // plane scale of this camera's frames
    float scaleY = 1.0f;
    int32_t binnedWidth = -1; // 2 x 2 binned frame size, -1 when there is no binned mode
    int32_t binnedHeight = -1;
    int32_t flags = 0; // CameraFlags
};

// Fills the table once and installs LoadFitsPlanes as the image store's FITS loader.
void BuildCameraTable();
const TMap<SCameraInfo>& GetCameraTable();
// The row whose instrument equals the header's INSTRUME value (case-insensitive); null when
// INSTRUME is missing or matches no row. An empty INSTRUME value matches the row with an empty
// instrument ("DSI-II-C") only when NAXIS1 x NAXIS2 is that camera's full or binned size.
const SCameraInfo* FindCamera(const CFitsHeader& header);
// The row with that short name inserted last; null when there is none.
const SCameraInfo* FindCameraByShortName(const CString& shortName);
