#pragma once
// What a computing command (stack, update, export) reports when it is done: for every stack the
// frames it stacked and those it left out with the reason, its canvas and its channels; and for
// the run its timings and output. `--json` prints it as one object so that scripts need not read
// text; the exit code follows from it (frames left out for a reason other than the user's
// choice make a run only partly done).
//
// JSON: {"command", "workspace", "output", "updated", "stacks": [{"id", "name", "frames",
// "stacked", "leftOut": [{"id", "file", "reason"}], "canvas": {"width", "height"}, "channels":
// [{"kind", "exposure"}]}], "timings": {"<step>": seconds, ..., "total"}, "exitCode"}.
//
// Threading: the controlling thread, with the update engine stopped.
#include <string>
#include <utility>
#include <vector>

#include "cli/NodeInfo.h"

class IImageNode;

struct SLeftOutFrame {
    int id = 0;
    std::string file;    // the frame's file name
    std::string reason;  // "not included", "no stars", "not aligned", "missing file", "unreadable: <why>"
    bool byUser = false; // the user cleared its include flag: nothing went wrong
};

// The frames of a stack that take no part in its picture, in frame order.
std::vector<SLeftOutFrame> GetLeftOutFrames(IImageNode& stack);
// Every stack in the tree under `node` (itself included), children before parents.
void CollectStacks(IImageNode& node, std::vector<IImageNode*>& stacks);
// When the stack has frames and none of them could be read: each with its reason
// ("a.fts (why), b.fts (why)"); empty otherwise.
std::string DescribeUnreadableStack(IImageNode& stack);
// True when a stack among them left out a frame the user did not leave out.
bool HasUnplannedLeftOuts(const std::vector<IImageNode*>& stacks);

// The steps of one command with the seconds each took, in the order they ran.
using CRunTimings = std::vector<std::pair<std::string, double>>;

OrderedJson StackSummaryToJson(IImageNode& stack);
// The whole summary; empty strings give null.
OrderedJson RunSummaryToJson(const std::string& command, const std::string& workspace,
                             const std::string& output, bool updated, const std::vector<IImageNode*>& stacks,
                             const CRunTimings& timings, double totalSeconds, int exitCode);
