#pragma once
// Star matching: the rotation and translation that carry a frame's stars onto a reference star
// list, the test that decides whether such a match is trustworthy, and the merge of a matched
// frame into the reference star map.
//
// Transform convention: a frame point p maps to the reference point R(theta) p + t, where
// R(theta) turns (x, y) into (x cos theta - y sin theta, x sin theta + y cos theta).
//
// MatchStars picks its method by the list sizes: with one star on either side it translates
// onto the nearest star, with two it compares star pairs, otherwise it runs the polar search:
// pivot stars are taken from the frame centres outward, every other star is seen from the pivot
// by angle and radius, and candidate rotations are scored by how many stars then coincide
// within 2 units. The search stops at the first score above 0.6, or with the best match found
// after scoring about 1.3 x 10^8 stars in all (a few seconds; matching frames of up to about 200
// stars needs less), so a frame of noise with thousands of "stars" cannot hold up the
// alignment for hours. The random trials draw from a sequence of the library's generator that
// every search starts afresh (base/Random.h), so the same lists always give the same match.
//
// Threading: no state of its own. MatchStars polls the restart event (may be null) and gives
// back the best match found so far when it is set.
#include <span>

#include "stacking/StarList.h"
#include "stacking/StarMap.h"

class CEvent;

// Frame stars and map stars closer than this count as the same star.
constexpr float kMatchRadius = 2.0f;

// A star seen from a pivot star: angle in 0 <= angle < 2 pi from +x toward +y, and distance.
struct SPolarStar {
    float angle = 0.0f;
    float radius = 0.0f;
};

// The star `star` seen from `pivot`; a star on the pivot has angle 0 and radius 0.
SPolarStar ToPolarStar(const SStar& pivot, const SStar& star);

struct SStarMatch {
    SStar referencePivot;
    SStar framePivot;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float rotation = 0.0f; // radians; 0..2 pi from the polar search
};

// The transform of the frame stars onto the reference stars; the identity when either list is
// empty.
SStarMatch MatchStars(const CEvent* restart, const CStarList& frameStars, const CStarList& referenceStars);

// The acceptance test of a frame whose stars were transformed into reference coordinates.
// A star is matched when a map star lies within 2.0 of it, and outside when it is not matched
// and lies outside the area of every frame aligned so far. With N stars, M matched and O
// outside, the match is accepted when N <= 2 and M >= 1, or when M >= 3 and fewer than M stars
// fall into covered sky without matching (N - O - M < M).
bool IsMatchAccepted(const CStarMap& map, const CStarList& transformedStars);

// Merges transformed frame stars into the map in order: a star within 2.0 of a map star moves
// that star to the running mean of its merged positions (and adds 1 to its weight); any other
// star is appended with weight 1.0. `flux`, when it holds one value per star, gives the map
// stars their brightness.
void MergeStars(CStarMap& map, const CStarList& transformedStars, std::span<const float> flux = {});
