/*
 * Gives every frame left out of the stack a reason text at its record's index. The width limit
 * comes first, so the percentage then counts only the frames that passed it.
 */
#include "stacking/QualitySelection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string FormatFigures(const char* format, double a, double b = 0.0) {
    char text[96];
    // A format with a single figure ignores b.
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

} // namespace

std::vector<std::string> SelectByQuality(std::span<const SAlignFrameRecord* const> records,
                                         const SQualitySettings& settings) {
    std::vector<std::string> reasons(records.size());
    if (!settings.IsActive()) return reasons;
    std::vector<size_t> ranked;
    for (size_t i = 0; i < records.size(); ++i) {
        const SAlignFrameRecord* r = records[i];
        // The negated comparison also rejects a NaN width, which would break the sort's ordering.
        if (!r || !r->aligned || !r->include || !(r->fwhm > 0.0f)) continue;
        if (settings.maxFwhm > 0.0f && r->fwhm > settings.maxFwhm) {
            reasons[i] = FormatFigures("FWHM %.1f > %.1f", r->fwhm, settings.maxFwhm);
            continue;
        }
        ranked.push_back(i);
    }
    if (settings.keepBest >= 100.0f || ranked.empty()) return reasons;
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
        if (records[a]->fwhm != records[b]->fwhm) return records[a]->fwhm < records[b]->fwhm;
        return records[a]->noise < records[b]->noise;
    });
    // At least one frame is always kept.
    const double share = std::max(0.0, double(settings.keepBest)) / 100.0;
    // The share rounds up: 50 % of 5 frames is 2.5 and keeps 3. Without the 1e-9, 7 % of 100
    // frames computes to slightly above 7 and would keep 8.
    const size_t keep = std::max<size_t>(1, size_t(std::ceil(share * double(ranked.size()) - 1e-9)));
    for (size_t k = keep; k < ranked.size(); ++k)
        reasons[ranked[k]] = FormatFigures("not among the best %g %%", settings.keepBest);
    return reasons;
}
