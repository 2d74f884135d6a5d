#pragma once
// Which vector instructions the pixel kernels may use on this processor. Kernels have one build
// per instruction set they were written for; all builds of a kernel compute the same bits, so the
// choice changes the speed and never a pixel. Most integer kernels stop at AVX2 (16-bit lanes in
// 256-bit registers: 512-bit registers were slower for them on the processors measured, as most
// of their unaligned loads straddle two cache lines); the bilinear resampling of the stacking
// step, bound by its gathers, also has an AVX-512 build.

enum VectorLevel {
    vectorBaseline = 0, // the instructions every x86-64 processor has (or plain C++ elsewhere)
    vectorAvx2 = 1,
    vectorAvx512 = 2, // AVX-512F
};

// The widest level this processor supports, at most `widest` (the widest build the asking kernel
// has), lowered by SetVectorLevelLimit.
VectorLevel GetVectorLevel(VectorLevel widest = vectorAvx2);

// Caps the level the kernels use (tests run every build of a kernel on one machine); returns the
// previous cap. The cap is process-wide; set it only while no kernel runs.
VectorLevel SetVectorLevelLimit(VectorLevel limit);
