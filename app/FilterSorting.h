#pragma once
// Sorting frames into colour stacks by the filter their header names. An LRGB arrangement (a
// stack holding a luminance stack and an RGB stack) or an RGB stack (holding a red, a green and
// a blue stack) takes each added frame whose filter names a colour into the stack of that
// colour; other frames go where Add Images puts them anyway.
#include "base/CString.h"

class IImageNode;

// The ChannelKind a filter name stands for: L, Lum, Luminance or Clear -> channelLuminance;
// R or Red -> channelRed; G or Green -> channelGreen; B or Blue -> channelBlue (any case,
// blanks around ignored); channelNone for anything else.
int GetFilterColour(const CString& filter);

// The stacks of an arrangement at `target`, indexed by ChannelKind (entry 0 unused). An RGB
// stack gives its red, green and blue children; a stack holding an RGB stack gives those and its
// luminance child when it has one. False when the target is no such arrangement.
struct SColourStacks {
    IImageNode* stacks[5] = {};
};
bool FindColourStacks(IImageNode* target, SColourStacks& found);

// True when the target is an RGB stack itself: every frame added to it needs a colour.
bool IsRGBStack(IImageNode* target);
