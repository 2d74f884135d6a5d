#include "stacking/StarMatching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/Random.h"
#include "base/Sync.h"

namespace {

constexpr float kPi = float(std::numbers::pi);
constexpr float kGoodScore = 0.6f;
constexpr int kTrialCount = 20;
// Every polar search draws its trials from a sequence of its own that starts here, so a frame's
// match does not depend on other threads' draws or on the run: the same frames give the same
// alignment, and so the same stacked bits, with any number of engine workers.
constexpr unsigned kTrialSeed = 1;
constexpr int kRestartPollInterval = 25;
// The polar search gives up with its best match after scoring this many stars in all; normal
// frames need a small fraction of it, while frames of noise or patterns with thousands of
// "stars" would otherwise keep the search busy for hours.
constexpr int64_t kMaxScoredStars = int64_t(1) << 27;
// Frame polar lists are kept for reuse across reference pivots while they need no more than this
// many entries in all.
constexpr size_t kMaxCachedPolarStars = size_t(1) << 22;

bool RestartRequested(const CEvent* restart) {
    return restart && restart->Wait(0);
}

void Rotate(float theta, const SStar& star, float& x, float& y) {
    Transform2D::Rotation(theta).Apply(star.x, star.y, x, y);
}

// Index of the star of `stars` nearest to `target` (the first on ties).
int NearestStar(const CStarList& stars, const SStar& target) {
    int best = 0;
    float bestDistance = 0.0f;
    for (int i = 0; i < stars.GetSize(); ++i) {
        const float dx = stars[i].x - target.x, dy = stars[i].y - target.y;
        const float d = dx * dx + dy * dy;
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

// The ordered pair (i, j) of `searched` whose vector from i to j best resembles the vector from
// pair0 to pair1 in length and direction; gives the angle from the pair's vector to it, in
// -pi..pi, and the pivot i. False when the list has no pair.
bool TwoStarSearch(const SStar& pair0, const SStar& pair1, const CStarList& searched, float& rotation,
                   int& pivot) {
    const float vx = pair1.x - pair0.x, vy = pair1.y - pair0.y;
    const float length = std::sqrt(vx * vx + vy * vy);
    const float angle = std::atan2(vy, vx);
    bool found = false;
    float bestCost = 0.0f;
    for (int i = 0; i < searched.GetSize(); ++i)
        for (int j = 0; j < searched.GetSize(); ++j) {
            if (i == j) continue;
            const float wx = searched[j].x - searched[i].x, wy = searched[j].y - searched[i].y;
            float d = std::atan2(wy, wx) - angle;
            if (d > kPi)
                d -= kTwoPi;
            else if (d < -kPi)
                d += kTwoPi;
            const float cost =
                std::max(std::fabs(std::sqrt(wx * wx + wy * wy) - length), std::fabs(3.0f * d));
            if (!found || cost < bestCost) {
                found = true;
                bestCost = cost;
                rotation = d;
                pivot = i;
            }
        }
    return found;
}

// The stars ordered by distance from the frame centre (0, 0), nearest first.
std::vector<SStar> ByDistanceFromCentre(const CStarList& stars) {
    std::vector<SStar> sorted(stars.begin(), stars.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const SStar& a, const SStar& b) {
        return a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y;
    });
    return sorted;
}

void BuildPolarList(const std::vector<SStar>& stars, const SStar& pivot, std::vector<SPolarStar>& out) {
    out.resize(stars.size());
    for (size_t i = 0; i < stars.size(); ++i)
        out[i] = ToPolarStar(pivot, stars[i]);
    std::stable_sort(out.begin(), out.end(),
                     [](const SPolarStar& a, const SPolarStar& b) { return a.angle < b.angle; });
}

// Share of the stars of the shorter polar list (the reference one on equal lengths) that land
// within 2 units of a star of the other list when the frame list is turned by `rotation`, each
// counted by its closeness: (2 - d) / 2 per star, over the shorter list's length. Gives up with
// -1 as soon as the stars left could no longer lift the score above `toBeat`: each adds at most
// 1, and the margin covers the rounding of the float sum many times over.
float ScoreRotation(const std::vector<SPolarStar>& reference, const std::vector<SPolarStar>& frame,
                    float rotation, float toBeat) {
    const bool frameIsShorter = frame.size() < reference.size();
    const std::vector<SPolarStar>& shorter = frameIsShorter ? frame : reference;
    const std::vector<SPolarStar>& other = frameIsShorter ? reference : frame;
    const float turn = frameIsShorter ? rotation : kTwoPi - rotation;
    const int n = int(other.size());
    const double count = double(shorter.size());
    const bool canGiveUp = shorter.size() <= 10000;
    const double target = double(toBeat) * count - (1e-3 + 1e-6 * count * count);
    float sum = 0.0f;
    // The first star of the other list (from index 1) whose angle is not below the turned angle:
    // the turned angles grow with the list until they wrap past 2 pi, so a forward walk that
    // restarts whenever an angle drops finds the same star as a binary search would.
    int next = 1;
    float previous = 0.0f;
    for (size_t s = 1; s < shorter.size(); ++s) {
        if (canGiveUp && double(sum) + double(shorter.size() - s) < target) return -1.0f;
        const SPolarStar& star = shorter[s];
        const float angle = std::fmod(star.angle + turn, kTwoPi);
        if (angle < previous) next = 1;
        previous = angle;
        while (next < n && other[size_t(next)].angle < angle)
            ++next;
        const int at = n > 2 && next < n ? next : n - 1;
        // The star before it, cyclically over the stars other than the pivot.
        const int before = at > 1 ? at - 1 : n - 1;
        double nearest = 1e8;
        for (int candidate : {at, before}) {
            const double r1 = star.radius, r2 = other[size_t(candidate)].radius;
            // Two points whose radii differ by more than the match radius lie farther apart than
            // that (with a margin far above the rounding of the formula): they cannot count.
            if (std::fabs(r1 - r2) > kMatchRadius + 1e-3) continue;
            const double delta = double(other[size_t(candidate)].angle) - double(angle);
            nearest = std::min(nearest, r1 * r1 + r2 * r2 - 2.0 * r1 * r2 * std::cos(delta));
        }
        // Rounding can leave a coincident pair slightly below zero.
        const float d = float(std::sqrt(std::max(nearest, 0.0)));
        if (d < kMatchRadius) sum += (kMatchRadius - d) / 2.0f;
    }
    return sum / float(shorter.size());
}

struct SPolarSearch {
    float score = 0.0f;
    float rotation = 0.0f;
    int referencePivot = 0;
    int framePivot = 0;
    int64_t work = 0; // stars scored so far
};

// 20 random reference stars, each tried against every frame star at a similar radius; raises
// the search's best score. True when the score went above the good-enough level or the search
// has used up its work.
bool RunTrial(const std::vector<SPolarStar>& reference, const std::vector<SPolarStar>& frame,
              int referencePivot, int framePivot, CRandomSequence& random, SPolarSearch& best) {
    const int nr = int(reference.size()), nf = int(frame.size());
    const int64_t scored = int64_t(std::min(reference.size(), frame.size()));
    for (int trial = 0; trial < kTrialCount; ++trial) {
        const SPolarStar& k = reference[size_t(random.InRange(1, nr - 1))];
        for (int i = 1; i < nf; ++i) {
            const SPolarStar& f = frame[size_t(i)];
            if (std::fabs(f.radius - k.radius) > kMatchRadius) continue;
            const float candidate = f.angle < k.angle ? k.angle - f.angle : kTwoPi - (f.angle - k.angle);
            const float score = ScoreRotation(reference, frame, candidate, best.score);
            best.work += scored;
            if (score > best.score) {
                best.score = score;
                best.rotation = candidate;
                best.referencePivot = referencePivot;
                best.framePivot = framePivot;
                if (best.score > kGoodScore) return true;
            }
            if (best.work > kMaxScoredStars) return true;
        }
    }
    return false;
}

SStarMatch PolarSearch(const CEvent* restart, const CStarList& frameStars, const CStarList& referenceStars) {
    const std::vector<SStar> frame = ByDistanceFromCentre(frameStars);
    const std::vector<SStar> reference = ByDistanceFromCentre(referenceStars);
    const size_t nf = frame.size();

    const bool cacheFrameLists = nf * nf <= kMaxCachedPolarStars;
    std::vector<std::vector<SPolarStar>> framePolar(cacheFrameLists ? nf : 1);
    std::vector<SPolarStar> referencePolar;
    SPolarSearch best;
    CRandomSequence random(kTrialSeed);
    bool done = false;
    for (size_t r = 0; r < reference.size() && !done; ++r) {
        BuildPolarList(reference, reference[r], referencePolar);
        for (size_t f = 0; f < nf && !done; ++f) {
            std::vector<SPolarStar>& polar = framePolar[cacheFrameLists ? f : 0];
            if (!cacheFrameLists || polar.empty()) BuildPolarList(frame, frame[f], polar);
            done = RunTrial(referencePolar, polar, int(r), int(f), random, best);
            if (f % kRestartPollInterval == 0 && RestartRequested(restart)) done = true;
        }
        if (RestartRequested(restart)) done = true;
    }

    SStarMatch match;
    match.referencePivot = reference[size_t(best.referencePivot)];
    match.framePivot = frame[size_t(best.framePivot)];
    match.rotation = best.rotation;
    float x, y;
    Rotate(match.rotation, match.framePivot, x, y);
    match.offsetX = match.referencePivot.x - x;
    match.offsetY = match.referencePivot.y - y;
    return match;
}

} // namespace

SPolarStar ToPolarStar(const SStar& pivot, const SStar& star) {
    const float dx = star.x - pivot.x, dy = star.y - pivot.y;
    SPolarStar polar;
    if (dx == 0.0f && dy == 0.0f) return polar;
    polar.angle = std::fmod(std::atan2(dy, dx) + kTwoPi, kTwoPi);
    polar.radius = std::sqrt(dx * dx + dy * dy);
    return polar;
}

SStarMatch MatchStars(const CEvent* restart, const CStarList& frameStars, const CStarList& referenceStars) {
    SStarMatch match;
    const int nf = frameStars.GetSize(), nr = referenceStars.GetSize();
    if (nf == 0 || nr == 0) return match;

    if (nf == 1 || nr == 1) {
        // Translation only, onto the nearest star of the other list.
        if (nf == 1) {
            match.framePivot = frameStars[0];
            match.referencePivot = referenceStars[NearestStar(referenceStars, frameStars[0])];
        } else {
            match.referencePivot = referenceStars[0];
            match.framePivot = frameStars[NearestStar(frameStars, referenceStars[0])];
        }
        match.offsetX = match.referencePivot.x - match.framePivot.x;
        match.offsetY = match.referencePivot.y - match.framePivot.y;
        return match;
    }

    float rotation = 0.0f, x, y;
    int pivot = 0;
    if (nf == 2) {
        if (!TwoStarSearch(frameStars[0], frameStars[1], referenceStars, rotation, pivot)) return match;
        match.rotation = rotation;
        match.framePivot = frameStars[0];
        match.referencePivot = referenceStars[pivot];
    } else if (nr == 2) {
        // The pair search runs from the reference to the frame; its rotation is turned around.
        if (!TwoStarSearch(referenceStars[0], referenceStars[1], frameStars, rotation, pivot)) return match;
        match.rotation = rotation >= 0.0f ? kTwoPi - rotation : -rotation;
        match.framePivot = frameStars[pivot];
        match.referencePivot = referenceStars[0];
    } else {
        return PolarSearch(restart, frameStars, referenceStars);
    }
    Rotate(match.rotation, match.framePivot, x, y);
    match.offsetX = match.referencePivot.x - x;
    match.offsetY = match.referencePivot.y - y;
    return match;
}

bool IsMatchAccepted(const CStarMap& map, const CStarList& transformedStars) {
    const int n = transformedStars.GetSize();
    int matched = 0, outside = 0;
    for (const SStar& s : transformedStars) {
        if (map.FindNearestStar(s.x, s.y, kMatchRadius) >= 0)
            ++matched;
        else if (!map.IsCovered(s.x, s.y))
            ++outside;
    }
    return (n <= 2 && matched >= 1) || (matched >= 3 && n - outside - matched < matched);
}

void MergeStars(CStarMap& map, const CStarList& transformedStars, std::span<const float> flux) {
    map.ExtendTo(transformedStars);
    map.Reserve(transformedStars.GetSize());
    const bool bright = flux.size() == size_t(transformedStars.GetSize());
    for (int i = 0; i < transformedStars.GetSize(); ++i) {
        const SStar& s = transformedStars[i];
        const float brightness = bright ? flux[size_t(i)] : 0.0f;
        const int index = map.FindNearestStar(s.x, s.y, kMatchRadius);
        if (index < 0)
            map.AddStar(SStar{s.x, s.y, 1.0f}, brightness);
        else
            map.MergeIntoStar(index, s, brightness);
    }
}
