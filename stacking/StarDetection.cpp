#include "stacking/StarDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "stacking/FrameImage.h"
#include "stacking/NeighbourSpread.h"

namespace {

struct SPass {
    double fraction; // of X - M above the mean: the brightness threshold
    double contrast; // of the threshold above the mean: the minimum contrast
    int enoughStars; // the search stops after this pass when it found at least this many
};

constexpr SPass kPasses[] = {
    {0.75, 1.0, 32}, {0.33, 0.9, 32}, {0.15, 0.75, 32}, {0.10, 0.6, 16}, {0.04, 0.4, 0},
};
constexpr int kPassCount = int(sizeof(kPasses) / sizeof(kPasses[0]));
constexpr int kPassHalfWindow = 4;
constexpr int kFallbackHalfWindow = 12;
constexpr float kFallbackRadius = 12.0f;

uint16_t ClampWord(int64_t value) {
    return uint16_t(std::clamp<int64_t>(value, 0, 65535));
}

// Threshold T = M + trunc(f x (X - M)) and minimum contrast trunc(g x (T - M)), both 16-bit.
void PassLevels(const CImageHistogram& histogram, const SPass& pass, uint16_t& threshold,
                uint16_t& contrast) {
    const int mean = histogram.GetMean();
    const int range = int(histogram.GetMaximum()) - mean;
    threshold = ClampWord(mean + int64_t(std::trunc(pass.fraction * double(range))));
    contrast = ClampWord(int64_t(std::trunc(pass.contrast * double(int(threshold) - mean))));
}

// The part of the centroid that does not depend on the minimum contrast: fails when the window
// does not fit, the pixel is hot, a window sample exceeds it or no sample lies above the ring
// background. On success gives the refined position and the largest drop from the pixel to a
// window sample, so that every minimum contrast can be tested against it afterwards.
bool CentroidCore(const CImagePlane16& plane, int r, float& x, float& y, int& drop) {
    if (r < 1 || !(x >= 0.0f) || !(y >= 0.0f) || !(x < float(plane.width)) || !(y < float(plane.height)))
        return false;
    const int ix = int(x), iy = int(y);
    if (int64_t(ix) - r < 0 || int64_t(ix) + r >= plane.width || int64_t(iy) - r < 0 ||
        int64_t(iy) + r >= plane.height)
        return false;
    if (IsHotPixel(plane, ix, iy)) return false;

    const int p = plane.Row(iy)[ix];
    int lowest = p;
    for (int dy = -r; dy <= r; ++dy) {
        const uint16_t* row = plane.Row(iy + dy) + ix;
        for (int dx = -r; dx <= r; ++dx) {
            const int t = row[dx];
            if (t > p) return false;
            lowest = std::min(lowest, t);
        }
    }
    // A window of equal samples has its ring background at p, so nothing lies above it.
    if (lowest == p) return false;

    // Background: the element at floor(8r / 3) of the ascending border ring (each pixel once).
    const int ringCount = 8 * r;
    uint16_t small[8 * kFallbackHalfWindow];
    std::vector<uint16_t> large;
    uint16_t* ring = small;
    if (ringCount > int(sizeof(small) / sizeof(small[0]))) {
        large.resize(size_t(ringCount));
        ring = large.data();
    }
    int n = 0;
    const uint16_t* top = plane.Row(iy - r) + ix;
    const uint16_t* bottom = plane.Row(iy + r) + ix;
    for (int dx = -r; dx <= r; ++dx) {
        ring[n++] = top[dx];
        ring[n++] = bottom[dx];
    }
    for (int dy = -r + 1; dy <= r - 1; ++dy) {
        const uint16_t* row = plane.Row(iy + dy) + ix;
        ring[n++] = row[-r];
        ring[n++] = row[r];
    }
    const int rank = ringCount / 3;
    std::nth_element(ring, ring + rank, ring + ringCount);
    const int background = ring[rank];

    // 64-bit weight sum: the same value as a 32-bit one for every window the detector uses, and
    // no wrap-around for large windows.
    uint64_t sum = 0;
    float sumX = 0.0f, sumY = 0.0f;
    for (int dy = -r; dy <= r; ++dy) {
        const uint16_t* row = plane.Row(iy + dy) + ix;
        for (int dx = -r; dx <= r; ++dx) {
            const int t = row[dx];
            if (t > background) {
                const int64_t w = t - background;
                sum += uint64_t(w);
                sumX += float(w * dx);
                sumY += float(w * dy);
            }
        }
    }
    if (sum == 0) return false;
    x = x + sumX / float(sum);
    y = y + sumY / float(sum);
    drop = p - lowest;
    return true;
}

// A local maximum above the lowest threshold whose centroid succeeded.
struct SCandidate {
    uint16_t value;
    uint16_t drop;
    float x;
    float y;
};

// One scan for every pass at once: the passes differ only in the threshold a candidate must
// reach and the contrast its centroid must have, and the candidates of a higher threshold are
// a subset, in the same scan order, of those of a lower one.
void CollectCandidates(const CImagePlane16& plane, uint16_t lowestThreshold, std::vector<SCandidate>& out) {
    const int w = plane.width, h = plane.height;
    constexpr int kBlock = 16;
    for (int y = 1; y < h - 1; ++y) {
        const uint16_t* above = plane.Row(y - 1);
        const uint16_t* row = plane.Row(y);
        const uint16_t* below = plane.Row(y + 1);
        int x = 1;
        while (x < w - 1) {
            // Skip blocks that hold no sample at the threshold (the common case on the sky).
            if (x + kBlock <= w - 1) {
                uint16_t blockMax = 0;
                for (int i = 0; i < kBlock; ++i)
                    blockMax = std::max(blockMax, row[x + i]);
                if (blockMax < lowestThreshold) {
                    x += kBlock;
                    continue;
                }
            }
            const int end = std::min(x + kBlock, w - 1);
            for (; x < end; ++x) {
                const uint16_t p = row[x];
                if (p < lowestThreshold) continue;
                if (p < above[x - 1] || p < above[x] || p < above[x + 1] || p < row[x - 1] ||
                    p < row[x + 1] || p < below[x - 1] || p < below[x] || p < below[x + 1])
                    continue;
                float fx = float(x), fy = float(y);
                int drop = 0;
                if (CentroidCore(plane, kPassHalfWindow, fx, fy, drop))
                    out.push_back(SCandidate{p, uint16_t(drop), fx, fy});
            }
        }
    }
}

} // namespace

bool IsHotPixel(const CImagePlane16& plane, int x, int y) {
    if (plane.IsEmpty() || x < 1 || y < 1 || x > plane.width - 2 || y > plane.height - 2) return false;
    return IsSpikeValue(plane.Row(y)[x],
                        NeighbourSpreadAt(plane.Row(y - 1), plane.Row(y), plane.Row(y + 1), x));
}

bool CentroidStar(const CImagePlane16& plane, uint16_t minContrast, int halfWindow, float& x, float& y) {
    if (plane.IsEmpty()) return false;
    float fx = x, fy = y;
    int drop = 0;
    if (!CentroidCore(plane, halfWindow, fx, fy, drop) || drop < minContrast) return false;
    x = fx;
    y = fy;
    return true;
}

bool FindBrightestStar(const CImagePlane16& plane, const CImageHistogram& histogram, float& x, float& y,
                       float& radius) {
    if (plane.IsEmpty() || plane.width < 3 || plane.height < 3) return false;
    int best = 0, bestX = -1, bestY = -1;
    for (int py = 1; py < plane.height - 1; ++py) {
        const uint16_t* above = plane.Row(py - 1);
        const uint16_t* row = plane.Row(py);
        const uint16_t* below = plane.Row(py + 1);
        for (int px = 1; px < plane.width - 1; ++px) {
            const int p = row[px];
            if (p <= best) continue;
            if (!IsModestValue(p, NeighbourSpreadAt(above, row, below, px))) continue;
            best = p;
            bestX = px;
            bestY = py;
        }
    }
    if (bestX < 0) return false;

    uint16_t threshold, contrast;
    PassLevels(histogram, kPasses[kPassCount - 1], threshold, contrast);
    float fx = float(bestX), fy = float(bestY);
    if (!CentroidStar(plane, contrast, kFallbackHalfWindow, fx, fy)) return false;
    x = fx;
    y = fy;
    radius = kFallbackRadius;
    return true;
}

void FindStars(const CImagePlane16& plane, const CImageHistogram& histogram, CStarList& stars) {
    stars.RemoveAll();
    if (plane.IsEmpty() || plane.width < 3 || plane.height < 3) return;

    uint16_t thresholds[kPassCount], contrasts[kPassCount];
    uint16_t lowest = 65535;
    for (int i = 0; i < kPassCount; ++i) {
        PassLevels(histogram, kPasses[i], thresholds[i], contrasts[i]);
        lowest = std::min(lowest, thresholds[i]);
    }
    std::vector<SCandidate> candidates;
    CollectCandidates(plane, lowest, candidates);

    for (int i = 0; i < kPassCount; ++i) {
        stars.RemoveAll();
        int count = 0;
        for (const SCandidate& c : candidates)
            if (c.value >= thresholds[i] && c.drop >= contrasts[i]) ++count;
        stars.Reserve(count + 1);
        for (const SCandidate& c : candidates)
            if (c.value >= thresholds[i] && c.drop >= contrasts[i]) stars.Add(c.x, c.y, 1.0f);
        if (i < kPassCount - 1 && stars.GetSize() >= kPasses[i].enoughStars) return;
    }

    float bx, by, radius;
    if (!FindBrightestStar(plane, histogram, bx, by, radius)) return;
    const float limit = radius * radius;
    for (int i = stars.GetSize() - 1; i >= 0; --i) {
        const float dx = stars[i].x - bx, dy = stars[i].y - by;
        if (dx * dx + dy * dy < limit) stars.RemoveAt(i);
    }
    stars.Add(bx, by, 1.0f);
}

void DetectFrameStars(CFrameImage& frame, CStarList& stars) {
    const CImagePlane16& plane = frame.GetPlane();
    const CImageHistogram& histogram = frame.GetHistogram();
    FindStars(plane, histogram, stars);
    float centerX, centerY;
    frame.GetCenter(centerX, centerY);
    for (SStar& star : stars) {
        star.x = star.x * plane.scaleX - centerX;
        star.y = star.y * plane.scaleY - centerY;
    }
}
