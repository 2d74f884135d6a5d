#include "stacking/MatchRefinement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

Transform2D MakeTransform(float offsetX, float offsetY, float rotation) {
    return Transform2D::Then(Transform2D::Rotation(rotation), Transform2D::Translation(offsetX, offsetY));
}

// Pairs every frame star, moved by the transform, with the nearest map star within the match
// radius: `from` gets the frame stars that found one, `to` their map stars. Gives the sum of
// the squared distances of the pairs.
double PairStars(const CStarMap& map, const CStarList& frameStars, const Transform2D& transform,
                 CStarList& from, CStarList& to) {
    from.RemoveAll();
    to.RemoveAll();
    from.Reserve(frameStars.GetSize());
    to.Reserve(frameStars.GetSize());
    double sum = 0.0;
    const CStarList& mapStars = map.GetStars();
    for (const SStar& s : frameStars) {
        float x, y;
        transform.Apply(s.x, s.y, x, y);
        const int index = map.FindNearestStar(x, y, kMatchRadius);
        if (index < 0) continue;
        const SStar& m = mapStars[index];
        from.Add(s.x, s.y);
        to.Add(m.x, m.y);
        const double dx = double(x) - m.x, dy = double(y) - m.y;
        sum += dx * dx + dy * dy;
    }
    return sum;
}

// The pairs whose distance under the transform is at most three times the median distance
// (and at least 0.1 units); true when some pair was dropped and at least two remain.
bool KeepConsistentPairs(const Transform2D& transform, const CStarList& from, const CStarList& to,
                         CStarList& keptFrom, CStarList& keptTo) {
    std::vector<float> distances(size_t(from.GetSize()));
    for (int i = 0; i < from.GetSize(); ++i) {
        float x, y;
        transform.Apply(from[i].x, from[i].y, x, y);
        distances[size_t(i)] = std::hypot(x - to[i].x, y - to[i].y);
    }
    std::vector<float> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float limit = std::max(3.0f * sorted[sorted.size() / 2], 0.1f);
    keptFrom.Reserve(from.GetSize());
    keptTo.Reserve(from.GetSize());
    for (int i = 0; i < from.GetSize(); ++i)
        if (distances[size_t(i)] <= limit) {
            keptFrom.Add(from[i]);
            keptTo.Add(to[i]);
        }
    return keptFrom.GetSize() >= 2 && keptFrom.GetSize() < from.GetSize();
}

} // namespace

void FitRigidTransform(const CStarList& from, const CStarList& to, float& offsetX, float& offsetY,
                       float& rotation) {
    const int n = std::min(from.GetSize(), to.GetSize());
    if (n == 0) return;
    double fx = 0.0, fy = 0.0, tx = 0.0, ty = 0.0;
    for (int i = 0; i < n; ++i) {
        fx += from[i].x;
        fy += from[i].y;
        tx += to[i].x;
        ty += to[i].y;
    }
    fx /= n;
    fy /= n;
    tx /= n;
    ty /= n;
    double theta = 0.0;
    if (n >= 2) {
        // The rotation maximising the sum of dot products of the centred pairs.
        double a = 0.0, b = 0.0;
        for (int i = 0; i < n; ++i) {
            const double px = from[i].x - fx, py = from[i].y - fy;
            const double qx = to[i].x - tx, qy = to[i].y - ty;
            a += px * qx + py * qy;
            b += px * qy - py * qx;
        }
        theta = std::atan2(b, a);
        if (theta < 0.0) theta += 2.0 * std::numbers::pi;
    }
    const double c = std::cos(theta), s = std::sin(theta);
    offsetX = float(tx - (c * fx - s * fy));
    offsetY = float(ty - (s * fx + c * fy));
    // A rotation a hair below 2 pi rounds up to it as a float; 0 is the same turn.
    rotation = float(theta);
    if (rotation >= kTwoPi) rotation = 0.0f;
}

SMatchFit RefineMatch(const CStarMap& map, const CStarList& frameStars, float offsetX, float offsetY,
                      float rotation) {
    SMatchFit fit;
    fit.offsetX = offsetX;
    fit.offsetY = offsetY;
    fit.rotation = rotation;
    fit.stars = frameStars.GetSize();
    CStarList from, to;
    double squares = PairStars(map, frameStars, MakeTransform(offsetX, offsetY, rotation), from, to);
    for (int round = 0; round < 2 && from.GetSize() >= 2; ++round) {
        FitRigidTransform(from, to, fit.offsetX, fit.offsetY, fit.rotation);
        squares = PairStars(map, frameStars, MakeTransform(fit.offsetX, fit.offsetY, fit.rotation), from, to);
    }
    // A last fit over the pairs that agree with it: blended stars and chance neighbours would
    // otherwise pull the transform off by far more than the centroids scatter.
    if (from.GetSize() >= 4) {
        CStarList keptFrom, keptTo;
        if (KeepConsistentPairs(MakeTransform(fit.offsetX, fit.offsetY, fit.rotation), from, to, keptFrom,
                                keptTo))
            FitRigidTransform(keptFrom, keptTo, fit.offsetX, fit.offsetY, fit.rotation);
    }
    fit.matched = from.GetSize();
    fit.residual = fit.matched > 0 ? float(std::sqrt(squares / fit.matched)) : 0.0f;
    return fit;
}

bool IsHonestMatch(const SMatchFit& fit) {
    if (fit.stars < kMinFrameStars) return false;
    const int needed = std::min(kMinMatchedStars, fit.stars);
    return fit.matched >= needed && fit.residual <= kMaxResidual;
}
