/*
 * Estimates the uneven background of a plane on a coarse cell grid and turns it into a signed
 * correction per pixel towards a target level. Pixel statistics give each cell a first value; edge
 * extrapolation, relaxation, outlier replacement and a median filter then reshape these values in
 * that order, each step working on what the one before left in the cells. The final interpolation
 * spreads the cell corrections over the pixels. The two pixel passes can run in parallel by rows
 * of cells, while the steps between them are serial. An atomic flag shared by all threads can
 * switch the output to the background model itself.
 */
#include "stacking/SyntheticFlat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "base/Exception.h"
#include "base/Parallel.h"

namespace {

std::atomic<bool> g_showGradient{false};

constexpr int kMaxRelaxationSweeps = 500;
// In pixel units: relaxation ends once no free cell moved by this much in a sweep, or when the
// sweep limit is reached.
constexpr float kRelaxationTolerance = 0.5f;

// The steps reshape value one after another, while mean keeps the measured average without the cap
// at the target. The filters collect their results in work first, so that neighbours are still
// read unfiltered.
struct SBackgroundCell {
    float mean = 0.0f;
    float value = 0.0f;
    float neighbourMean = 0.0f;
    float neighbourMax = 0.0f;
    float neighbourMin = 0.0f;
    bool bright = false;
    bool loose = false;
    bool fixed = true;
    float work = 0.0f;
    float correction = 0.0f;
};

// The cell grid over a W x H plane; the last column and row of cells may be narrower.
class CCellGrid {
public:
    CCellGrid(int width, int height) : m_width(width), m_height(height) {
        // A plane of 6000 x 4000 gets cells of 6000 / 128 = 46 pixels, hence 131 columns and 87
        // rows, the last column 20 pixels wide and the last row 44 high. Below 4224 pixels on the
        // longer side the minimum of 32 applies.
        m_size = std::max(std::max(width, height) / 128, 32);
        m_cols = int((int64_t(width) + m_size - 1) / m_size);
        m_rows = int((int64_t(height) + m_size - 1) / m_size);
        try {
            m_cells.resize(size_t(m_cols) * size_t(m_rows));
        } catch (const std::bad_alloc&) {
            ThrowOutOfMemory();
        }
    }

    int Size() const { return m_size; }
    int Cols() const { return m_cols; }
    int Rows() const { return m_rows; }
    int Left(int col) const { return col * m_size; }
    int Top(int row) const { return row * m_size; }
    int CellWidth(int col) const { return std::min(m_size, m_width - Left(col)); }
    int CellHeight(int row) const { return std::min(m_size, m_height - Top(row)); }
    SBackgroundCell& At(int col, int row) { return m_cells[size_t(row) * size_t(m_cols) + size_t(col)]; }
    std::vector<SBackgroundCell>& Cells() { return m_cells; }

private:
    int m_width, m_height, m_size, m_cols, m_rows;
    std::vector<SBackgroundCell> m_cells;
};

// Sorts each pixel of a cell as background (at most hi), bright (at least p90 above hi) or
// neither, and derives the cell's mean, value and flags.
void GatherCellStatistics(const CImagePlane16& plane, CCellGrid& grid, uint16_t lo, uint16_t hi, uint16_t p90,
                          float peak, float target) {
    const float looseLevel = (peak + float(lo)) / 2.0f;
    // Each iteration writes only the cells of its own row, so the loop needs no locks.
    const int rows = grid.Rows();
#pragma omp parallel for schedule(static) if (UseParallelLoop(plane.GetPixelCount()))
    for (int row = 0; row < rows; ++row) {
        const int top = grid.Top(row);
        const int cellHeight = grid.CellHeight(row);
        for (int col = 0; col < grid.Cols(); ++col) {
            const int left = grid.Left(col);
            const int cellWidth = grid.CellWidth(col);
            uint64_t sum = 0;
            int64_t count = 0;
            int64_t brightCount = 0;
            for (int y = top; y < top + cellHeight; ++y) {
                const uint16_t* p = plane.Row(y) + left;
                for (int x = 0; x < cellWidth; ++x) {
                    const uint16_t v = p[x];
                    if (v > hi) {
                        // Pixels above hi but below p90 count neither as background nor as bright,
                        // though they still belong to the cell area that the bright share is
                        // measured against.
                        if (v >= p90) ++brightCount;
                    } else {
                        sum += v;
                        ++count;
                    }
                }
            }
            SBackgroundCell& cell = grid.At(col, row);
            // More than 1/64 of the pixels must be bright: at least 17 in a full cell of 32 x 32.
            // The real width and height keep the share the same for narrow edge cells.
            cell.bright = brightCount > int64_t(cellWidth) * cellHeight / 64;
            if (count > 0)
                cell.mean = float(double(sum) / double(count));
            else
                cell.mean = brightCount > 0 ? target : 0.0f;
            // A mean of 0 stands for a cell with only black background pixels or with nothing
            // counted; it takes the target and so asks for no correction. The cap does the same
            // for cells above the target: with a target of 1000, a mean of 1200 becomes 1000 and
            // 900 stays.
            cell.value = cell.mean == 0.0f ? target : std::min(cell.mean, target);
            // Tests the uncapped mean, since value can no longer show how far a cell lies above
            // the target.
            cell.loose = cell.bright || cell.mean > looseLevel;
        }
    }
}

// Continues the trend of the two cells next to an edge cell into it when the edge cell jumps
// by more than that trend.
void ExtrapolateEdge(float& edge, float next, float nextButOne) {
    // With 100 and 110 as inner cells, an edge of 150 jumps by 40 against a trend of 10 and
    // becomes 120; an edge of 115 stays.
    if (std::fabs(edge - next) > std::fabs(next - nextButOne)) edge = next + (next - nextButOne);
}

void ExtrapolateEdges(CCellGrid& grid) {
    const int cols = grid.Cols(), rows = grid.Rows();
    // The trend needs two inner cells beside the edge cell, so narrower grids are left alone. The
    // row pass below runs second and sees the columns already adjusted.
    if (cols >= 3)
        for (int r = 0; r < rows - 1; ++r) {
            ExtrapolateEdge(grid.At(cols - 1, r).value, grid.At(cols - 2, r).value,
                            grid.At(cols - 3, r).value);
            ExtrapolateEdge(grid.At(0, r).value, grid.At(1, r).value, grid.At(2, r).value);
        }
    if (rows >= 3)
        for (int c = 0; c < cols; ++c) {
            ExtrapolateEdge(grid.At(c, 0).value, grid.At(c, 1).value, grid.At(c, 2).value);
            ExtrapolateEdge(grid.At(c, rows - 1).value, grid.At(c, rows - 2).value,
                            grid.At(c, rows - 3).value);
        }
}

// Frees the loose cells well inside the grid and lets them settle to the mean of their four
// neighbours (Gauss-Seidel sweeps in place), so stars and bright sky are bridged smoothly by
// the edge band and the darker interior cells.
void Relax(CCellGrid& grid, float target) {
    const int cols = grid.Cols(), rows = grid.Rows();
    // At least one cell wide, so a free cell has all four neighbours and the sweeps need no bounds
    // checks. With 131 columns the margin is 16, leaving columns 16 to 114; the same margin is
    // used for rows.
    const int margin = std::max(1, cols / 8);
    bool anyFree = false;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            SBackgroundCell& cell = grid.At(c, r);
            const bool inside =
                c >= margin && c <= cols - margin - 1 && r >= margin && r <= rows - margin - 1;
            cell.fixed = !(cell.loose && inside);
            if (!cell.fixed) {
                // Starting from the target drops the cell's measured value, so a star's light does
                // not feed into the result.
                cell.value = target;
                anyFree = true;
            }
        }
    if (!anyFree) return;
    // Values changed earlier in a sweep are used at once by later cells, so the result depends on
    // the visiting order; running these loops in parallel would change it.
    for (int sweep = 0; sweep < kMaxRelaxationSweeps; ++sweep) {
        float largestChange = 0.0f;
        for (int c = margin; c <= cols - margin - 1; ++c)
            for (int r = margin; r <= rows - margin - 1; ++r) {
                SBackgroundCell& cell = grid.At(c, r);
                if (cell.fixed) continue;
                const float mean = (grid.At(c - 1, r).value + grid.At(c + 1, r).value +
                                    grid.At(c, r - 1).value + grid.At(c, r + 1).value) /
                                   4.0f;
                largestChange = std::max(largestChange, std::fabs(mean - cell.value));
                cell.value = mean;
            }
        if (largestChange < kRelaxationTolerance) break;
    }
}

// Replaces bright cells and cells that stand out from their eight neighbours by more than the
// neighbours' mean absolute deviation with the neighbours' mean.
void ReplaceOutliers(CCellGrid& grid) {
    const int cols = grid.Cols(), rows = grid.Rows();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            float values[8];
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = c + dx, y = r + dy;
                    if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= cols || y >= rows) continue;
                    values[n++] = grid.At(x, y).value;
                }
            SBackgroundCell& cell = grid.At(c, r);
            // The default result is the unchanged value, because the copy at the end overwrites
            // every cell from work.
            cell.work = cell.value;
            // A grid of one cell has no neighbours to compare with.
            if (n == 0) continue;
            float sum = 0.0f, maximum = values[0], minimum = values[0];
            for (int i = 0; i < n; ++i) {
                sum += values[i];
                maximum = std::max(maximum, values[i]);
                minimum = std::min(minimum, values[i]);
            }
            const float mean = sum / float(n);
            float deviation = 0.0f;
            for (int i = 0; i < n; ++i)
                deviation += std::fabs(values[i] - mean);
            deviation /= float(n);
            cell.neighbourMean = mean;
            cell.neighbourMax = maximum;
            cell.neighbourMin = minimum;
            // Four neighbours at 100 and four at 110 have mean 105 and deviation 5: a cell at 112
            // becomes 105, one at 109 stays. Among equal neighbours the deviation is 0, so any
            // difference is replaced.
            if (cell.bright || std::fabs(cell.value - mean) > deviation) cell.work = mean;
        }
    for (SBackgroundCell& cell : grid.Cells())
        cell.value = cell.work;
}

// Takes the median of each 3 x 3 block, the fifth of nine values in order. Border cells lack a
// full block and keep their value, so a grid with fewer than three columns or rows passes through
// unchanged.
void MedianFilter(CCellGrid& grid) {
    const int cols = grid.Cols(), rows = grid.Rows();
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < cols - 1; ++c) {
            float block[9];
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    block[n++] = grid.At(c + dx, r + dy).value;
            std::nth_element(block, block + 4, block + 9);
            grid.At(c, r).work = block[4];
        }
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < cols - 1; ++c)
            grid.At(c, r).value = grid.At(c, r).work;
}

// Limits the value before the cast, which would be undefined for a float outside the int16_t
// range. NaN fails both comparisons and becomes 0; other values lose their fraction towards zero.
int16_t ClampCorrection(float value) {
    if (value <= -32768.0f) return -32768;
    if (value >= 32767.0f) return 32767;
    if (std::isnan(value)) return 0;
    return int16_t(value);
}

// Bilinear interpolation of the cell corrections, anchored at each cell's top-left pixel. Past
// the last column (row) the correction is carried on unchanged, so the surface stays
// continuous across every cell border.
void InterpolateCorrections(const CImagePlane16& plane, CCellGrid& grid, CImagePlane16& correction) {
    const int cols = grid.Cols(), rows = grid.Rows();
    // Steps by the full cell size even in narrower edge cells, so the slope does not depend on
    // where the plane ends.
    const float step = 1.0f / float(grid.Size());
#pragma omp parallel for schedule(static) if (UseParallelLoop(plane.GetPixelCount()))
    for (int r = 0; r < rows; ++r) {
        const int top = grid.Top(r);
        const int cellHeight = grid.CellHeight(r);
        for (int c = 0; c < cols; ++c) {
            const bool hasRight = c + 1 < cols, hasBelow = r + 1 < rows;
            const float c00 = grid.At(c, r).correction;
            const float c10 = hasRight ? grid.At(c + 1, r).correction : c00;
            const float c01 = hasBelow ? grid.At(c, r + 1).correction : c00;
            // In the last column c11 equals c01, and in the last row c10, which makes duv zero and
            // leaves no slope across the missing side.
            const float c11 =
                hasRight && hasBelow ? grid.At(c + 1, r + 1).correction : (hasRight ? c10 : c01);
            // Corners 10, 20, 30 and 60 (c00, c10, c01, c11) give du = 10, dv = 20 and duv = 20;
            // the cell's middle gets 10 + 5 + 10 + 5 = 30, the mean of the four.
            const float du = c10 - c00, dv = c01 - c00, duv = c00 - c10 - c01 + c11;
            const int left = grid.Left(c);
            const int cellWidth = grid.CellWidth(c);
            float v = 0.0f;
            for (int y = top; y < top + cellHeight; ++y, v += step) {
                const uint16_t* in = plane.Row(y) + left;
                uint16_t* out = correction.Row(y) + left;
                float u = 0.0f;
                for (int x = 0; x < cellWidth; ++x, u += step) {
                    // A black pixel gets no correction, in model output too; u still advances
                    // through the loop header.
                    if (in[x] == 0) {
                        out[x] = 0;
                        continue;
                    }
                    const float value = c00 + u * du + v * dv + duv * u * v;
                    // The signed value is stored in an unsigned pixel, so -5 becomes 65531 and
                    // readers must take the pixel back as int16_t.
                    out[x] = uint16_t(ClampCorrection(value));
                }
            }
        }
    }
}

} // namespace

bool GetShowGradient() {
    return g_showGradient.load();
}

void SetShowGradient(bool show) {
    g_showGradient.store(show);
}

void BuildSyntheticFlat(const CImagePlane16& plane, const CImageHistogram& histogram, int level,
                        CImagePlane16& correction) {
    // The flag is read once here, so a change during the build does not affect its output.
    BuildSyntheticFlat(plane, histogram, level, correction, GetShowGradient());
}

void BuildSyntheticFlat(const CImagePlane16& plane, const CImageHistogram& histogram, int level,
                        CImagePlane16& correction, bool showModel) {
    if (plane.IsEmpty()) return;
    const float target = float(std::clamp(level, 0, 65535));
    uint16_t lo = 0, hi = 0;
    GetBackgroundRange(histogram, lo, hi);
    const uint16_t p90 = GetPercentileLevel(histogram, 0.9f);

    // A buffer of the right size is reused without clearing, as the interpolation writes every
    // pixel.
    if (correction.width != plane.width || correction.height != plane.height || !correction.pixels) {
        // Copied before the old plane is released, so that the new allocation can be given the
        // same id.
        const CString id = correction.id;
        if (correction.owns)
            correction.Free();
        else
            correction.Reset();
        correction.Allocate(id, plane.width, plane.height);
        correction.scaleX = plane.scaleX;
        correction.scaleY = plane.scaleY;
    }

    CCellGrid grid(plane.width, plane.height);
    GatherCellStatistics(plane, grid, lo, hi, p90, histogram.GetPeak(), target);
    ExtrapolateEdges(grid);
    Relax(grid, target);
    ReplaceOutliers(grid);
    MedianFilter(grid);
    // With a target of 1000, a cell at 940 gets +60; one that extrapolation raised above the
    // target gets a negative correction.
    for (SBackgroundCell& cell : grid.Cells())
        cell.correction = showModel ? cell.value : target - cell.value;
    InterpolateCorrections(plane, grid, correction);
}
