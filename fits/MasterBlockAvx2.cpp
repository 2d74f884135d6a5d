// The block combiner of a calibration master in AVX2 registers; this file is compiled for AVX2
// on x86-64 (elsewhere it is a second baseline build).
#include "fits/MasterBlockKernel.h"

void CombineMasterBlockAvx2(SMasterBlock& block, float* out) {
    CombineMasterBlockKernel(block, out);
}
