#pragma once
// Running sums for live stacking. While a folder is watched, frames arrive one by one and each
// arrival brings the stack up to date; restacking every earlier frame each time would make the
// night's last frame the slowest. With the plain weighted mean a channel's picture is its sums
// (the weighted samples and the weights of every frame, in frame order) normalised at the end,
// so the sums of the frames before can be kept and the new frame added to them: floating-point
// additions in the same order give the same bits as a full restack.
//
// Each contribution (one frame channel) gets a key of everything that decides what it adds: the
// frame node and its stamp, the channel it is read from, its placement, background and level,
// whether it is dropped or interpolated. The sums are kept, beside the key list, as the planes
// "%s-Sum", "%s-SumWeight" and "%s-SumKeys" of the channel, in the image store and its cache.
// A stacking pass whose keys start with the kept ones, on the same canvas with the same options,
// starts from the kept sums and adds only the rest; any other change stacks everything again.
//
// Keeping sums costs two canvas planes per channel, so it is off unless a live mode turns it on
// (the command line's watch, the desktop's Watch Folder). Off, nothing changes. While it is on,
// the kept sums stay in memory; they are written to the cache when it is turned off (or by
// WriteKeptStackSums), so that a later live mode continues from them.
//
// Threading: the switch may be flipped from any thread; the rest runs on the stacking worker.
#include <cstdint>
#include <vector>

#include "image/ImagePlane.h"
#include "stacking/StackCombination.h"

void SetKeepStackSums(bool keep); // turning it off writes the kept sums to the cache
bool KeepsStackSums();
// Writes the sums kept since the last write to the cache (those the store still holds).
void WriteKeptStackSums();

// The key of the canvas, the options and the channel: sums of another canvas never fit.
uint32_t StackSumsCanvasKey(const SStackingChannel& channel, const SStackOptions& options,
                            const SStackPassState& state);
// The key of one contribution: frame channel `index` of `frame`, added as drops or not.
uint32_t StackSumsContributionKey(const SStackingFrame& frame, const SStackingChannel& channel, int index,
                                  bool asDrops);

// Fills `sum` and `weights` (allocated to the canvas) from the kept sums of the channel when the
// kept keys are a prefix of `keys` under the same canvas key, and returns how many contributions
// they hold; returns 0 and leaves the planes alone when nothing fits.
int ResumeStackSums(const CString& channelName, uint32_t canvasKey, const std::vector<uint32_t>& keys,
                    CImagePlaneFloat& sum, CImagePlaneFloat& weights);
// Writes a stack's result plane (a stacked channel, its weights, a final image) to its cache
// file. While sums are kept the results change with every frame and writing
// them each time would cost a live frame more than its own work: they stay in memory and are
// written with the sums (WriteKeptStackSums); their older cache files go at once, so that no
// older file stands for a newer result (a killed process leaves none, and it is computed again).
void SaveStackResult(const CImagePlaneFloat& plane);
void SaveStackResult(const CImagePlane16& plane);
// Keeps copies of the sums of `keys` (before they are normalised) for the next pass.
void KeepStackSums(const CString& channelName, uint32_t canvasKey, const std::vector<uint32_t>& keys,
                   const CImagePlaneFloat& sum, const CImagePlaneFloat& weights);
