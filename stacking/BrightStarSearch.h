#pragma once
// The match search for frames whose stars carry their brightness: candidate transforms come from
// pairs of the frame's brightest stars laid onto pairs of the map's brightest stars of the same
// length, and each candidate is scored by how many of the frame's bright stars then land on any
// map star. The work depends only on the two bounded sets of bright stars, not on how many stars
// the frames hold, so dense fields of thousands of stars match in milliseconds; the caller then
// refines the best candidate over every star and decides whether it is real.
//
// Pairs are tried brightest first; the search stops at the first candidate that puts half of the
// frame's bright stars (at least kMinMatchedStars) onto map stars. Everything runs in a fixed
// order without random draws, so the same stars always give the same candidate.
//
// Threading: no state of its own; the map is only read. The candidates are scored in rounds on
// the calling thread's OpenMP team (base/ComputeThreads.h) and chosen in their fixed order
// afterwards, so the candidate is the same for any number of threads.
#include <span>

#include "stacking/StarList.h"
#include "stacking/StarMap.h"
#include "stacking/StarMatching.h"

class CEvent;

// The frame's bright stars considered, and the map's.
constexpr int kBrightFrameStars = 40;
constexpr int kBrightMapStars = 80;

// Fills `match` with the best candidate transform of `frameStars` (with `flux`, one value per
// star) onto the map and gives the number of bright frame stars it places on map stars; 0 when
// there is no candidate (fewer than 3 stars of known brightness on either side, or no pair of
// similar length). Stops early, with the best so far, when the restart event is set.
int SearchBrightStars(const CEvent* restart, const CStarList& frameStars, std::span<const float> flux,
                      const CStarMap& map, SStarMatch& match);
