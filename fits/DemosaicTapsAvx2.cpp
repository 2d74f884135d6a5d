// The demosaicing loops in AVX2 registers; this file is compiled for AVX2 on x86-64 (elsewhere
// it is a second baseline build). AVX2 alone brings no fused multiply-add, and the build forbids
// contraction anyway: every lane rounds the product and the sum as the baseline does.
#include "fits/DemosaicTapsKernel.h"

const SDemosaicLoops kDemosaicLoopsAvx2 = kLoops;
