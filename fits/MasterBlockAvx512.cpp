// The block combiner of a calibration master in AVX-512 registers; this file is compiled for
// AVX-512 on x86-64 (elsewhere it is a second baseline build).
#include "fits/MasterBlockKernel.h"

void CombineMasterBlockAvx512(SMasterBlock& block, float* out) {
    CombineMasterBlockKernel(block, out);
}
