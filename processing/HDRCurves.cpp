/*
 * Brightens each channel of a job with two hyperbolic curves mixed by a mask. Run makes the mask
 * and the background level s0 from the job's luminance, or takes both from an earlier pass, then
 * turns the parameters into curve constants and maps each usable channel pixel by pixel. The
 * statistics stamp and s0 are what passes share: CopyResultsFrom and the workspace file carry them
 * on, and parameter changes leave them alone.
 */
#include "processing/HDRCurves.h"

#include <algorithm>
#include <cmath>

#include "base/Format.h"
#include "base/Parallel.h"
#include "image/ImageHistogram.h"
#include "image/ImageStore.h"
#include "processing/BorrowedPlaneGuard.h"
#include "processing/BrightNeighbourhoodMask.h"
#include "processing/BuildLuminance.h"
#include "processing/GaussianBlur.h"
#include "workspace/UpdateSignals.h"
#include "workspace/WorkspaceIO.h"

namespace {

constexpr float kMaskHalfSize = 8.0f;
constexpr float kMaskBlurRadius = 80.0f;

// The per-pixel curve: above the black point, the base curve blended with the light curve by
// the mask value; clamped to 0..1 (a NaN gives 0).
void ApplyCurves(const CImagePlaneFloat& input, const CImagePlaneFloat* mask, CImagePlaneFloat& output,
                 float bp, float Kb, float Gb, float Kl, float Gl) {
    const int64_t count = input.GetPixelCount();
    const float* in = input.pixels;
    const float* m = mask ? mask->pixels : nullptr;
    float* out = output.pixels;
#pragma omp parallel for schedule(static) if (UseParallelLoop(count))
    for (int64_t i = 0; i < count; ++i) {
        // Written as selections so that the loop vectorises.
        const float x = in[i] - bp;
        const float w = m ? m[i] : 0.0f;
        const float yb = Gb * x / (x + Kb);
        const float yl = Gl * x / (x + Kl);
        const float blend = (1.0f - w) * yb + w * yl;
        // At a weight of exactly 0 or 1 one curve is taken alone, so a non-finite value of the
        // other cannot leak in through the blend.
        const float y = w == 0.0f ? yb : (w == 1.0f ? yl : blend);
        const float clamped = y > 1.0f ? 1.0f : (y > 0.0f ? y : 0.0f);
        // At or below the black point the quotients may be negative or divide by zero; they are
        // computed anyway and dropped here.
        out[i] = x > 0.0f ? clamped : 0.0f;
    }
}

bool SameSize(const CImagePlaneFloat& a, const CImagePlaneFloat& b) {
    return a.width == b.width && a.height == b.height;
}

} // namespace

// Falls from about 1 at intensity 0 to about 1e-8 at 100; intensity 50 gives d = 1.0001 - 0.812 =
// 0.188 and a knee of 0.035. The extra 0.0001 keeps the knee above zero at 100.
float CHDRCurves::Knee(float intensity) {
    const float d = 1.0001f - std::pow(intensity / 100.0f, 0.3f);
    const float k = d * d;
    return k <= 0.0f ? 0.0001f : k;
}

// Equals 1 + K / (1 - s0), which makes the curve reach 1 at x = 1 - s0: s0 = 0.1 and intensity 50
// give 1.039. At s0 = 1 the ratio is 0, and so is the gain, instead of a division by zero.
float CHDRCurves::Gain(float intensity, float s0) {
    const float r = (1.0f - s0) / ((1.0f - s0) + Knee(intensity));
    return r > 0.0f ? 1.0f / r : 0.0f;
}

float CHDRCurves::BlackPoint(float darkness, float knee, float s0) {
    float c = knee * 0.9f / 0.1f;
    if (c <= 0.0f) c = 1.0f - s0;
    return std::max(0.0f, s0 - (darkness / 50.0f) * c);
}

std::unique_ptr<IProcess> CHDRCurves::Clone() const {
    return std::make_unique<CHDRCurves>(*this);
}

bool CHDRCurves::GetPropertyBool(const CString& name, bool& value) const {
    if (name.EqualsNoCase("hdrCurvesProcess")) {
        value = true;
        return true;
    }
    return false;
}

bool CHDRCurves::SetPropertyBool(const CString&, bool) {
    return false;
}

bool CHDRCurves::GetPropertyFloat(const CString& name, float& value) const {
    // Without a stamp there is no s0 yet, so the derived values are reported as constants.
    const bool computed = m_statisticsStamp != 0;
    const float s0 = m_statistics[0];
    if (name.EqualsNoCase("hdrCurvesIntensity"))
        value = m_intensity;
    else if (name.EqualsNoCase("hdrCurvesLightAdj"))
        value = m_lightAdjust;
    else if (name.EqualsNoCase("hdrCurvesDarkAdj"))
        value = m_darkAdjust;
    else if (name.EqualsNoCase("hdrCurvesK1"))
        value = computed ? Gain(m_intensity, s0) : 2.0f;
    else if (name.EqualsNoCase("hdrCurvesK2"))
        value = computed ? Knee(m_intensity) : 0.0f;
    else if (name.EqualsNoCase("hdrCurvesBlackPoint"))
        value = computed ? BlackPoint(m_darkAdjust, Knee(m_intensity), s0) : 0.0f;
    else if (name.EqualsNoCase("hdrCurvesDefaultBlackPoint"))
        value = computed ? BlackPoint(0.0f, Knee(m_intensity), s0) : 0.0f;
    else if (name.EqualsNoCase("hdrCurvesColorAdjRed"))
        value = m_colorAdjust.Get(channelRed);
    else if (name.EqualsNoCase("hdrCurvesColorAdjGreen"))
        value = m_colorAdjust.Get(channelGreen);
    else if (name.EqualsNoCase("hdrCurvesColorAdjBlue"))
        value = m_colorAdjust.Get(channelBlue);
    else
        return false;
    return true;
}

bool CHDRCurves::SetPropertyFloat(const CString& name, float value) {
    if (name.EqualsNoCase("hdrCurvesIntensity"))
        m_intensity = value;
    else if (name.EqualsNoCase("hdrCurvesLightAdj"))
        m_lightAdjust = value;
    else if (name.EqualsNoCase("hdrCurvesDarkAdj"))
        m_darkAdjust = value;
    else if (name.EqualsNoCase("hdrCurvesColorAdjRed"))
        m_colorAdjust.Set(channelRed, value);
    else if (name.EqualsNoCase("hdrCurvesColorAdjGreen"))
        m_colorAdjust.Set(channelGreen, value);
    else if (name.EqualsNoCase("hdrCurvesColorAdjBlue"))
        m_colorAdjust.Set(channelBlue, value);
    else
        return false;
    return true;
}

CString CHDRCurves::GetName() const {
    return "hdrCurvesProcess";
}

void CHDRCurves::CopyResultsFrom(const IProcess& other) {
    const CHDRCurves* source = dynamic_cast<const CHDRCurves*>(&other);
    if (!source) return;
    // The stamp vouches for s0, so they travel together; this object's parameters stay untouched.
    m_statisticsStamp = source->m_statisticsStamp;
    std::copy(source->m_statistics, source->m_statistics + kStatisticCount, m_statistics);
}

void CHDRCurves::LoadData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    const uint32_t version = io.GetFileVersion();
    if (version >= 42) {
        m_intensity = ReadFloat(stream);
        m_lightAdjust = ReadFloat(stream);
        m_darkAdjust = ReadFloat(stream);
    }
    if (version >= 47) {
        m_statisticsStamp = ReadSavedStamp(stream);
        for (float& statistic : m_statistics)
            statistic = ReadFloat(stream);
    } else {
        m_statisticsStamp = 0;
    }
    if (version >= 49) m_colorAdjust.Load(stream);
}

// The order must match what LoadData reads from version 49 on.
void CHDRCurves::SaveData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    WriteFloat(stream, m_intensity);
    WriteFloat(stream, m_lightAdjust);
    WriteFloat(stream, m_darkAdjust);
    WriteInt32(stream, m_statisticsStamp);
    for (float statistic : m_statistics)
        WriteFloat(stream, statistic);
    m_colorAdjust.Save(stream);
}

bool CHDRCurves::Run(const SUpdateSignals&, SProcessJob& job) {
    if (job.channels.IsEmpty()) return true;
    CImageStore& store = GetImageStore();
    const CImagePlaneFloat& first = job.channels[0].input;
    const CString maskId = FormatString("%s-hdrCurvesMask", job.channels[0].baseId);

    // The mask and the background level depend only on the stacked images: reused while the
    // input stamp is the one they were made for.
    CImagePlaneFloat mask;
    CBorrowedPlaneGuard maskGuard(mask);
    // Stamp 0 never counts as a match, and the store is asked only once the stamps agree.
    bool reused = m_statisticsStamp != 0 && m_statisticsStamp == job.inputStamp && store.LockPlane(maskId, mask);
    // A cached mask of another size than the input (a damaged or foreign cache file) is made again.
    if (reused && (mask.width != first.width || mask.height != first.height)) {
        store.UnlockPlane(mask);
        reused = false;
    }
    if (!reused) {
        mask.Allocate(maskId, std::max(0, first.width), std::max(0, first.height));
        // The one plane holds the luminance first and the mask later, so both levels must be read
        // before BrightNeighbourhoodMask overwrites it.
        BuildLuminance(job, mask);
        CFloatHistogram histogram;
        BuildFloatHistogram(histogram, mask);
        const float s0 = GetFloatPercentile(histogram, 0.0025f);
        const float threshold = std::min(0.75f, GetFloatPercentile(histogram, 0.98f));
        BrightNeighbourhoodMask(mask, mask, kMaskHalfSize, threshold);
        // The standard deviation is 80 / 3.5, about 23 pixels; a mask 3 or fewer pixels wide or
        // high stays unblurred.
        GaussianBlur(mask, mask, kMaskBlurRadius);
        store.SaveToCache(mask);
        m_statistics[0] = s0;
        m_statisticsStamp = job.inputStamp;
    }
    const float s0 = m_statistics[0];

    // Moves the intensity toward 100: 50 with light adjust 25 gives 50 + 50 * 25 / 50 = 75. With
    // light adjust 0 both curves coincide.
    const float lightIntensity = m_intensity + (100.0f - m_intensity) * m_lightAdjust / 50.0f;
    const float Kb = Knee(m_intensity), Gb = Gain(m_intensity, s0);
    const float Kl = Knee(lightIntensity), Gl = Gain(lightIntensity, s0);

    // Darkness per channel: the colour adjustments shift each channel's black point relative to
    // the darkest of them.
    const int channelCount = job.channels.GetSize();
    float least = 10000.0f;
    least = std::min(least, m_colorAdjust.Get(channelRed));
    least = std::min(least, m_colorAdjust.Get(channelGreen));
    least = std::min(least, m_colorAdjust.Get(channelBlue));

    for (int c = 0; c < channelCount; ++c) {
        SProcessChannel& channel = job.channels[c];
        if (channel.input.IsEmpty() || channel.output.IsEmpty() || !SameSize(channel.input, channel.output))
            continue;
        float darkness = m_darkAdjust;
        // Adjustments of 20, 10 and 0 add 2, 1 and 0 to the darkness; equal ones cancel out, and a
        // single channel ignores them.
        if (channelCount > 1) darkness = m_darkAdjust + (m_colorAdjust.Get(channel.kind) - least) / 10.0f;
        // Both curves share this black point, but their gains assume s0; a lower one can lift the
        // brightest inputs above 1, where ApplyCurves clamps them.
        const float bp = BlackPoint(darkness, Kb, s0);
        const bool maskFits = !mask.IsEmpty() && SameSize(mask, channel.input);
        ApplyCurves(channel.input, maskFits ? &mask : nullptr, channel.output, bp, Kb, Gb, Kl, Gl);
    }

    store.UnlockPlane(mask);
    return true;
}
