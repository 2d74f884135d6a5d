/*
 * Sharpens each channel by repeated blur, compare and correct steps, held back in dark areas by a
 * mask shared by all channels. Run first obtains that mask, either from the image store when its
 * stamp equals the job's input stamp or from BuildRelaxMask, and then calls RLStep once per
 * iteration and channel. The mask stamp travels with the parameters through cloning, copying back
 * and the workspace file, which is what lets a later run find the cached mask.
 */
#include "processing/RLDeconvolution.h"

#include <algorithm>
#include <cmath>

#include "base/Format.h"
#include "base/Parallel.h"
#include "image/ImageHistogram.h"
#include "image/ImageStore.h"
#include "processing/BorrowedPlaneGuard.h"
#include "processing/BuildLuminance.h"
#include "processing/GaussianBlur.h"
#include "workspace/UpdateSignals.h"
#include "workspace/WorkspaceIO.h"

namespace {

bool SameSize(const CImagePlaneFloat& a, const CImagePlaneFloat& b) {
    return a.width == b.width && a.height == b.height;
}

// An iteration count from a float: truncated toward zero and kept within 0..kMaxIterations
// (NaN gives 0).
int32_t ClampIterations(float value) {
    // The negated test also catches NaN, and both range checks must precede the cast because
    // converting NaN or an out-of-range float to an integer is undefined. So 0.9 gives 0, 16.7
    // gives 16 and 5000 gives 1000.
    if (!(value >= 1.0f)) return 0;
    if (value >= float(CRLDeconvolution::kMaxIterations)) return CRLDeconvolution::kMaxIterations;
    return int32_t(value);
}

} // namespace

void RLStep(const CImagePlaneFloat& u, CImagePlaneFloat& destination, const CImagePlaneFloat& observed,
            const CImagePlaneFloat& mask, float radius) {
    if (u.IsEmpty()) return;
    CImagePlaneFloat result;
    CImagePlaneFloat* target = &destination;
    // The pixel pointer test catches a second plane object that shares u's buffer. Blurring into
    // that buffer would destroy u, which the correction loop still reads.
    const bool replace = &destination == &u || destination.pixels == u.pixels || destination.IsEmpty() ||
                         !SameSize(destination, u);
    if (replace) {
        result.Allocate(destination.id, u.width, u.height);
        result.scaleX = u.scaleX;
        result.scaleY = u.scaleY;
        target = &result;
    }

    // Planes too small for the blur are taken as their own blur.
    if (u.width <= 3 || u.height <= 3)
        CopyPlane(u, *target);
    else
        GaussianBlur(u, *target, radius);

    const int64_t count = u.GetPixelCount();
    const float* up = u.pixels;
    const float* op = observed.pixels;
    const float* mp = mask.pixels;
    float* t = target->pixels;
    // Without a usable observation or mask the blur is overwritten by u itself, so the step
    // changes nothing.
    if (observed.IsEmpty() || !SameSize(observed, u) || mask.IsEmpty() || !SameSize(mask, u)) {
        CopyPlane(u, *target);
    } else {
#pragma omp parallel for schedule(static) if (UseParallelLoop(count))
        for (int64_t i = 0; i < count; ++i) {
            // Written as selections so that the loop vectorises; the discarded lanes may divide by 0.
            const float b = t[i];
            const float m = mp[i];
            const float u0 = up[i];
            // The target holds the blur until this loop replaces it pixel by pixel, so no third
            // plane is needed. With u = 0.5, o = 0.6, b = 0.4 and m = 0.5 the ratio term is 0.5,
            // the factor 1.25 and the result 0.625.
            const float v = u0 * (m * (op[i] / b - 1.0f) + 1.0f);
            const float clamped = v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
            t[i] = (b == 0.0f || !(m > 0.0f)) ? u0 : clamped;
        }
    }

    if (replace) {
        // The destination never owned borrowed pixels it could free.
        if (!destination.owns) destination.pixels = nullptr;
        // The move has to wait until the loop is done, since u may be this very plane. The id
        // survives because the result was allocated under it.
        destination = std::move(result);
    }
}

std::unique_ptr<IProcess> CRLDeconvolution::Clone() const {
    return std::make_unique<CRLDeconvolution>(*this);
}

bool CRLDeconvolution::GetPropertyBool(const CString& name, bool& value) const {
    if (name.EqualsNoCase("rlDeconvolutionProcess")) {
        value = true;
        return true;
    }
    return false;
}

bool CRLDeconvolution::SetPropertyBool(const CString&, bool) {
    return false;
}

bool CRLDeconvolution::GetPropertyFloat(const CString& name, float& value) const {
    if (name.EqualsNoCase("rlDeconvolutionIterations"))
        value = float(m_iterations);
    else if (name.EqualsNoCase("rlDeconvolutionRadius"))
        value = m_radius;
    else if (name.EqualsNoCase("rlDeconvolutionRelaxAdj"))
        value = m_relaxAdjust;
    else
        return false;
    return true;
}

bool CRLDeconvolution::SetPropertyFloat(const CString& name, float value) {
    if (name.EqualsNoCase("rlDeconvolutionIterations")) {
        m_iterations = ClampIterations(value);
    } else if (name.EqualsNoCase("rlDeconvolutionRadius")) {
        m_radius = value;
    } else if (name.EqualsNoCase("rlDeconvolutionRelaxAdj")) {
        m_relaxAdjust = value;
        // A zero stamp never counts as reusable, so the next Run rebuilds the mask with the new
        // exponent.
        m_relaxMaskStamp = 0;
    } else {
        return false;
    }
    return true;
}

CString CRLDeconvolution::GetName() const {
    return "rlDeconvolutionProcess";
}

// Takes over the parameters as well as the mask stamp, so the caller must not use it after the
// target's parameters have changed. An object of another type is ignored.
void CRLDeconvolution::CopyResultsFrom(const IProcess& other) {
    if (const CRLDeconvolution* source = dynamic_cast<const CRLDeconvolution*>(&other)) *this = *source;
}

void CRLDeconvolution::LoadData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    const int32_t iterations = ReadInt32(stream);
    m_iterations = std::clamp(iterations, 0, kMaxIterations);
    m_radius = ReadFloat(stream);
    if (io.GetFileVersion() >= 53) m_relaxAdjust = ReadFloat(stream);
    m_relaxMaskStamp = ReadSavedStamp(stream);
}

// The order must match LoadData. The relax adjust is written unconditionally, which is the layout
// LoadData expects from version 53 on.
void CRLDeconvolution::SaveData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    WriteInt32(stream, m_iterations);
    WriteFloat(stream, m_radius);
    WriteFloat(stream, m_relaxAdjust);
    WriteInt32(stream, m_relaxMaskStamp);
}

void CRLDeconvolution::BuildRelaxMask(const SProcessJob& job, CImagePlaneFloat& mask) const {
    const float r = m_relaxAdjust;
    // Both branches meet at p = 1 for r = 0; r = 25 gives 0.75 and r = -2 gives 2. The floor keeps
    // p above zero from r = 50 on, because pow(0, 0) is 1 and would open the mask at the low
    // level.
    const float p = r > 0.0f ? std::max(0.00001f, 1.0f - r * r / 2500.0f) : 1.0f - r * 0.5f;

    BuildLuminance(job, mask);
    CFloatHistogram histogram;
    BuildFloatHistogram(histogram, mask);
    const float low = GetFloatPercentile(histogram, 0.2f);
    const float high = GetFloatPercentile(histogram, 0.999f);
    const float span = high - low;
    // The percentiles are taken before this blur, so the thresholds describe the unsmoothed
    // luminance while the ramp is applied to the smoothed one.
    GaussianBlur(mask, mask, m_radius * 2.0f);

    // Below the 20 % level closed, above the 99.9 % level open, a sine ramp between.
    const float halfPi = 1.5707964f;
    const int64_t count = mask.GetPixelCount();
    float* m = mask.pixels;
#pragma omp parallel for schedule(static) if (UseParallelLoop(count))
    for (int64_t i = 0; i < count; ++i) {
        const float t = m[i];
        // Written negated so that a NaN level closes the mask.
        if (!(t >= low)) {
            m[i] = 0.0f;
        } else if (t > high) {
            m[i] = 1.0f;
        } else {
            // With low = high the ramp is a single level, which stays closed.
            const float angle = span > 0.0f ? (t - low) * halfPi / span : 0.0f;
            // With low = 0.2, high = 0.6 and t = 0.4 the angle is a quarter of pi and its sine
            // about 0.707; p = 2 turns that into 0.5. A smaller p opens the middle levels further.
            m[i] = std::pow(std::sin(angle), p);
        }
    }
}

bool CRLDeconvolution::Run(const SUpdateSignals& signals, SProcessJob& job) {
    if (job.channels.IsEmpty()) return true;
    CImageStore& store = GetImageStore();
    const CImagePlaneFloat& first = job.channels[0].input;
    const CString maskId = FormatString("%s-rlDeconvolutionRelax", job.channels[0].baseId);

    CImagePlaneFloat mask;
    CBorrowedPlaneGuard maskGuard(mask);
    // The stamp tests come first, so the plane is locked only when the cached mask belongs to this
    // input.
    bool reused = m_relaxMaskStamp != 0 && m_relaxMaskStamp == job.inputStamp && store.LockPlane(maskId, mask);
    // A cached mask of another size than the input (a damaged or foreign cache file) is made again.
    if (reused && (mask.width != first.width || mask.height != first.height)) {
        store.UnlockPlane(mask);
        reused = false;
    }
    if (!reused) {
        mask.Allocate(maskId, std::max(0, first.width), std::max(0, first.height));
        BuildRelaxMask(job, mask);
        store.SaveToCache(mask);
        m_relaxMaskStamp = job.inputStamp;
    }

    // Iterations alternate between two scratch planes, so no step writes over its own source;
    // the last one writes the channel's output.
    bool complete = true;
    const int channelCount = job.channels.GetSize();
    for (int c = 0; c < channelCount; ++c) {
        SProcessChannel& channel = job.channels[c];
        const CImagePlaneFloat& observed = channel.input;
        if (observed.IsEmpty() || channel.output.IsEmpty() || !SameSize(observed, channel.output)) continue;
        if (m_iterations < 1) {
            CopyPlane(observed, channel.output);
            continue;
        }
        CImagePlaneFloat scratch[2];
        bool stopped = false;
        for (int i = 0; i < m_iterations; ++i) {
            const bool last = i == m_iterations - 1;
            // Iteration 0 reads the observation and writes scratch 0, iteration 1 reads scratch 0
            // and writes scratch 1, iteration 2 swaps them again. A single iteration goes straight
            // from input to output.
            const CImagePlaneFloat& source = i == 0 ? observed : scratch[(i - 1) & 1];
            CImagePlaneFloat& destination = last ? channel.output : scratch[i & 1];
            RLStep(source, destination, observed, mask, m_radius);
            if (signals.RestartRequested()) {
                stopped = true;
                // A restart seen after the final iteration of the final channel leaves nothing
                // undone, so the run still counts as complete. With two channels, the same request
                // after channel 0's last iteration makes it incomplete.
                if (!last || c < channelCount - 1) complete = false;
                break;
            }
        }
        if (stopped) break;
    }

    // Stopped runs leave the loops by break instead of returning, so that they also reach this
    // unlock.
    store.UnlockPlane(mask);
    return complete;
}
