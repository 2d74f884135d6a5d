/*
 * Maps filter names to colour channels and finds the stacks under a node that belong to each
 * channel. FindColourStacks first tries the target itself as an RGB stack, then looks for one
 * among its direct children. Both steps, and IsRGBStack, rest on FindRGBChildren, which classifies
 * children through ColourStackKind. Types and properties are read anew on each call, and the
 * pointers handed back point into the node tree.
 */
#include "app/FilterSorting.h"

#include "base/Text.h"
#include "workspace/ImageNode.h"

namespace {

// A child stack of one colour: a stack of the controller's colour kinds, by its filter and the
// button flag the controller gives it.
int ColourStackKind(IImageNode& node) {
    if (node.GetNodeType() != typeStack) return channelNone;
    const int filter = node.GetPropertyInt("filter");
    if (filter == channelRed && node.GetPropertyBool("hasNewRedButton")) return channelRed;
    if (filter == channelGreen && node.GetPropertyBool("hasNewGreenButton")) return channelGreen;
    if (filter == channelBlue && node.GetPropertyBool("hasNewBlueButton")) return channelBlue;
    // The comparison is <=, so a filter value below channelLuminance counts as luminance too,
    // provided the button flag is set.
    if (filter <= channelLuminance && node.GetPropertyBool("hasNewLuminanceButton")) return channelLuminance;
    return channelNone;
}

// The red, green and blue children of an RGB stack.
bool FindRGBChildren(IImageNode& node, SColourStacks& found) {
    if (node.GetNodeType() != typeStack) return false;
    SColourStacks colours;
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i) {
        IImageNode* child = node.GetChild(i);
        const int kind = child ? ColourStackKind(*child) : channelNone;
        // The first child of a colour wins; later ones of the same colour are ignored.
        if (kind >= channelRed && !colours.stacks[kind]) colours.stacks[kind] = child;
    }
    if (!colours.stacks[channelRed] || !colours.stacks[channelGreen] || !colours.stacks[channelBlue])
        return false;
    // Copied only once all three are there, so a failed try leaves `found` untouched. The
    // luminance entry is left alone as well: FindColourStacks may have filled it already.
    for (int kind = channelRed; kind <= channelBlue; ++kind)
        found.stacks[kind] = colours.stacks[kind];
    return true;
}

} // namespace

int GetFilterColour(const CString& filter) {
    const CString name = Trim(filter);
    for (const char* l : {"L", "Lum", "Luminance", "Clear"})
        if (name.EqualsNoCase(l)) return channelLuminance;
    if (name.EqualsNoCase("R") || name.EqualsNoCase("Red")) return channelRed;
    if (name.EqualsNoCase("G") || name.EqualsNoCase("Green")) return channelGreen;
    if (name.EqualsNoCase("B") || name.EqualsNoCase("Blue")) return channelBlue;
    return channelNone;
}

bool IsRGBStack(IImageNode* target) {
    SColourStacks ignored;
    return target && FindRGBChildren(*target, ignored);
}

bool FindColourStacks(IImageNode* target, SColourStacks& found) {
    found = SColourStacks();
    if (!target || target->GetNodeType() != typeStack) return false;
    if (FindRGBChildren(*target, found)) return true;
    const int count = target->GetChildCount();
    bool hasRGB = false;
    for (int i = 0; i < count; ++i) {
        IImageNode* child = target->GetChild(i);
        if (!child) continue;
        // The luminance child may stand before or after the RGB stack, so the loop goes on after a
        // hit.
        if (!hasRGB && FindRGBChildren(*child, found)) {
            hasRGB = true;
            continue;
        }
        if (!found.stacks[channelLuminance] && ColourStackKind(*child) == channelLuminance)
            found.stacks[channelLuminance] = child;
    }
    // A luminance stack without an RGB stack is no arrangement, so its entry is cleared again.
    if (!hasRGB) found = SColourStacks();
    return hasRGB;
}
