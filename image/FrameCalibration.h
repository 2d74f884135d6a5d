#pragma once
// The calibration a stack applies to the raw planes of its light frames: the ids of the master
// bias, dark and flat planes in the image store (float planes in 16-bit units; the flat
// normalised to a mean of 1), the dark master's exposure and the base of the ids under which
// calibrated planes are cached. A stack builds one record whenever its masters change and hands
// it to each of its frames; a frame without a record gives its raw planes as they are.
//
// Threading: a record is immutable once handed out (shared, read by any thread).
#include <memory>

#include "base/CString.h"
#include "image/ImagePlane.h"

struct SFrameCalibration {
    CString tag;    // base of the calibrated planes' ids; changes with every master
    CString biasId; // empty: no master of that kind
    CString darkId;
    CString flatId;
    // With a bias master the dark master holds dark current only (bias subtracted) and is scaled
    // by the light's exposure over this one; without a bias master it holds bias and dark
    // current together and is subtracted as it is.
    float darkExposure = 0.0f;
    int32_t width = 0; // size of every master
    int32_t height = 0;

    bool HasMasters() const { return !biasId.IsEmpty() || !darkId.IsEmpty() || !flatId.IsEmpty(); }
    // The id of a frame's calibrated plane: "<tag>-<frame key>-<index>".
    CString PlaneId(const CString& frameKey, int index) const;
};

using FrameCalibrationPtr = std::shared_ptr<const SFrameCalibration>;

// Calibrates a raw 16-bit plane into `out` (allocated at the raw plane's size, id kept): per
// pixel in float, raw - bias - dark x (lightExposure / darkExposure) with a bias master, raw -
// dark without one (raw - bias when there is no dark), divided by the flat, then truncated to
// 16 bits with negative values clamped at 0 and values above 65535 at 65535. Throws a
// CException naming the master when one is no longer in the store or differs in size.
void CalibratePlane(const SFrameCalibration& calibration, const CImagePlane16& raw, float lightExposure,
                    CImagePlane16& out);
