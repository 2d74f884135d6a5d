#pragma once
// How a stack combines the samples that its frames give a canvas pixel: the plain
// exposure-weighted mean, or a mean of the samples left after rejecting outliers (satellite and
// aircraft trails, cosmic-ray hits), or the median. Saved with the stack.
#include <cstdint>

enum StackRejection : int32_t {
    rejectionNone = 0,       // the exposure-weighted mean of every sample
    rejectionSigma = 1,      // kappa-sigma clipping around the median, iterated
    rejectionWinsorized = 2, // sigma clipping with the spread of the winsorized samples
    rejectionMedian = 3,     // the median of the samples
};
constexpr int32_t kRejectionMethodCount = 4;

struct SRejectionSettings {
    int32_t method = rejectionNone;
    float kappaLow = 3.0f;  // samples below centre - kappaLow x sigma are rejected
    float kappaHigh = 3.0f; // samples above centre + kappaHigh x sigma are rejected
};

// Kappas outside 0.1..100 (or not finite) are refused: they would reject nearly every sample or
// none.
constexpr float kMinKappa = 0.1f;
constexpr float kMaxKappa = 100.0f;
inline bool IsUsableKappa(float kappa) {
    return kappa >= kMinKappa && kappa <= kMaxKappa;
}

// The method's name as the command line and the saved descriptions spell it ("none", "sigma",
// "winsorized", "median"); "none" for a value outside 0..3.
const char* RejectionMethodName(int32_t method);
// The method of a name (compared without case); -1 for an unknown name.
int32_t RejectionMethodFromName(const char* name);
