#pragma once
// Stacking one channel with a rejection method (StackRejectionMethod.h): the samples that every
// included frame gives each canvas pixel (after resampling and level matching, as the plain mean
// adds them) are gathered and combined per pixel. Sigma and winsorized clipping leave out the
// samples far from the pixel's median and average the rest with their exposure weights; the
// median method takes the median of the samples. With fewer than 3 samples at a pixel nothing
// is rejected there and the pixel is the weighted mean.
//
// Memory: the canvas is worked through in bands of rows, whose height is chosen as if a band
// held 8 bytes per frame and canvas pixel within the sample budget, whatever the number of
// frames. Each band borrows every frame again, visiting them in alternate order from band to
// band so that the frames the image store still keeps from the last band are used first, and
// keeps only the frame rows that its canvas rows need (2 bytes a pixel, 6 with a child stack's
// weights; CFrameStrip). When one band holds the whole canvas the frames stay borrowed instead
// and their rows are read in place. The band is then resampled and combined a few rows at a
// time, so that the samples of all frames (8 bytes each) go from the kernels to the combination
// within the processor's cache.
//
// Threading: runs on the caller's thread (an update worker); the groups of rows of a band are
// shared out over OpenMP threads with a static schedule, each thread resampling and combining
// its own rows. Each pixel is combined from its samples alone, in frame order, so the result is
// the same for any thread count and any band height.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "stacking/StackCombination.h"

// The default sample budget of one band: 1 GiB.
constexpr int64_t kRejectionSampleBudget = int64_t(1) << 30;

// The band height for a canvas `width` wide and `height` high with `frames` frame channels
// within `budgetBytes`: at least 1 row, at most the canvas height.
int RejectionBandRows(int width, int height, int frames, int64_t budgetBytes);

// Fills `stacked` (normalised, 0..1) and `weights` (the summed weights of the samples kept) of
// canvas size with the combination of the channel's frames, and counts the samples and the
// rejected ones. `budgetBytes` of 0 takes kRejectionSampleBudget.
void StackChannelWithRejection(std::span<const SStackingFrame> frames, const SStackingChannel& channel,
                               const SStackOptions& options, const SStackPassState& state,
                               CImagePlaneFloat& stacked, CImagePlaneFloat& weights,
                               SChannelStackCounts& counts, int64_t budgetBytes = 0);

// One canvas pixel: its samples in frame order, each a level-matched value v, its product with
// the sample's weight (as the plain mean adds it) and the weight.
struct SPixelSample {
    float value = 0.0f;
    float product = 0.0f;
    float weight = 0.0f;
};

struct SPixelResult {
    float stacked = 0.0f; // normalised 0..1
    float weight = 0.0f;  // the summed weights of the samples kept
    int kept = 0;
};

// Combines one pixel's samples by the settings' method. `sorted` is scratch room for as many
// floats as there are samples.
SPixelResult CombinePixel(std::span<const SPixelSample> samples, const SRejectionSettings& settings,
                          float* sorted);
// The same with the samples' values already sorted ascending in `sorted`.
SPixelResult CombineSortedPixel(std::span<const SPixelSample> samples, const SRejectionSettings& settings,
                                const float* sorted);

// The samples of a band of canvas pixels, frame by frame: frame k's product (value x weight) and
// weight of band pixel i at k x stride + i, a weight of 0 where the frame does not cover the pixel.
struct SRejectionBand {
    const float* products = nullptr;
    const float* weights = nullptr;
    size_t stride = 0;
    int frames = 0;
};

// Combines runs of a band's pixels by one method, each pixel exactly as CombinePixel combines its
// usable samples in frame order, but many pixels at a time in vector code, without sorting the
// pixels of plain sky for sigma clipping. One combiner holds the scratch room of one thread and
// allocates nothing while it combines.
class CBandCombiner {
public:
    CBandCombiner(int frames, const SRejectionSettings& settings);

    // Combines band pixels first .. first + count - 1 into outStacked and outWeights (count
    // each) and adds their samples and rejected samples to `counts`. The band must have the
    // combiner's frame count.
    void Combine(const SRejectionBand& band, size_t first, size_t count, float* outStacked, float* outWeights,
                 SChannelStackCounts& counts);

private:
    static constexpr int kChunk = 64; // pixels combined together

    void CombineChunk(const SRejectionBand& band, size_t first, int count, float* outStacked,
                      float* outWeights, SChannelStackCounts& counts);
    void SortChunk(int count);
    void WinsorizedKeepsAll(int count, const int* n, int* keepsAll);
    void ClampedSpread(int rows, int count, const int* n, const double* low, const double* high,
                       double* squares);

    SRejectionSettings m_settings;
    int m_frames;
    std::vector<SPixelSample> m_gathered;       // one pixel's usable samples
    std::vector<float> m_sorted;                // their sorted values
    std::vector<float> m_values;                // the chunk's values, kChunk per frame
    std::vector<float> m_columns;               // the chunk's sorted values, kChunk per rank
    std::vector<double> m_doubleValues;         // winsorized: the sorted values as doubles
    std::vector<int64_t> m_masks;               // and which of them are samples
    std::vector<std::pair<int, int>> m_network; // the sorting network's comparators
};
