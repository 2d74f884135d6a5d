#pragma once
// Frame channels read ahead of the stacking. Reading a frame's channel (decoding its file, the
// colour conversion) takes longer than adding it to the canvas, and frames are independent
// until they are added; so helper threads read the next frames' channels while the calling
// thread prepares (hot pixels, gradient, placement, into one scratch plane) and adds the
// current one. The frames are still added one by one in their order, so the sums are those of
// the serial loop, whatever the thread count.
//
// Threading: `add`, the preparing and the progress callback run on the calling thread. Helpers
// run their pixel loops on one thread each; the calling thread keeps its OpenMP team, less the
// helpers' share. A failure while reading a frame (say, a CFrameReadFailure) is thrown on the
// calling thread when that frame's turn comes, exactly as the serial loop would have thrown it;
// later frames read meanwhile are given back unused.
#include <functional>
#include <span>
#include <vector>

#include "stacking/StackCombination.h"

// One frame channel that adds to a stack channel (see ForEachFrameChannel).
struct SFrameChannelVisit {
    const SStackingFrame* frame = nullptr;
    int index = 0;
    bool asDrops = false;
};

// The frame channels ForEachFrameChannel visits, in its order, without showing progress.
std::vector<SFrameChannelVisit> ListFrameChannels(std::span<const SStackingFrame> frames,
                                                  const SStackingChannel& channel,
                                                  const SStackOptions& options);

// The helper threads worth starting beside a calling thread whose OpenMP team has `share`
// threads, for `count` frame channels.
int PreparationHelpers(int share, int count);

// Reads and prepares the source of every visit and calls `add` with it, in the order of
// `visits`, on the calling thread; shows "Stacking <frame name>" (options.progress) before each
// frame's first channel. `helpers` threads read sources ahead (0: the calling thread reads each
// one itself just before it adds it).
void ForEachPreparedSource(
    std::span<const SFrameChannelVisit> visits, const SStackingChannel& channel, const SStackOptions& options,
    const SStackPassState& state, int helpers,
    const std::function<void(const CFrameChannelSource& source, const SFrameChannelVisit& visit)>& add);
