#pragma once
// The quality selection of a stack: which aligned frames stay out of the stacked image because
// their stars are too wide ("maxFwhm", pixels; 0 = no limit) or because they are not among the
// best "keepBest" percent (ranked by FWHM, then noise, then frame order; 100 = every frame).
// Only aligned, included frames with a measured FWHM take part; the others keep their own
// state. The reason a frame is left out reads "FWHM 4.8 > 4.0" or "not among the best 50 %".
//
// Threading: plain functions over the caller's records.
#include <span>
#include <string>
#include <vector>

#include "stacking/FrameAlignment.h"

struct SQualitySettings {
    float maxFwhm = 0.0f;
    float keepBest = 100.0f;
    bool IsActive() const { return maxFwhm > 0.0f || keepBest < 100.0f; }
};

// One entry per record: empty when the frame is kept (or not a candidate), else the reason.
std::vector<std::string> SelectByQuality(std::span<const SAlignFrameRecord* const> records,
                                         const SQualitySettings& settings);
