#pragma once
// CStarGrid: a uniform grid of 50 x 50 unit cells over a star list, for the nearest-star
// queries of frame alignment. Cell edges lie on multiples of 50; each cell keeps the indices of
// the stars inside it. The grid refers to the list it indexes (it does not own it): the list
// must outlive the grid, and stars may only be added to the list or moved through the grid.
//
// Threading: none of its own; the grid and its list belong to one alignment pass on one thread.
#include <cstdint>
#include <vector>

#include "base/Array.h"
#include "stacking/StarList.h"

class CStarGrid {
public:
    static constexpr float kCellSize = 50.0f;
    // Grids spanning more cells than this (stars spread over a span of about 100000 units in
    // both directions) are refused with a CException rather than allocated.
    static constexpr int64_t kMaxCells = int64_t(1) << 22;

    explicit CStarGrid(CStarList& stars) : m_stars(stars) {}
    CStarGrid(const CStarGrid&) = delete;
    CStarGrid& operator=(const CStarGrid&) = delete;

    // Rebuilds the grid over every star of the list: bounds of the stars, rounded outward to
    // cell edges (one cell from (0, 0) to (50, 50) for a list without stars).
    void Build();
    // Makes the grid cover the box (min x, min y) - (max x, max y) as well as its current
    // bounds; the star indices stay in their cells. A box with a non-finite corner is ignored.
    void Extend(float minX, float minY, float maxX, float maxY);
    // Extends the grid to the bounding box of the finite stars of `stars`.
    void ExtendTo(const CStarList& stars);
    // Puts list star `index` into its cell (extending the grid when it lies outside). Stars
    // with a non-finite position are left out of every cell.
    void Insert(int index);
    // Moves list star `index` to (x, y), keeping its cell up to date.
    void Move(int index, float x, float y);
    // Index of the nearest star closer than `radius` to (x, y) (lowest index on ties), or -1.
    // A point outside the grid but within reach of its edge is compared with every star of the
    // list (distance at most `radius`); one further out has none in reach. Without a cell table
    // (before Build) the answer is -1.
    int FindNearestStar(float x, float y, float radius) const;

    bool HasCells() const { return !m_cells.empty(); }
    double GetLeft() const { return m_left; }
    double GetTop() const { return m_top; }
    double GetRight() const { return m_left + kCellSize * m_columns; }
    double GetBottom() const { return m_top + kCellSize * m_rows; }
    int GetColumnCount() const { return m_columns; }
    int GetRowCount() const { return m_rows; }
    // Star indices of cell (column, row); for tests.
    const TArray<int32_t>& GetCell(int column, int row) const {
        return m_cells[size_t(row) * m_columns + column];
    }

private:
    bool Contains(double x, double y) const;
    // Index of the cell holding (x, y), or -1 outside the grid or for a non-finite point.
    int64_t CellOf(float x, float y) const;
    void Resize(double left, double top, double right, double bottom);
    void RemoveFromCell(int64_t cell, int index);

    CStarList& m_stars;
    double m_left = 0.0;
    double m_top = 0.0;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<TArray<int32_t>> m_cells;
};
