/*
 * Measures the sky level and noise of a plane, the size and roundness of single stars, and the
 * medians of these figures for a whole frame. MeasureFrameQuality runs MeasureBackground first,
 * because the noise it finds sets the peak a star needs to count as well measured. MeasureStar
 * then takes a local sky from a ring around each star and derives the shape from the second
 * moments inside that ring. Nothing is kept between calls, and the plane is only read.
 */
#include "stacking/FrameQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/ImageHistogram.h"

namespace {

// For normally distributed values, sigma is 1.4826 times the median absolute deviation.
constexpr float kSigmaPerMad = 1.4826f;
// 2 sqrt(2 ln 2), the ratio of full width at half maximum to sigma of a Gaussian.
constexpr double kFwhmPerSigma = 2.354820045;
constexpr int kFirstRadius = 6;
constexpr int kMinRadius = 4;
constexpr int kMaxRadius = 20;
constexpr float kWindowSigmas = 3.5f;
constexpr float kMinPeakSigmas = 10.0f;
constexpr uint16_t kSaturated = 60000;

// The lower median of the `count` samples of the 65536-bin histogram.
int HistogramMedian(const std::vector<int64_t>& bins, int64_t count) {
    return HistogramLevelAt(bins, (count - 1) / 2);
}

// Reorders `values`. After nth_element everything before `mid` is no larger than values[mid], so
// for an even count the largest of that part is the lower middle value: {4, 1, 3, 2} gives upper
// 3, lower 2 and 2.5.
float Median(std::vector<float>& values) {
    if (values.empty()) return 0.0f;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    const float upper = values[mid];
    if (values.size() % 2) return upper;
    const float lower = *std::max_element(values.begin(), values.begin() + mid);
    return (lower + upper) / 2.0f;
}

uint16_t Sample(const CImagePlane16& plane, int x, int y) {
    return plane.pixels[int64_t(y) * plane.width + x];
}

// Median of the square ring of pixels at Chebyshev distance r + 2 and r + 3 from (cx, cy); false
// when the ring leaves the plane.
bool RingBackground(const CImagePlane16& plane, int cx, int cy, int r, float& background) {
    const int outer = r + 3;
    // This test also covers WindowMoments, which reads without bounds checks: its radius r lies
    // inside the ring's r + 3.
    if (cx - outer < 0 || cy - outer < 0 || cx + outer >= plane.width || cy + outer >= plane.height)
        return false;
    std::vector<float> ring;
    // The ring holds 16 x outer - 8 pixels, 136 for r = 6 (19 x 19 less 15 x 15), so the vector
    // never regrows.
    ring.reserve(size_t(16 * outer + 16));
    for (int dy = -outer; dy <= outer; ++dy)
        for (int dx = -outer; dx <= outer; ++dx)
            if (std::max(std::abs(dx), std::abs(dy)) >= r + 2)
                ring.push_back(float(Sample(plane, cx + dx, cy + dy)));
    background = Median(ring);
    return true;
}

struct SMoments {
    double flux = 0.0, xx = 0.0, yy = 0.0, xy = 0.0;
    float peak = 0.0f; // highest sample above the sky
    bool saturated = false;
    bool valid = false;
};

// Intensity-weighted moments of the pixels within radius r of (cx, cy) above `background`,
// about their own centroid.
SMoments WindowMoments(const CImagePlane16& plane, int cx, int cy, int r, float background) {
    SMoments m;
    double sx = 0.0, sy = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        double mx = 0.0, my = 0.0;
        if (pass == 1) {
            // Pass 0 sums signed weights, so pixels below the sky can bring the flux to zero or
            // less; returning here leaves `valid` false and avoids the divisions by it.
            if (m.flux <= 0.0) return m;
            mx = sx / m.flux;
            my = sy / m.flux;
        }
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                if (dx * dx + dy * dy > r * r) continue;
                const uint16_t v = Sample(plane, cx + dx, cy + dy);
                const double w = double(v) - background;
                if (pass == 0) {
                    m.flux += w;
                    sx += w * dx;
                    sy += w * dy;
                    m.peak = std::max(m.peak, float(w));
                    if (v >= kSaturated) m.saturated = true;
                } else {
                    const double px = dx - mx, py = dy - my;
                    m.xx += w * px * px;
                    m.yy += w * py * py;
                    m.xy += w * px * py;
                }
            }
    }
    m.xx /= m.flux;
    m.yy /= m.flux;
    m.xy /= m.flux;
    // Negative weights can also spoil the moments. These conditions make the moment matrix
    // positive definite, so both axes have a real, positive length.
    m.valid = m.xx > 0.0 && m.yy > 0.0 && m.xx * m.yy > m.xy * m.xy;
    return m;
}

} // namespace

void MeasureBackground(const CImagePlane16& plane, float& background, float& noise) {
    background = noise = 0.0f;
    const int64_t count = plane.GetPixelCount();
    if (count <= 0 || !plane.pixels) return;
    std::vector<int64_t> bins(65536, 0);
    for (int64_t i = 0; i < count; ++i)
        ++bins[plane.pixels[i]];
    background = float(HistogramMedian(bins, count));
    // The noise from the differences of horizontally neighbouring pixels, taken in disjoint
    // pairs: a gradient of the sky or the stars hardly change their spread, as they would the
    // spread of the samples themselves. Each difference has sqrt(2) times the noise.
    std::vector<int64_t> differences(65536, 0);
    // With an odd width the last column has no partner and is left out; a plane one pixel wide has
    // no pairs and keeps noise 0.
    int64_t pairs = 0;
    for (int y = 0; y < plane.height; ++y) {
        const uint16_t* row = plane.pixels + int64_t(y) * plane.width;
        for (int x = 0; x + 1 < plane.width; x += 2) {
            ++differences[size_t(std::abs(int(row[x + 1]) - int(row[x])))];
            ++pairs;
        }
    }
    // A median difference of 10 gives 14.826 / 1.414, a noise of about 10.5.
    if (pairs > 0) noise = kSigmaPerMad * float(HistogramMedian(differences, pairs)) / std::sqrt(2.0f);
}

SStarShape MeasureStar(const CImagePlane16& plane, float x, float y, float noise) {
    SStarShape shape;
    if (!std::isfinite(x) || !std::isfinite(y)) return shape;
    const int cx = int(std::lround(x)), cy = int(std::lround(y));
    int r = kFirstRadius;
    SMoments m;
    float background = 0.0f;
    // The first window has radius 6, the second is fitted to the width found: sigma 2 asks for 3.5
    // x 2 = 7 and is measured again, sigma 1.6 asks for ceil(5.6) = 6 and stops.
    for (int round = 0; round < 2; ++round) {
        if (!RingBackground(plane, cx, cy, r, background)) return shape;
        m = WindowMoments(plane, cx, cy, r, background);
        if (!m.valid) return shape;
        const double sigma = std::sqrt(std::max(m.xx, m.yy));
        const int wanted = std::clamp(int(std::ceil(kWindowSigmas * sigma)), kMinRadius, kMaxRadius);
        if (wanted == r) break;
        r = wanted;
    }
    const double mean = (m.xx + m.yy) / 2.0;
    // The eigenvalues of the moment matrix, mean ± diff, are the variances along the star's own
    // axes, whatever its orientation. With xx = 5, yy = 3, xy = 0 they are 5 and 3: roundness
    // sqrt(0.6) = 0.77, and fwhm 2.355 x sqrt(4) = 4.7.
    const double diff = std::sqrt(((m.xx - m.yy) / 2.0) * ((m.xx - m.yy) / 2.0) + m.xy * m.xy);
    const double major = mean + diff, minor = mean - diff;
    if (!(minor > 0.0)) return shape;
    shape.flux = float(m.flux);
    shape.fwhm = float(kFwhmPerSigma * std::sqrt(mean));
    shape.roundness = float(std::sqrt(minor / major));
    // The floor of 1 keeps a plane with zero noise from accepting any peak: it must still rise 10
    // units above the sky.
    shape.wellMeasured = !m.saturated && m.peak >= kMinPeakSigmas * std::max(noise, 1.0f);
    return shape;
}

SFrameQuality MeasureFrameQuality(const CImagePlane16& plane, const CStarList& pixelStars,
                                  std::vector<float>* flux) {
    SFrameQuality quality;
    MeasureBackground(plane, quality.background, quality.noise);
    // One entry per star, so a star skipped below keeps 0 and the indices still match
    // `pixelStars`.
    if (flux) flux->assign(size_t(pixelStars.GetSize()), 0.0f);
    std::vector<float> goodFwhm, goodRound, allFwhm, allRound;
    for (int i = 0; i < pixelStars.GetSize(); ++i) {
        const SStarShape shape = MeasureStar(plane, pixelStars[i].x, pixelStars[i].y, quality.noise);
        if (shape.flux <= 0.0f) continue;
        if (flux) (*flux)[size_t(i)] = shape.flux;
        allFwhm.push_back(shape.fwhm);
        allRound.push_back(shape.roundness);
        if (shape.wellMeasured) {
            goodFwhm.push_back(shape.fwhm);
            goodRound.push_back(shape.roundness);
        }
    }
    // Saturated or faint stars count only when no star is well measured; without any measured star
    // both medians are 0.
    const bool useGood = !goodFwhm.empty();
    quality.fwhm = Median(useGood ? goodFwhm : allFwhm);
    quality.roundness = Median(useGood ? goodRound : allRound);
    return quality;
}
