#pragma once
// The inner loop of the interior demosaicing: for the output pixels j = first .. last of one
// column parity, values[j] is the sum of the `count` taps (9 or 11), sources[t][j] times
// weights[t], added tap after tap in kernel order in single precision and clamped to 0..65535
// with truncation. The loop runs in the widest vector registers the processor has
// (GetVectorLevel); each lane does the same single-precision operations in the same order, so
// every build gives the same values.
#include <cstdint>

// The rows the sums read: the `width` samples of a row as floats, split into the even columns
// (even[j] = row[2j]) and the odd ones (odd[j] = row[2j + 1]).
void SplitDemosaicRow(const uint16_t* row, int width, float* even, float* odd);
// values[j] = samples[j] for j = first .. last (the samples are 16-bit values held as floats).
void CopyDemosaicValues(const float* samples, int first, int last, uint16_t* values);
// out[2j] = even[j] and out[2j + 1] = odd[j] for j = first .. last.
void StoreDemosaicRow(const uint16_t* even, const uint16_t* odd, int first, int last, uint16_t* out);

void SumDemosaicTaps(int count, const float* const* sources, const float* weights, int first, int last,
                     uint16_t* values);

// The builds for each vector level; the functions above pick one.
struct SDemosaicLoops {
    void (*split)(const uint16_t* row, int width, float* even, float* odd);
    void (*copy)(const float* samples, int first, int last, uint16_t* values);
    void (*store)(const uint16_t* even, const uint16_t* odd, int first, int last, uint16_t* out);
    void (*sum)(int count, const float* const* sources, const float* weights, int first, int last,
                uint16_t* values);
};
extern const SDemosaicLoops kDemosaicLoopsBaseline;
extern const SDemosaicLoops kDemosaicLoopsAvx2;
