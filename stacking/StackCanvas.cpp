#include "stacking/StackCanvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "image/ImagePlane.h"

namespace {

// Truncation toward zero into the range of canvas coordinates; NaN gives 0. Out-of-range values
// come only from corrupt alignments and end as a canvas too large to allocate.
double TruncateCoordinate(double value) {
    constexpr double kLimit = 1.0e9;
    if (std::isnan(value)) return 0.0;
    return std::trunc(std::clamp(value, -kLimit, kLimit));
}

} // namespace

float LevelMatchFactor(float target, float background) {
    if (background < kWordScale) return (kWordScale - target) / (kWordScale - background);
    return 1.0f;
}

float ChannelLevelFactor(const SLevelAdjustments& adjustments, int kind) {
    if (kind < 1 || kind > 4) return 1.0f;
    const float kL = adjustments.Get(1) / 1000.0f + 1.0f;
    const float kR = adjustments.Get(2) / 1000.0f + 1.0f;
    const float kG = adjustments.Get(3) / 1000.0f + 1.0f;
    const float kB = adjustments.Get(4) / 1000.0f + 1.0f;
    if (kind == 1 || (kR == 1.0f && kG == 1.0f && kB == 1.0f)) return kL;
    const float red = kR == 0.0f ? 0.001f : kR;
    const float s = 3.0f / (1.0f + kG / red + kB / red);
    switch (kind) {
    case 2:
        return kL * s;
    case 3:
        return kL * (kG * s / red);
    default:
        return kL * (kB * s / red);
    }
}

bool ComputeCanvas(std::span<SAlignFrameRecord* const> frames, float resolution, SStackPassState& state,
                   const CEvent* restart) {
    if (state.canvasStamp > state.alignmentStamp) return true;

    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    for (const SAlignFrameRecord* frame : frames) {
        // Only placed frames span the canvas: an unplaced one has no place on it.
        if (!frame || !frame->aligned || frame->width == 0 || frame->height == 0) continue;
        const double hx = frame->centerX, hy = frame->centerY;
        double o = std::fmod(double(frame->rotation), std::numbers::pi);
        if (o < 0.0) o += std::numbers::pi;
        // Half extents of the rotated frame: l cos(o - m) and l sin(o + m) below pi / 2,
        // -l cos(o + m) and l sin(o - m) above, with l and m the polar form of (hx, hy).
        // Written with |cos o| so that an unrotated frame keeps its half extents exactly.
        const double c = std::fabs(std::cos(o)), s = std::sin(o);
        const double halfWidth = hx * c + hy * s;
        const double halfHeight = hx * s + hy * c;
        const double ox = frame->offsetX, oy = frame->offsetY;
        minX = std::min(minX, -TruncateCoordinate(halfWidth - ox + 0.5));
        maxX = std::max(maxX, TruncateCoordinate(halfWidth + ox + 0.5));
        minY = std::min(minY, -TruncateCoordinate(halfHeight - oy + 0.5));
        maxY = std::max(maxY, TruncateCoordinate(halfHeight + oy + 0.5));
    }
    const double f = resolution;
    state.canvasWidth = int32_t(std::min(TruncateCoordinate(0.5 + (maxX - minX) * f), 2147483647.0));
    state.canvasHeight = int32_t(std::min(TruncateCoordinate(0.5 + (maxY - minY) * f), 2147483647.0));
    state.canvasOriginX = float(-minX * f);
    state.canvasOriginY = float(-minY * f);

    float minPeak = 65536.0f;
    float lowestLevel = 50000.0f;
    for (const SAlignFrameRecord* frame : frames) {
        if (!frame) continue;
        minPeak = std::min(minPeak, frame->histogramPeak);
        lowestLevel = std::min(lowestLevel, frame->level25);
    }
    state.referenceBackground = std::max(10000.0f, minPeak);
    state.lowestFrameLevel = lowestLevel;
    for (SAlignFrameRecord* frame : frames)
        if (frame) frame->normalization = LevelMatchFactor(minPeak, frame->histogramPeak);

    state.canvasStamp = NextUpdateStamp();
    return !(restart && restart->Wait(0));
}
