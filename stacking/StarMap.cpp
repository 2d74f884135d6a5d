/*
 * Keeps the star list, the brightness vector and the grid in step, so one index names the same
 * star in all three. New stars enter the list before the grid, and merged stars move only through
 * the grid, which keeps their cells right. Footprints are stored apart and serve the coverage
 * test.
 */
#include "stacking/StarMap.h"

#include <algorithm>
#include <new>

#include "base/Exception.h"

void CStarMap::Reserve(int more) {
    const int count = m_stars.GetSize() + std::max(more, 0);
    m_stars.Reserve(count);
    try {
        m_brightness.reserve(size_t(count));
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

int CStarMap::AddStar(const SStar& star, float brightness) {
    const int index = m_stars.Add(star);
    m_brightness.push_back(brightness);
    m_grid.Insert(index);
    return index;
}

void CStarMap::MergeIntoStar(int index, const SStar& star, float brightness) {
    m_brightness[size_t(index)] = std::max(m_brightness[size_t(index)], brightness);
    SStar& old = m_stars[index];
    old.weight += 1.0f;
    const float w = old.weight;
    // Stars at x = 10, 12 and 14 give 10 + 2 / 2 = 11, then 11 + 3 / 3 = 12, their mean.
    m_grid.Move(index, old.x + (star.x - old.x) / w, old.y + (star.y - old.y) / w);
}

void CStarMap::AddFootprint(float halfWidth, float halfHeight, float offsetX, float offsetY, float rotation) {
    SFrameFootprint footprint;
    footprint.halfWidth = halfWidth;
    footprint.halfHeight = halfHeight;
    footprint.offsetX = offsetX;
    footprint.offsetY = offsetY;
    footprint.rotation = rotation;
    // Undoes the alignment in reverse order: the offset comes off first, then the rotation is
    // completed to a full turn.
    footprint.inverse = Transform2D::Then(Transform2D::Translation(-offsetX, -offsetY),
                                          Transform2D::Rotation(kTwoPi - rotation));
    m_footprints.Add(footprint);
}

bool CStarMap::IsCovered(float x, float y) const {
    for (const SFrameFootprint& f : m_footprints) {
        float fx, fy;
        f.inverse.Apply(x, y, fx, fy);
        if (-f.halfWidth <= fx && fx < f.halfWidth && -f.halfHeight <= fy && fy < f.halfHeight) return true;
    }
    return false;
}
