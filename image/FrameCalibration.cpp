/*
 * Calibrates one raw 16-bit plane with up to three master planes and builds the ids of calibrated
 * planes. CalibratePlane locks the masters in the image store, works out the dark scale, and picks
 * one instantiation of the row loop that it then runs over every row. The masters stay locked
 * until it returns, because the loop reads their rows directly.
 */
#include "image/FrameCalibration.h"

#include <cstdint>

#include "base/Exception.h"
#include "base/Format.h"
#include "image/ImageStore.h"

CString SFrameCalibration::PlaneId(const CString& frameKey, int index) const {
    return FormatString("%s-%s-%d", tag, frameKey, index);
}

namespace {

// A master plane borrowed from the store for the length of a calibration.
class CMasterPlane {
public:
    CMasterPlane(const CString& id, const CImagePlane16& raw) {
        // An empty id leaves m_locked false, so Row gives null and the destructor unlocks nothing.
        if (id.IsEmpty()) return;
        if (!GetImageStore().LockPlane(id, m_plane))
            ThrowMessage(FormatString("The calibration master %s is no longer available.", id));
        m_locked = true;
        if (m_plane.width != raw.width || m_plane.height != raw.height)
            ThrowMessage(FormatString("The calibration master %s is %d x %d, the frame is %d x %d.", id,
                                      m_plane.width, m_plane.height, raw.width, raw.height));
    }
    ~CMasterPlane() {
        if (m_locked) GetImageStore().UnlockPlane(m_plane);
    }
    // A copy would unlock the same plane a second time.
    CMasterPlane(const CMasterPlane&) = delete;
    CMasterPlane& operator=(const CMasterPlane&) = delete;

    // Null marks an absent master; CalibratePlane picks the loop by it, and that loop never reads
    // the null row.
    const float* Row(int y) const { return m_locked ? m_plane.Row(y) : nullptr; }

private:
    CImagePlaneFloat m_plane;
    bool m_locked = false;
};

// Truncated to 16 bits; 0 and below (and NaN) give 0, 65535 and above 65535. Written with
// selects rather than branches, so that a row of them runs in vector registers.
inline uint16_t ClampToWord(float value) {
    const float clamped = value > 0.0f ? (value < 65535.0f ? value : 65535.0f) : 0.0f;
    // The clamp comes first because converting a float outside the integer's range is undefined.
    return uint16_t(int32_t(clamped));
}

// One row of CalibratePlane, for one choice of masters: each pixel takes the same operations
// in the same order, in a loop without branches that the compiler runs in vector registers.
template <bool kBias, bool kDark, bool kScaled, bool kFlat>
void CalibrateRow(const uint16_t* source, const float* bias, const float* dark, float darkScale,
                  const float* flat, uint16_t* target, int width) {
    for (int x = 0; x < width; ++x) {
        float value = float(source[x]);
        if constexpr (kBias) value -= bias[x];
        if constexpr (kDark) value -= kScaled ? dark[x] * darkScale : dark[x];
        // A flat of 0 gives infinity or NaN, which ClampToWord turns into 65535 or 0. Example: raw
        // 1000, bias 200, dark 40 at scale 0.5 and flat 0.5 give (1000 - 200 - 20) / 0.5 = 1560.
        if constexpr (kFlat) value /= flat[x];
        target[x] = ClampToWord(value);
    }
}

using FCalibrateRow = void (*)(const uint16_t*, const float*, const float*, float, const float*, uint16_t*,
                               int);

template <bool kBias, bool kDark, bool kScaled> FCalibrateRow PickRow(bool flat) {
    return flat ? CalibrateRow<kBias, kDark, kScaled, true> : CalibrateRow<kBias, kDark, kScaled, false>;
}

// Turns the run-time choices into template arguments once per plane, so no pixel tests them.
// Without a dark, `scaled` is ignored.
FCalibrateRow PickRow(bool bias, bool dark, bool scaled, bool flat) {
    if (bias) {
        if (!dark) return PickRow<true, false, false>(flat);
        return scaled ? PickRow<true, true, true>(flat) : PickRow<true, true, false>(flat);
    }
    if (!dark) return PickRow<false, false, false>(flat);
    return scaled ? PickRow<false, true, true>(flat) : PickRow<false, true, false>(flat);
}

} // namespace

void CalibratePlane(const SFrameCalibration& calibration, const CImagePlane16& raw, float lightExposure,
                    CImagePlane16& out) {
    const CMasterPlane bias(calibration.biasId, raw);
    const CMasterPlane dark(calibration.darkId, raw);
    const CMasterPlane flat(calibration.flatId, raw);
    const bool hasBias = !calibration.biasId.IsEmpty();
    const bool hasDark = !calibration.darkId.IsEmpty();
    // An unknown exposure (0 or less) on either side leaves the dark unscaled. Example: a 300
    // light with a 600 dark gives 0.5.
    const float darkScale = hasBias && hasDark && calibration.darkExposure > 0.0f && lightExposure > 0.0f &&
                                    lightExposure != calibration.darkExposure
                                ? lightExposure / calibration.darkExposure
                                : 1.0f;
    // Sized only after all masters are locked and checked, so a failing master leaves `out`
    // untouched.
    EnsurePlaneSize(out, raw.width, raw.height);
    const FCalibrateRow row =
        PickRow(bias.Row(0) != nullptr, dark.Row(0) != nullptr, darkScale != 1.0f, flat.Row(0) != nullptr);
    for (int y = 0; y < raw.height; ++y)
        row(raw.Row(y), bias.Row(y), dark.Row(y), darkScale, flat.Row(y), out.Row(y), raw.width);
}
