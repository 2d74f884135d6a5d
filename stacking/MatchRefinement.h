#pragma once
// The fit and the honesty test of a star match. A search gives a rotation and translation from
// a few pivot stars; the fit refines it by least squares over every frame star that then lies
// within the match radius of a map star, matches the stars again with the refined transform
// and fits once more. The test then decides whether the match is real: enough matched stars
// and a small residual.
//
// Threading: no state of its own; the map is only read.
#include "stacking/StarList.h"
#include "stacking/StarMap.h"
#include "stacking/StarMatching.h"

// A match needs at least this many matched stars; a frame with fewer stars (but at least
// kMinFrameStars) needs all of its stars matched.
constexpr int kMinMatchedStars = 6;
constexpr int kMinFrameStars = 3;
// Largest root mean square distance of the matched pairs after the fit. Centroids of the
// detector scatter by a few tenths of a pixel on faint stars, so real matches lie far below it,
// while pairs paired by chance within the match radius spread over its whole disc (a root mean
// square near 1.41 for a uniform spread).
constexpr float kMaxResidual = 1.5f;

struct SMatchFit {
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float rotation = 0.0f; // radians, 0..2 pi
    int stars = 0;         // frame stars
    int matched = 0;       // frame stars within the match radius of a map star
    float residual = 0.0f; // root mean square distance of those pairs
};

// The least-squares rotation and translation carrying the frame stars `from` onto the paired
// map points `to` (same length, at least 2 pairs; with fewer the translation of the centroids).
// Sums in double precision; the rotation is given in 0..2 pi.
void FitRigidTransform(const CStarList& from, const CStarList& to, float& offsetX, float& offsetY,
                       float& rotation);

// Refines the transform (offsetX, offsetY, rotation) of `frameStars` onto the map: pairs every
// frame star with the nearest map star within the match radius, fits over the pairs, pairs
// again with the fitted transform and fits again. The result carries the final transform with
// its matched count and residual. Fewer than two pairs leave the transform as given.
SMatchFit RefineMatch(const CStarMap& map, const CStarList& frameStars, float offsetX, float offsetY,
                      float rotation);

// Whether a fitted match is real: at least kMinMatchedStars matched, or all of a frame's stars
// when it has fewer but at least kMinFrameStars, and a residual of at most kMaxResidual.
bool IsHonestMatch(const SMatchFit& fit);
