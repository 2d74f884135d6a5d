#include "stacking/BrightStarSearch.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/Sync.h"
#include "stacking/MatchRefinement.h"

namespace {

// Two pairs whose lengths differ by more than this cannot be the same two stars.
constexpr float kLengthTolerance = 1.5f;
constexpr int kRestartPollInterval = 64;

struct SPair {
    float length = 0.0f;
    float angle = 0.0f; // of the vector from star a to star b
    int a = 0;
    int b = 0;
};

// Indices of up to `count` stars with positive brightness, brightest first (lower index on ties).
std::vector<int> Brightest(std::span<const float> brightness, int count) {
    std::vector<int> order;
    for (size_t i = 0; i < brightness.size(); ++i)
        if (brightness[i] > 0.0f && std::isfinite(brightness[i])) order.push_back(int(i));
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return brightness[size_t(x)] > brightness[size_t(y)]; });
    if (int(order.size()) > count) order.resize(size_t(count));
    return order;
}

SPair MakePair(const SStar& a, const SStar& b, int ia, int ib) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return SPair{std::sqrt(dx * dx + dy * dy), std::atan2(dy, dx), ia, ib};
}

float NormalizeAngle(float angle) {
    float a = std::fmod(angle, kTwoPi);
    if (a < 0.0f) a += kTwoPi;
    if (a >= kTwoPi) a = 0.0f;
    return a;
}

} // namespace

int SearchBrightStars(const CEvent* restart, const CStarList& frameStars, std::span<const float> flux,
                      const CStarMap& map, SStarMatch& match) {
    if (flux.size() != size_t(frameStars.GetSize())) return 0;
    const std::vector<int> frame = Brightest(flux, kBrightFrameStars);
    const std::vector<int> reference = Brightest(map.GetBrightness(), kBrightMapStars);
    if (frame.size() < 3 || reference.size() < 3) return 0;
    const CStarList& mapStars = map.GetStars();

    // Every pair of bright map stars, both ways round, by length.
    std::vector<SPair> mapPairs;
    mapPairs.reserve(reference.size() * (reference.size() - 1));
    for (size_t i = 0; i < reference.size(); ++i)
        for (size_t j = 0; j < reference.size(); ++j)
            if (i != j)
                mapPairs.push_back(
                    MakePair(mapStars[reference[i]], mapStars[reference[j]], reference[i], reference[j]));
    std::stable_sort(mapPairs.begin(), mapPairs.end(),
                     [](const SPair& x, const SPair& y) { return x.length < y.length; });

    const int nf = int(frame.size());
    const int goodEnough = std::max(kMinMatchedStars, (nf + 1) / 2);
    int best = 0;
    int polled = 0;
    // Frame pairs brightest first: (0, 1), then (0, 2), (1, 2), then (0, 3), ...
    for (int j = 1; j < nf; ++j)
        for (int i = 0; i < j; ++i) {
            if (++polled % kRestartPollInterval == 0 && restart && restart->Wait(0)) return best;
            const SStar& fi = frameStars[frame[size_t(i)]];
            const SPair pair = MakePair(fi, frameStars[frame[size_t(j)]], frame[size_t(i)], frame[size_t(j)]);
            auto first = std::lower_bound(mapPairs.begin(), mapPairs.end(), pair.length - kLengthTolerance,
                                          [](const SPair& p, float length) { return p.length < length; });
            for (auto it = first; it != mapPairs.end() && it->length <= pair.length + kLengthTolerance;
                 ++it) {
                const float rotation = NormalizeAngle(it->angle - pair.angle);
                const Transform2D turn = Transform2D::Rotation(rotation);
                float rx, ry;
                turn.Apply(fi.x, fi.y, rx, ry);
                const SStar& anchor = mapStars[it->a];
                const float ox = anchor.x - rx, oy = anchor.y - ry;
                int placed = 0;
                for (int k = 0; k < nf; ++k) {
                    // Not enough stars left to beat the best: give up on this candidate.
                    if (placed + (nf - k) <= best) break;
                    const SStar& s = frameStars[frame[size_t(k)]];
                    float x, y;
                    turn.Apply(s.x, s.y, x, y);
                    if (map.FindNearestStar(x + ox, y + oy, kMatchRadius) >= 0) ++placed;
                }
                if (placed > best) {
                    best = placed;
                    match.rotation = rotation;
                    match.offsetX = ox;
                    match.offsetY = oy;
                    match.framePivot = fi;
                    match.referencePivot = anchor;
                    if (best >= goodEnough) return best;
                }
            }
        }
    return best;
}
