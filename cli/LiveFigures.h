#pragma once
// The figures live stacking prints as the night goes on: one line per new frame (its stars, the
// sharpness and background the analysis measured, whether it was stacked or why not) and the
// stack's signal-to-noise estimate, which grows about as the square root of the frames stacked.
//
// Threading: the controlling thread, with the update engine stopped.
#include <string>

class IImageNode;

// The sky level of the stack's first channel over the sky's noise, on every second pixel of
// every second row: the mean over the standard deviation of the pixels within five median
// absolute deviations of the median. 0 when the stack has no picture yet or the sky no noise.
double EstimateSignalToNoise(IImageNode& stack);

// "frame_007.fts: 142 stars, FWHM 2.81 px, background 1203.4; stacked 7 of 7, SNR 41.2" for the
// frame node of the stack (its last frame when the node is null).
std::string DescribeLiveFrame(IImageNode& stack, IImageNode* frame);
