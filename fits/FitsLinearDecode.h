#pragma once
// Decoding of the sample types whose pixels follow the range rules in double precision: BITPIX
// 8, 32 and -64, and -32 floats that the header scales with BZERO or BSCALE.
//
// The physical value of a stored sample s is v = (BZERO + BSCALE x s) x unit, in double
// precision, where unit is 257 for 8-bit samples and 1 otherwise. Over the finite values, min
// starts at 1.0e8 and max at 0.0; range = max - min, or 1.0 when that is 0. Then each pixel is
// factor x (v - shift) / divisor, truncated toward zero keeping the low 16 bits (non-finite
// values and values beyond 32 bits give 0), with
//   float data wholly in 0 .. 1 (normalised):  shift 0, factor 65535, divisor 1;
//   data within 0 .. 65535:                     kept as it is;
//   a range below 65536:                        shifted up from a negative min (shift = min), or
//                                               down to the top (shift = max - 65535.98828125);
//   anything else:                              shift = min, factor 65535.98828125, divisor range.
//
// Threading: works only on the caller's buffers.
#include <cstdint>

#include "image/ImagePlane.h"

// BZERO and BSCALE of a header.
struct SLinearScale {
    double zero = 0.0;
    double scale = 1.0;
    bool IsIdentity() const { return zero == 0.0 && scale == 1.0; }
};

// Which loops decode: the fastest the processor offers, or the portable ones every processor
// runs (the tests compare both with the rules above).
enum class DecodeKernels { fastest, portable };

// Decodes output.width x output.height big-endian samples of the FitsSampleCode `code`
// (sampleInt8, sampleInt32, sampleFloat32 or sampleFloat64) from `source` into `output`, which
// holds that many pixels. File row r becomes output row r, or height - 1 - r when bottomUp.
// Every kernel gives the same pixels.
void DecodeLinearSamples(const uint8_t* source, int code, SLinearScale linear, CImagePlane16& output,
                         bool bottomUp, DecodeKernels kernels = DecodeKernels::fastest);
