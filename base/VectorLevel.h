#pragma once
// Which vector instructions the pixel kernels may use on this processor. A few kernels have one
// build per instruction set (16-bit integer lanes, or float lanes with gathers, in 128, 256 or
// 512-bit registers); all builds compute the same bits, so the choice changes the speed and never
// a pixel. A kernel without a build of a level runs the widest build below it.

enum VectorLevel {
    vectorBaseline = 0, // the instructions every x86-64 processor has (or plain C++ elsewhere)
    vectorAvx2 = 1,
    vectorAvx512 = 2, // AVX-512 F and BW (32 lanes of 16 bits, compares into mask registers),
                      // with BMI2 and carry-less multiplication for bit masks
};

// The widest level this processor supports, lowered by SetVectorLevelLimit.
VectorLevel GetVectorLevel();

// Caps the level the kernels use (tests run every build of a kernel on one machine); returns the
// previous cap. The cap is process-wide; set it only while no kernel runs.
VectorLevel SetVectorLevelLimit(VectorLevel limit);
