#include "stacking/BrightStarSearch.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/Parallel.h"
#include "base/Sync.h"
#include "stacking/MatchRefinement.h"

namespace {

// Two pairs whose lengths differ by more than this cannot be the same two stars.
constexpr float kLengthTolerance = 1.5f;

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
    // Only the first `count` are ordered: the brighter first, the lower index on ties.
    const size_t kept = std::min(order.size(), size_t(std::max(count, 0)));
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(kept), order.end(), [&](int x, int y) {
        const float bx = brightness[size_t(x)], by = brightness[size_t(y)];
        return bx > by || (bx == by && x < y);
    });
    order.resize(kept);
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

// The frame pairs of one round of scoring start with one pair and double each round, so that a
// match among the first pairs (the usual case) is found at once while the later rounds hold
// enough candidates to share among threads.
constexpr size_t kFirstRoundPairs = 1;
// A round with fewer candidates is scored on the calling thread alone.
constexpr size_t kParallelCandidates = 64;

// A candidate transform: the frame pair laid onto the map pair.
struct SCandidate {
    int framePair = 0;
    int mapPair = 0;
};

struct SPlacement {
    float rotation = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
};

// The rotation and translation that carry star a of the frame pair onto star a of the map pair,
// turning the pair's direction onto the map pair's.
SPlacement PlaceCandidate(const CStarList& frameStars, const CStarList& mapStars, const SPair& framePair,
                          const SPair& mapPair) {
    SPlacement p;
    p.rotation = NormalizeAngle(mapPair.angle - framePair.angle);
    float rx, ry;
    const SStar& fi = frameStars[framePair.a];
    Transform2D::Rotation(p.rotation).Apply(fi.x, fi.y, rx, ry);
    const SStar& anchor = mapStars[mapPair.a];
    p.offsetX = anchor.x - rx;
    p.offsetY = anchor.y - ry;
    return p;
}

// The number of the bright frame stars that the candidate places within the match radius of a
// map star. Counting stops once the stars left cannot lift the count above `floor`; the count
// is then at most `floor` and no longer exact.
int ScoreCandidate(const CStarMap& map, const CStarList& frameStars, const std::vector<int>& frame,
                   const SPlacement& p, int floor) {
    const Transform2D turn = Transform2D::Rotation(p.rotation);
    const int nf = int(frame.size());
    int placed = 0;
    for (int k = 0; k < nf; ++k) {
        if (placed + (nf - k) <= floor) break;
        const SStar& s = frameStars[frame[size_t(k)]];
        float x, y;
        turn.Apply(s.x, s.y, x, y);
        if (map.FindNearestStar(x + p.offsetX, y + p.offsetY, kMatchRadius) >= 0) ++placed;
    }
    return placed;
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

    // Frame pairs brightest first: (0, 1), then (0, 2), (1, 2), then (0, 3), ...
    const int nf = int(frame.size());
    std::vector<SPair> framePairs;
    framePairs.reserve(size_t(nf) * size_t(nf - 1) / 2);
    for (int j = 1; j < nf; ++j)
        for (int i = 0; i < j; ++i)
            framePairs.push_back(MakePair(frameStars[frame[size_t(i)]], frameStars[frame[size_t(j)]],
                                          frame[size_t(i)], frame[size_t(j)]));

    // The candidates are tried in a fixed order: frame pairs as above, and for each the map pairs
    // of similar length by length. The best is the first one that places the most stars, or the
    // first one that places enough. Each round scores its candidates independently against the
    // best of the rounds before it (on any number of threads) and then walks them in order, so
    // the result is the one a single walk over all candidates gives.
    const int goodEnough = std::max(kMinMatchedStars, (nf + 1) / 2);
    int best = 0;
    std::vector<SCandidate> candidates;
    std::vector<int> scores;
    size_t roundPairs = kFirstRoundPairs;
    for (size_t first = 0; first < framePairs.size(); first += roundPairs, roundPairs *= 2) {
        if (restart && restart->Wait(0)) return best;
        const size_t last = std::min(framePairs.size(), first + roundPairs);
        candidates.clear();
        for (size_t f = first; f < last; ++f) {
            const float length = framePairs[f].length;
            auto it = std::lower_bound(mapPairs.begin(), mapPairs.end(), length - kLengthTolerance,
                                       [](const SPair& p, float l) { return p.length < l; });
            for (; it != mapPairs.end() && it->length <= length + kLengthTolerance; ++it)
                candidates.push_back(SCandidate{int(f), int(it - mapPairs.begin())});
        }
        const int count = int(candidates.size());
        scores.assign(candidates.size(), 0);
        const int floor = best;
        auto score = [&](int c) {
            const SCandidate& candidate = candidates[size_t(c)];
            const SPlacement p = PlaceCandidate(frameStars, mapStars, framePairs[size_t(candidate.framePair)],
                                                mapPairs[size_t(candidate.mapPair)]);
            scores[size_t(c)] = ScoreCandidate(map, frameStars, frame, p, floor);
        };
        if (candidates.size() < kParallelCandidates || !ParallelTeamsAllowed()) {
            for (int c = 0; c < count; ++c)
                score(c);
        } else {
#pragma omp parallel for schedule(static)
            for (int c = 0; c < count; ++c)
                score(c);
        }
        for (int c = 0; c < count; ++c) {
            if (scores[size_t(c)] <= best) continue;
            best = scores[size_t(c)];
            const SCandidate& candidate = candidates[size_t(c)];
            const SPair& framePair = framePairs[size_t(candidate.framePair)];
            const SPair& mapPair = mapPairs[size_t(candidate.mapPair)];
            const SPlacement p = PlaceCandidate(frameStars, mapStars, framePair, mapPair);
            match.rotation = p.rotation;
            match.offsetX = p.offsetX;
            match.offsetY = p.offsetY;
            match.framePivot = frameStars[framePair.a];
            match.referencePivot = mapStars[mapPair.a];
            if (best >= goodEnough) return best;
        }
    }
    return best;
}
