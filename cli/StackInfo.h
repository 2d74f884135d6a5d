#pragma once
// The stack's part of `info --json`: its cache key, filter, flags, channels with their names
// and frame lists, process chain, pass state and one record per frame.
//
// Threading: the controlling thread, with the update engine stopped.
#include "cli/NodeInfo.h"

// Adds the stack's own fields to its node object; the channel entries already made by
// NodeToJson get their "name" and "frames".
void AddStackDetails(IImageNode& stack, OrderedJson& json);

// The alignment summary of a stack: "18 of 20 frames aligned; not aligned: a.fts (no match),
// b.fts (no stars)", or "20 of 20 frames aligned", followed by the frames the quality selection
// left out ("; left out: c.fts (FWHM 4.8 > 4.0)"). `stacked` receives the number of frames
// that take part in the stack (aligned, included, not left out). Empty for a node that is not
// a stack.
std::string DescribeAlignment(IImageNode& stack, int& stacked);
