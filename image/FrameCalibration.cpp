#include "image/FrameCalibration.h"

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
    CMasterPlane(const CMasterPlane&) = delete;
    CMasterPlane& operator=(const CMasterPlane&) = delete;

    const float* Row(int y) const { return m_locked ? m_plane.Row(y) : nullptr; }

private:
    CImagePlaneFloat m_plane;
    bool m_locked = false;
};

inline uint16_t ClampToWord(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 65535.0f) return 65535;
    return uint16_t(value);
}

} // namespace

void CalibratePlane(const SFrameCalibration& calibration, const CImagePlane16& raw, float lightExposure,
                    CImagePlane16& out) {
    const CMasterPlane bias(calibration.biasId, raw);
    const CMasterPlane dark(calibration.darkId, raw);
    const CMasterPlane flat(calibration.flatId, raw);
    const bool hasBias = !calibration.biasId.IsEmpty();
    const bool hasDark = !calibration.darkId.IsEmpty();
    const float darkScale = hasBias && hasDark && calibration.darkExposure > 0.0f && lightExposure > 0.0f &&
                                    lightExposure != calibration.darkExposure
                                ? lightExposure / calibration.darkExposure
                                : 1.0f;
    EnsurePlaneSize(out, raw.width, raw.height);
    for (int y = 0; y < raw.height; ++y) {
        const uint16_t* source = raw.Row(y);
        const float* biasRow = bias.Row(y);
        const float* darkRow = dark.Row(y);
        const float* flatRow = flat.Row(y);
        uint16_t* target = out.Row(y);
        for (int x = 0; x < raw.width; ++x) {
            float value = float(source[x]);
            if (biasRow) value -= biasRow[x];
            if (darkRow) value -= darkScale == 1.0f ? darkRow[x] : darkRow[x] * darkScale;
            if (flatRow) value /= flatRow[x];
            target[x] = ClampToWord(value);
        }
    }
}
