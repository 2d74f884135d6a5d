// The histogram's counting pass compiled for AVX2 registers on x86-64 (elsewhere another
// baseline build).
#include "image/HistogramCounting.h"

float CountSamplesByShiftAvx2(const uint16_t* samples, int64_t count, int binCount, int shift, uint32_t* bins,
                              SSampleStats& stats) {
    return CountSamplesByShift(samples, count, binCount, shift, bins, stats);
}
