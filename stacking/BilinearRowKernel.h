#pragma once
// The bilinear row in float lanes, included by the file of each vector level with its lane type
// L (everything here has internal linkage: code compiled for wide registers must not be handed
// to a file compiled for the baseline). L offers float lanes F, int32 lanes I and masks M:
//   Set, SetInt, Lanes (0, 1, ...), Load, Store, Add, Sub, Mul, ToFloat, Truncate,
//   AddInt, SubInt, MulInt, LowWord, HighWord, GatherPairs (two 16-bit samples from 2-byte
//   steps), GatherFloats, AtLeast / Below (ordered float compares), NotZero (float, true for
//   NaN), IntNotZero, IntInRange, And, None (no lane set), Keep / KeepInt (the lane where the
//   mask is set, +0 elsewhere), IntEqual, Select (the second value where the mask is set), and
//   PairsNear (the sample pairs at offsets 0 .. 2 kLanes - 1 from a pointer, from two loads).
//
// Each pixel goes through exactly the operations of the portable row (BilinearRow.cpp), in the
// same order: the position from the row start and the pixel's index, the test of its 2 x 2
// neighbourhood, the fractions, the four products of the interpolation summed left to right,
// the brightness match, and the masked sums.
#include "stacking/BilinearRow.h"

namespace {

// The frame position of a canvas pixel moves monotonically with the pixel, so when the first and
// the last lane of a block have their 2 x 2 neighbourhoods in the planes, every lane does, and
// when they lie less than 2 kLanes - 1 columns and a few rows apart, so do all lanes: the
// samples then come from short runs of those rows, each read with two loads and permutes, in
// place of gathers (which are slow, the more so the more rows they reach into), and the lanes
// need no masks. Found with the lanes' own single-precision operations.
struct SNearRuns {
    int64_t start = -1; // the position of the first row's run in the planes; -1: no runs
    int row = 0;        // the frame row of the first lane of the lowest row
    int rows = 0;       // the rows the lanes lie in
    int column = 0;     // the frame column of each run's first sample
};

template <class L>
SNearRuns FindNearRuns(const SBilinearFrame& f, float rowX, float rowY, int x, int64_t held) {
    // More rows cost more loads than the gathers they replace.
    constexpr int kMostRows = L::kLanes / 2;
    SNearRuns runs;
    const float n0 = float(x), n1 = float(x + L::kLanes - 1);
    const float x0 = rowX + n0 * f.stepXu, x1 = rowX + n1 * f.stepXu;
    const float y0 = rowY + n0 * f.stepYu, y1 = rowY + n1 * f.stepYu;
    if (!(x0 >= 0.0f && x0 < f.limitX && x1 >= 0.0f && x1 < f.limitX && y0 >= 0.0f && y0 < f.limitY &&
          y1 >= 0.0f && y1 < f.limitY))
        return runs;
    const int iy0 = int(y0), iy1 = int(y1);
    const int lowRow = iy0 < iy1 ? iy0 : iy1, highRow = iy0 < iy1 ? iy1 : iy0;
    if (lowRow < f.firstRow || highRow > f.lastRow || highRow - lowRow >= kMostRows) return runs;
    const int ix0 = int(x0), ix1 = int(x1);
    const int low = ix0 < ix1 ? ix0 : ix1, span = ix0 < ix1 ? ix1 - ix0 : ix0 - ix1;
    if (span > 2 * L::kLanes - 1) return runs;
    const int64_t start = int64_t(lowRow - f.firstRow) * f.width + low;
    // The loads of the row below the last read 2 kLanes + 1 samples from its run's start.
    if (start + int64_t(highRow - lowRow + 1) * f.width + 2 * L::kLanes + 1 > held) return runs;
    runs.start = start;
    runs.row = lowRow;
    runs.rows = highRow - lowRow + 1;
    runs.column = low;
    return runs;
}

// Interpolates and accumulates one block from its fractions, sample pairs and sample positions;
// `added` says which lanes add (kEveryLane: all of them, and `added` is not read).
template <class L, bool kPixelWeights, bool kEveryLane>
void AddBlock(const SBilinearFrame& f, typename L::F fx, typename L::F fy, typename L::I upper,
              typename L::I lower, typename L::I at, typename L::M added, float* sums, float* weightSums) {
    using F = typename L::F;
    using I = typename L::I;
    using M = typename L::M;
    const F one = L::Set(1.0f);
    const I s00 = L::LowWord(upper), s10 = L::HighWord(upper), s01 = L::LowWord(lower),
            s11 = L::HighWord(lower);
    const F p00 = L::ToFloat(s00), p10 = L::ToFloat(s10), p01 = L::ToFloat(s01), p11 = L::ToFloat(s11);
    const F gx = L::Sub(one, fx), gy = L::Sub(one, fy);
    const F value = L::Add(
        L::Add(L::Add(L::Mul(L::Mul(gy, gx), p00), L::Mul(L::Mul(gy, fx), p10)), L::Mul(L::Mul(fy, gx), p01)),
        L::Mul(L::Mul(fy, fx), p11));
    const F matched = L::Add(L::Mul(L::Set(f.factor), value), L::Set(f.offset));
    if constexpr (kPixelWeights) {
        const float* d = f.weights;
        const F d00 = L::GatherFloats(d, at), d10 = L::GatherFloats(d + 1, at);
        const F d01 = L::GatherFloats(d + f.width, at), d11 = L::GatherFloats(d + f.width + 1, at);
        const F weight = L::Add(L::Add(L::Add(L::Mul(L::Mul(gy, gx), d00), L::Mul(L::Mul(gy, fx), d10)),
                                       L::Mul(L::Mul(fy, gx), d01)),
                                L::Mul(L::Mul(fy, fx), d11));
        // Zero marks a pixel without data in a stacked image.
        const M hasData = L::And(L::And(L::And(L::IntNotZero(s00), L::IntNotZero(s10)),
                                        L::And(L::IntNotZero(s01), L::IntNotZero(s11))),
                                 L::NotZero(value));
        const M use = kEveryLane ? hasData : L::And(added, hasData);
        L::Store(sums, L::Add(L::Load(sums), L::Keep(L::Mul(matched, weight), use)));
        L::Store(weightSums, L::Add(L::Load(weightSums), L::Keep(weight, use)));
    } else {
        const F weight = L::Set(f.rawWeight);
        if constexpr (kEveryLane) {
            L::Store(sums, L::Add(L::Load(sums), L::Mul(matched, weight)));
            L::Store(weightSums, L::Add(L::Load(weightSums), weight));
        } else {
            L::Store(sums, L::Add(L::Load(sums), L::Keep(L::Mul(matched, weight), added)));
            L::Store(weightSums, L::Add(L::Load(weightSums), L::Keep(weight, added)));
        }
    }
}

template <class L, bool kPixelWeights>
void BilinearRowLanes(const SBilinearFrame& f, float rowX, float rowY, int width, float* sums,
                      float* weightSums) {
    using F = typename L::F;
    using I = typename L::I;
    using M = typename L::M;
    constexpr int kLanes = L::kLanes;
    const F startX = L::Set(rowX), startY = L::Set(rowY);
    const F stepX = L::Set(f.stepXu), stepY = L::Set(f.stepYu);
    const F zero = L::Set(0.0f);
    const F limitX = L::Set(f.limitX), limitY = L::Set(f.limitY);
    const I firstRow = L::SetInt(f.firstRow), lastRow = L::SetInt(f.lastRow), frameWidth = L::SetInt(f.width);
    const I laneStep = L::SetInt(kLanes);
    const uint16_t* const top = f.pixels;
    const uint16_t* const bottom = f.pixels + f.width;
    // The frame pixels the planes hold: runs of samples are read only within them.
    const int64_t held = int64_t(f.width) * (int64_t(f.lastRow) - f.firstRow + 2);
    I u = L::Lanes();
    int x = 0;
    for (; x + kLanes <= width; x += kLanes, u = L::AddInt(u, laneStep)) {
        const F n = L::ToFloat(u);
        const F X = L::Add(startX, L::Mul(n, stepX));
        const F Y = L::Add(startY, L::Mul(n, stepY));
        const SNearRuns runs = FindNearRuns<L>(f, rowX, rowY, x, held);
        if (runs.start >= 0) {
            // Every lane is inside: masking leaves its position as it is.
            const I ix = L::Truncate(X), iy = L::Truncate(Y);
            const F fx = L::Sub(X, L::ToFloat(ix)), fy = L::Sub(Y, L::ToFloat(iy));
            const I offsets = L::SubInt(ix, L::SetInt(runs.column));
            // Run j holds the pairs of frame row runs.row + j: the upper pairs of the lanes in that
            // row and the lower pairs of those in the row above.
            const uint16_t* run = top + runs.start;
            I upper = L::PairsNear(run, offsets);
            run += f.width;
            I lower = L::PairsNear(run, offsets);
            I previous = lower;
            for (int j = 1; j < runs.rows; ++j) {
                run += f.width;
                const I pairs = L::PairsNear(run, offsets);
                const M inRow = L::IntEqual(iy, L::SetInt(runs.row + j));
                upper = L::Select(inRow, upper, previous);
                lower = L::Select(inRow, lower, pairs);
                previous = pairs;
            }
            I at = offsets;
            if constexpr (kPixelWeights) at = L::AddInt(L::MulInt(L::SubInt(iy, firstRow), frameWidth), ix);
            AddBlock<L, kPixelWeights, true>(f, fx, fy, upper, lower, at, M(), sums + x, weightSums + x);
            continue;
        }
        const M inside = L::And(L::And(L::AtLeast(X, zero), L::Below(X, limitX)),
                                L::And(L::AtLeast(Y, zero), L::Below(Y, limitY)));
        // Outside positions read pixel (0, 0) and are dropped below.
        const F cx = L::Keep(X, inside), cy = L::Keep(Y, inside);
        const I ix = L::Truncate(cx), iy = L::Truncate(cy);
        const F fx = L::Sub(cx, L::ToFloat(ix)), fy = L::Sub(cy, L::ToFloat(iy));
        const M use = L::And(inside, L::IntInRange(iy, firstRow, lastRow));
        if (L::None(use)) {
            // No lane has a sample (the block lies off the frame or off the rows the planes
            // hold): each adds +0, as the full computation would.
            L::Store(sums + x, L::Add(L::Load(sums + x), zero));
            L::Store(weightSums + x, L::Add(L::Load(weightSums + x), zero));
            continue;
        }
        const I at = L::KeepInt(L::AddInt(L::MulInt(L::SubInt(iy, firstRow), frameWidth), ix), use);
        AddBlock<L, kPixelWeights, false>(f, fx, fy, L::GatherPairs(top, at), L::GatherPairs(bottom, at), at,
                                          use, sums + x, weightSums + x);
    }
    if (x < width) AddBilinearSpan(f, rowX, rowY, x, width - x, sums + x, weightSums + x);
}

template <class L>
void BilinearRow(const SBilinearFrame& f, float rowX, float rowY, int width, float* sums, float* weightSums) {
    if (f.weights)
        BilinearRowLanes<L, true>(f, rowX, rowY, width, sums, weightSums);
    else
        BilinearRowLanes<L, false>(f, rowX, rowY, width, sums, weightSums);
}

} // namespace
