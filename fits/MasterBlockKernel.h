#pragma once
// The block combiner of a calibration master (fits/MasterBlock.h), included by the file of each
// vector level, which builds it for that level's registers.
//
// The first clipping round's sums are the same additions in the same order as
// CombinePixelValues makes them, and its median the same value, from a sorting network over a
// copy of the values instead of a selection. Almost every pixel of a master keeps all its values
// in that round, and its result is the mean of all values: their sum is exact in any order,
// since the values are 16-bit whole numbers, so it equals the sum over the values the selection
// reordered. The few pixels whose first round leaves out values take the second round on their
// own (MasterSecondRound).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fits/CalibrationMaster.h"
#include "fits/MasterBlock.h"

static_assert(kClipRounds == 2, "the block combiner takes two clipping rounds");

namespace {

// The block's values of one frame in a vector the compiler splits into the level's registers.
typedef float SMasterLanes __attribute__((vector_size(kMasterBlockPixels * sizeof(float))));
typedef uint16_t SMasterWords __attribute__((vector_size(kMasterBlockPixels * sizeof(uint16_t))));

// The second clipping round of pixel l, whose first round (median `centre`, `limit`) left out
// some values. The values kept are a run of the sorted copy, so both medians and sums come from
// it; sums of whole numbers are exact in any order. Only the sum of squares depends on the
// order of the values, which the selection changed: it is taken in frame order, with a bound on
// how far any other order's sum can lie from it, and a value whose fate that could change makes
// this return false (the caller then runs CombinePixelValues itself).
inline bool MasterSecondRound(const SMasterBlock& block, int l, float centre, double limit, float& result) {
    const int n = block.count;
    auto sorted = [&](int i) { return block.sorted[size_t(i) * kMasterBlockPixels + size_t(l)]; };
    auto keptFirst = [&](float v) { return std::fabs(v - centre) <= limit; };
    int first = 0;
    while (first < n && !keptFirst(sorted(first)))
        ++first;
    // The values within `limit` of `centre` are one run of the sorted values.
    int end = first;
    while (end < n && keptFirst(sorted(end)))
        ++end;
    const int kept = end - first;
    double sum = 0.0;
    for (int i = first; i < end; ++i)
        sum += sorted(i);
    const double mean = sum / kept;
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const float v = block.values[size_t(i) * kMasterBlockPixels + size_t(l)];
        if (keptFirst(v)) squares += (v - mean) * (v - mean);
    }
    // Any order of these non-negative terms sums to within 2 (kept - 1) 2^-53 of their sum; the
    // bound below is 16 times that.
    const double slack = squares * double(kept) * 0x1p-49;
    const double lowest = double(kClipKappa) * std::sqrt(std::max(squares - slack, 0.0) / kept);
    const double highest = double(kClipKappa) * std::sqrt((squares + slack) / kept);
    const int half = first + kept / 2;
    const float middle = kept % 2 == 1 ? sorted(half) : (sorted(half - 1) + sorted(half)) / 2.0f;
    int keptSecond = 0;
    double sumSecond = 0.0;
    for (int i = first; i < end; ++i) {
        const float distance = std::fabs(sorted(i) - middle);
        if (distance <= lowest) {
            ++keptSecond;
            sumSecond += sorted(i);
        } else if (distance <= highest) {
            return false;
        }
    }
    result = keptSecond == 0 || keptSecond == kept ? float(sum / kept) : float(sumSecond / keptSecond);
    return true;
}

inline void CombineMasterBlockKernel(SMasterBlock& block, float* out) {
    constexpr int L = kMasterBlockPixels;
    const int n = block.count;
    float* values = block.values.data();
    for (int i = 0; i < n; ++i) {
        SMasterWords words;
        std::memcpy(&words, block.rows[size_t(i)], sizeof words);
        const SMasterLanes lanes = __builtin_convertvector(words, SMasterLanes);
        std::memcpy(values + i * L, &lanes, sizeof lanes);
    }
    double sum[L] = {}, squares[L] = {}, mean[L], limit[L];
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < L; ++l)
            sum[l] += values[i * L + l];
    for (int l = 0; l < L; ++l)
        mean[l] = sum[l] / n;
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < L; ++l)
            squares[l] += (values[i * L + l] - mean[l]) * (values[i * L + l] - mean[l]);
    for (int l = 0; l < L; ++l)
        limit[l] = double(kClipKappa) * std::sqrt(squares[l] / n);

    // The values are whole numbers, never NaN or -0, so the lanes' minimum and maximum are exact.
    float* sorted = block.sorted.data();
    std::memcpy(sorted, values, block.sorted.size() * sizeof(float));
    for (const auto& [a, b] : block.network) {
        SMasterLanes u, v;
        std::memcpy(&u, sorted + a * L, sizeof u);
        std::memcpy(&v, sorted + b * L, sizeof v);
        const SMasterLanes low = u < v ? u : v, high = u < v ? v : u;
        std::memcpy(sorted + a * L, &low, sizeof low);
        std::memcpy(sorted + b * L, &high, sizeof high);
    }
    float centre[L];
    const float* middle = sorted + (n / 2) * L;
    const float* below = sorted + (n / 2 - 1) * L;
    for (int l = 0; l < L; ++l)
        centre[l] = n % 2 == 1 ? middle[l] : (below[l] + middle[l]) / 2.0f;

    int kept[L] = {};
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < L; ++l)
            kept[l] += std::fabs(values[i * L + l] - centre[l]) <= limit[l] ? 1 : 0;
    for (int l = 0; l < L; ++l) {
        if (kept[l] == n || kept[l] == 0) {
            out[l] = float(sum[l] / n);
        } else if (!MasterSecondRound(block, l, centre[l], limit[l], out[l])) {
            for (int i = 0; i < n; ++i)
                block.pixel[size_t(i)] = values[i * L + l];
            out[l] = CombinePixelValues(block.pixel.data(), n);
        }
    }
}

} // namespace
