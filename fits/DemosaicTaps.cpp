/*
 * Forwards each demosaicing step to the loops built for the processor's vector level. The baseline
 * set is compiled here from the shared kernel header.
 */
#include "fits/DemosaicTaps.h"

#include "base/VectorLevel.h"
#include "fits/DemosaicTapsKernel.h"

const SDemosaicLoops kDemosaicLoopsBaseline = kLoops;

namespace {

// Levels above AVX2 take the AVX2 loops too, as there is no wider set.
const SDemosaicLoops& Loops() {
    return GetVectorLevel() >= vectorAvx2 ? kDemosaicLoopsAvx2 : kDemosaicLoopsBaseline;
}

} // namespace

void SplitDemosaicRow(const uint16_t* row, int width, float* even, float* odd) {
    Loops().split(row, width, even, odd);
}

void CopyDemosaicValues(const float* samples, int first, int last, uint16_t* values) {
    Loops().copy(samples, first, last, values);
}

void StoreDemosaicRow(const uint16_t* even, const uint16_t* odd, int first, int last, uint16_t* out) {
    Loops().store(even, odd, first, last, out);
}

void SumDemosaicTaps(int count, const float* const* sources, const float* weights, int first, int last,
                     uint16_t* values) {
    Loops().sum(count, sources, weights, first, last, values);
}
