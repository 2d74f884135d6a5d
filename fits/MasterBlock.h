#pragma once
// The block combiner of a calibration master: CombinePixelValues of kMasterBlockPixels
// neighbouring pixels of a band row at once, for kClippedMeanMinFrames frames or more, with the
// same result bit for bit. There is one build per vector level (base/VectorLevel.h); all give
// the same bits.
#include <cstdint>
#include <utility>
#include <vector>

// The master's rule (CombinePixelValues): a kappa-sigma clipped mean of two rounds for five
// frames or more, the median for fewer.
constexpr float kClipKappa = 3.0f;
constexpr int kClipRounds = 2;
constexpr int kClippedMeanMinFrames = 5;

// Pixels of a row the block combiner takes at once.
constexpr int kMasterBlockPixels = 16;

// What one thread's block combiner works with: the frames' rows at the block's first pixel, the
// sorting network of the frame count, and room for the values.
struct SMasterBlock {
    SMasterBlock(int frames, const std::vector<std::pair<int, int>>& pairs)
        : count(frames), network(pairs), rows(size_t(frames)), values(size_t(frames) * kMasterBlockPixels),
          sorted(size_t(frames) * kMasterBlockPixels), pixel(size_t(frames)) {}
    int count;
    const std::vector<std::pair<int, int>>& network; // comparators (a < b) sorting `count` values
    std::vector<const uint16_t*> rows;               // frame i's row, at the block's first pixel
    std::vector<float> values;                       // frame i, pixel l at i * kMasterBlockPixels + l
    std::vector<float> sorted;
    std::vector<float> pixel; // one pixel's values in frame order
};

// Combines the block's pixels into out[0 .. kMasterBlockPixels - 1].
using FCombineMasterBlock = void (*)(SMasterBlock& block, float* out);
void CombineMasterBlockBaseline(SMasterBlock& block, float* out);
void CombineMasterBlockAvx2(SMasterBlock& block, float* out);
void CombineMasterBlockAvx512(SMasterBlock& block, float* out);
