#pragma once
// CStarMap: the reference star map of one alignment pass. It holds the merged stars of every
// frame aligned so far in reference coordinates (a star's weight counts the frames merged into
// it), a CStarGrid over them for nearest-star queries, and the footprint of every aligned frame,
// which tells what part of the sky the map already covers.
//
// Threading: none of its own; a map belongs to one alignment pass on one thread.
#include <numbers>
#include <vector>

#include "base/Array.h"
#include "image/Transform2D.h"
#include "stacking/StarGrid.h"
#include "stacking/StarList.h"

// One full turn in radians, as a float: the rotations of the alignment lie in 0..kTwoPi.
constexpr float kTwoPi = float(2.0 * std::numbers::pi);

// The area of one aligned frame: its half extents, its alignment and the inverse transform
// from reference to frame coordinates.
struct SFrameFootprint {
    float halfWidth = 0.0f;
    float halfHeight = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float rotation = 0.0f;
    Transform2D inverse;
};

class CStarMap {
public:
    CStarMap() : m_grid(m_stars) { m_grid.Build(); }
    CStarMap(const CStarMap&) = delete;
    CStarMap& operator=(const CStarMap&) = delete;

    bool IsEmpty() const { return m_stars.IsEmpty(); }
    const CStarList& GetStars() const { return m_stars; }
    const CStarGrid& GetGrid() const { return m_grid; }
    const TArray<SFrameFootprint>& GetFootprints() const { return m_footprints; }

    // Index of the nearest map star closer than `radius`, or -1 (see CStarGrid).
    int FindNearestStar(float x, float y, float radius) const { return m_grid.FindNearestStar(x, y, radius); }
    // Makes the grid cover the bounding box of `stars`.
    void ExtendTo(const CStarList& stars) { m_grid.ExtendTo(stars); }
    // Makes room for `more` stars beyond those of the map, so that a merge of thousands of
    // stars does not regrow the list every 10 stars.
    void Reserve(int more);
    // Appends a star with its brightness (0 = unknown) and puts it into the grid; returns its
    // index.
    int AddStar(const SStar& star, float brightness = 0.0f);
    // Adds 1.0 to the weight w of map star `index` and moves it to old + (star - old) / w, the
    // running mean of every position merged into it; it keeps the higher brightness.
    void MergeIntoStar(int index, const SStar& star, float brightness = 0.0f);
    // The brightness of every map star, in list order: the highest flux of the frame stars
    // merged into it.
    const std::vector<float>& GetBrightness() const { return m_brightness; }

    // Appends the footprint of a frame with half extents (halfWidth, halfHeight) aligned by
    // (offsetX, offsetY, rotation).
    void AddFootprint(float halfWidth, float halfHeight, float offsetX, float offsetY, float rotation);
    // True when the reference point lies inside the area of some aligned frame.
    bool IsCovered(float x, float y) const;

private:
    CStarList m_stars;
    std::vector<float> m_brightness;
    CStarGrid m_grid;
    TArray<SFrameFootprint> m_footprints;
};
