#pragma once
// SStar and CStarList: star positions found in a frame, and the lists the alignment works on.
//
// A detected star has weight 1.0; in the reference star map of an alignment pass the weight
// counts the frames whose star was merged into it. A list keeps its stars in insertion order.
//
// Threading: plain values without locks; a list may be read by several threads at once, but
// a thread that edits one needs exclusive use of it.
#include "base/Array.h"
#include "image/Transform2D.h"

struct SStar {
    float x = 0.0f;
    float y = 0.0f;
    float weight = 1.0f;
};

class CStarList {
public:
    int GetSize() const { return m_stars.GetSize(); }
    bool IsEmpty() const { return m_stars.IsEmpty(); }
    SStar& operator[](int index) { return m_stars[index]; }
    const SStar& operator[](int index) const { return m_stars[index]; }

    int Add(const SStar& star) { return m_stars.Add(star); }
    int Add(float x, float y, float weight = 1.0f) { return m_stars.Add(SStar{x, y, weight}); }
    void RemoveAt(int index) { m_stars.RemoveAt(index); }
    // Makes room for `count` stars at once, so that long lists are not regrown every 10 stars.
    void Reserve(int count) {
        const int size = GetSize();
        if (count <= size) return;
        m_stars.SetSize(count);
        m_stars.SetSize(size);
    }
    void RemoveAll() { m_stars.RemoveAll(); }

    auto begin() { return m_stars.begin(); }
    auto end() { return m_stars.end(); }
    auto begin() const { return m_stars.begin(); }
    auto end() const { return m_stars.end(); }

private:
    TArray<SStar> m_stars;
};

// Maps every star's position through the transform in place; weights stay.
void ApplyTransform(const Transform2D& transform, CStarList& stars);
