/*
 * Reduces the channels of a job to one plane, either by copying a luminance input or by folding
 * the inputs into a running maximum. The first channel's input sets the size that the others must
 * match.
 */
#include "processing/BuildLuminance.h"

#include "base/Parallel.h"
#include "processing/Process.h"

void BuildLuminance(const SProcessJob& job, CImagePlaneFloat& destination) {
    if (job.channels.IsEmpty() || job.channels[0].input.IsEmpty()) {
        // Only owned pixels are freed; borrowed ones belong to their lender.
        if (destination.owns) destination.Free();
        destination.Reset();
        return;
    }
    const CImagePlaneFloat& first = job.channels[0].input;
    EnsurePlaneSize(destination, first.width, first.height);
    const int64_t count = first.GetPixelCount();

    for (const SProcessChannel& channel : job.channels) {
        if (channel.kind == channelLuminance && !channel.input.IsEmpty() &&
            channel.input.width == first.width && channel.input.height == first.height) {
            CopyPlane(channel.input, destination);
            return;
        }
    }

    CopyPlane(first, destination);
    // Channel 0 is already in the destination as the starting maximum, so inputs of 0.2, 0.7 and
    // 0.5 leave 0.7.
    for (int c = 1; c < job.channels.GetSize(); ++c) {
        const CImagePlaneFloat& plane = job.channels[c].input;
        if (plane.IsEmpty() || plane.width != first.width || plane.height != first.height) continue;
        const float* s = plane.pixels;
        float* d = destination.pixels;
#pragma omp parallel for schedule(static) if (UseParallelLoop(count))
        for (int64_t i = 0; i < count; ++i)
            d[i] = s[i] > d[i] ? s[i] : d[i];
    }
}
