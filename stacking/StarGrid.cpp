/*
 * Sorts the indices of a star list into square cells 50 units wide, so that a nearest-star query
 * inside the grid reads a few cells instead of the whole list. Build sizes the grid to the finite
 * stars and inserts them; Insert, Move and Extend then keep it current, and growth goes through
 * Resize, which carries the filled cells over. A cell holds indices into m_stars, not positions,
 * so a coordinate change has to go through Move or the star stays filed under its old cell. Stars
 * with a non-finite coordinate are in no cell.
 */
#include "stacking/StarGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Exception.h"

namespace {

constexpr double kCell = CStarGrid::kCellSize;

// The bounding box of the finite stars; false when there is none.
bool StarBounds(const CStarList& stars, float& minX, float& minY, float& maxX, float& maxY) {
    // The four outputs stay unset when no star is finite, so callers must test the result before
    // reading them.
    bool any = false;
    for (const SStar& s : stars) {
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) continue;
        if (!any) {
            minX = maxX = s.x;
            minY = maxY = s.y;
            any = true;
        } else {
            minX = std::min(minX, s.x);
            maxX = std::max(maxX, s.x);
            minY = std::min(minY, s.y);
            maxY = std::max(maxY, s.y);
        }
    }
    return any;
}

// Cells are half-open, [edge, edge + 50): the low edge rounds down and the high edge is the
// next multiple of 50 above the coordinate, so a star on a multiple of 50 still has a cell.
double LowEdge(float v) {
    // Floor, not truncation, keeps negative coordinates right: -10 gives -50, and 120 gives 100.
    return std::floor(double(v) / kCell) * kCell;
}
double HighEdge(float v) {
    // 120 gives 150, and 100 also gives 150, not 100.
    return (std::floor(double(v) / kCell) + 1.0) * kCell;
}

} // namespace

bool CStarGrid::Contains(double x, double y) const {
    return x >= m_left && x < GetRight() && y >= m_top && y < GetBottom();
}

// Row-major index of the cell holding the point, or -1 when it has none. With m_left at -50, x =
// 120 gives 170 / 50 = 3.4, so column 3.
int64_t CStarGrid::CellOf(float x, float y) const {
    if (m_cells.empty() || !std::isfinite(x) || !std::isfinite(y) || !Contains(x, y)) return -1;
    const int column = std::clamp(int(std::floor((double(x) - m_left) / kCell)), 0, m_columns - 1);
    const int row = std::clamp(int(std::floor((double(y) - m_top) / kCell)), 0, m_rows - 1);
    return int64_t(row) * m_columns + column;
}

void CStarGrid::Resize(double left, double top, double right, double bottom) {
    // The edges passed in are multiples of 50, so the quotient is whole and rounding only removes
    // floating-point error. The product is compared as double, before the conversions to int could
    // overflow.
    const double columns = std::max(1.0, std::round((right - left) / kCell));
    const double rows = std::max(1.0, std::round((bottom - top) / kCell));
    if (columns * rows > double(kMaxCells))
        ThrowMessage("The stars of the frames spread over too large an area to be aligned.");
    const int newColumns = int(columns), newRows = int(rows);
    std::vector<TArray<int32_t>> cells;
    try {
        // The new cells are allocated before any member changes, so a failure here leaves the
        // members as they were.
        cells.resize(size_t(newColumns) * size_t(newRows));
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
    // Whole cells by which the old grid moves inside the new one: m_left = 0 and left = -100 shift
    // columns by 2. The new box must cover the old one, or the shifted indices would fall outside
    // the array.
    const int shiftX = int(std::round((m_left - left) / kCell));
    const int shiftY = int(std::round((m_top - top) / kCell));
    for (int row = 0; row < m_rows; ++row)
        for (int column = 0; column < m_columns; ++column)
            cells[size_t(row + shiftY) * newColumns + size_t(column + shiftX)] =
                std::move(m_cells[size_t(row) * m_columns + column]);
    m_cells = std::move(cells);
    m_left = left;
    m_top = top;
    m_columns = newColumns;
    m_rows = newRows;
}

void CStarGrid::Build() {
    m_cells.clear();
    // With zero rows and columns, Resize has no old cells to carry over.
    m_columns = m_rows = 0;
    float minX, minY, maxX, maxY;
    if (StarBounds(m_stars, minX, minY, maxX, maxY))
        Resize(LowEdge(minX), LowEdge(minY), HighEdge(maxX), HighEdge(maxY));
    else
        Resize(0.0, 0.0, kCell, kCell);
    for (int i = 0; i < m_stars.GetSize(); ++i)
        Insert(i);
}

void CStarGrid::Extend(float minX, float minY, float maxX, float maxY) {
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return;
    if (m_cells.empty()) {
        Resize(LowEdge(minX), LowEdge(minY), HighEdge(maxX), HighEdge(maxY));
        return;
    }
    if (minX > m_left && minY > m_top && maxX < GetRight() && maxY < GetBottom()) return;
    // The union with the current bounds means the grid only grows here.
    Resize(std::min(m_left, LowEdge(minX)), std::min(m_top, LowEdge(minY)),
           std::max(GetRight(), HighEdge(maxX)), std::max(GetBottom(), HighEdge(maxY)));
}

void CStarGrid::ExtendTo(const CStarList& stars) {
    float minX, minY, maxX, maxY;
    if (StarBounds(stars, minX, minY, maxX, maxY)) Extend(minX, minY, maxX, maxY);
}

void CStarGrid::Insert(int index) {
    const SStar& star = m_stars[index];
    if (!std::isfinite(star.x) || !std::isfinite(star.y)) return;
    // Growing the grid renumbers the cells, so the index is computed again afterwards.
    if (CellOf(star.x, star.y) < 0) Extend(star.x, star.y, star.x, star.y);
    m_cells[size_t(CellOf(star.x, star.y))].Add(index);
}

void CStarGrid::RemoveFromCell(int64_t cell, int index) {
    if (cell < 0) return;
    TArray<int32_t>& list = m_cells[size_t(cell)];
    const int at = list.Find(index);
    if (at >= 0) list.RemoveAt(at);
}

void CStarGrid::Move(int index, float x, float y) {
    SStar& star = m_stars[index];
    // The old cell must be found before the coordinates are overwritten, as it is derived from
    // them.
    const int64_t from = CellOf(star.x, star.y);
    star.x = x;
    star.y = y;
    if (!m_cells.empty() && from >= 0 && from == CellOf(x, y)) return;
    RemoveFromCell(from, index);
    if (!m_cells.empty()) Insert(index);
}

int CStarGrid::FindNearestStar(float x, float y, float radius) const {
    if (m_cells.empty() || !std::isfinite(x) || !std::isfinite(y)) return -1;
    const float limit = radius * radius;
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    auto consider = [&](int index) {
        const SStar& s = m_stars[index];
        const float dx = s.x - x, dy = s.y - y;
        const float d = dx * dx + dy * dy;
        // Equal distances go to the lower index, so the answer doesn't depend on the order in
        // which cells are visited. A NaN distance fails both tests.
        if (d < bestDistance || (d == bestDistance && index < best)) {
            bestDistance = d;
            best = index;
        }
    };

    if (!Contains(x, y)) {
        // Build, Insert and Move keep every finite star inside the bounds, so a point further
        // outside them than the radius (and a unit more, for rounding) has no star in reach.
        const double reach = double(std::fabs(radius)) + 1.0;
        if (x < m_left - reach || x >= GetRight() + reach || y < m_top - reach || y >= GetBottom() + reach)
            return -1;
        for (int i = 0; i < m_stars.GetSize(); ++i)
            consider(i);
        return best >= 0 && bestDistance <= limit ? best : -1;
    }

    // The cells the circle of the radius touches: the point's own cell and, where the circle
    // crosses a cell edge, the neighbours on that side.
    auto cellIndex = [](double offset, int count) {
        return std::clamp(int(std::floor(offset / kCell)), 0, count - 1);
    };
    // With m_left = 0 and radius 12, x = 120 spans 108 to 132, column 2 alone, while x = 140 spans
    // 128 to 152, columns 2 and 3.
    const int c0 = cellIndex(double(x) - radius - m_left, m_columns);
    const int c1 = cellIndex(double(x) + radius - m_left, m_columns);
    const int r0 = cellIndex(double(y) - radius - m_top, m_rows);
    const int r1 = cellIndex(double(y) + radius - m_top, m_rows);
    for (int row = r0; row <= r1; ++row)
        for (int column = c0; column <= c1; ++column)
            for (int32_t index : m_cells[size_t(row) * m_columns + column])
                consider(index);
    return best >= 0 && bestDistance < limit ? best : -1;
}
