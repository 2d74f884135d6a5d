/*
 * Works out from the colour kinds of a node's channels whether its picture is grey, RGB or LRGB,
 * and borrows the planes that choice needs. A selection holds only channel indexes, so it must be
 * used on the node it was made from while that node's channels are unchanged. CChannelPlanes turns
 * the indexes into planes and records each successful borrow, which lets it return exactly what it
 * obtained.
 */
#include "workspace/ChannelComposition.h"

#include "base/Exception.h"
#include "workspace/ImageNode.h"

namespace {

SCompositionHandlers g_handlers;

// One bit per colour kind present; channels of no known colour add nothing.
unsigned ChannelMask(IImageNode& node, int count) {
    unsigned mask = 0;
    for (int i = 0; i < count; ++i) {
        SChannelInfo info;
        node.GetChannelInfo(i, info);
        // The range check keeps other kinds away from the shift, where they could give a
        // meaningless bit number.
        if (info.kind >= channelLuminance && info.kind <= channelBlue) mask |= 1u << (info.kind - 1);
    }
    return mask;
}

// Red, green and blue channels, each replaced by the luminance channel (or channel 0) when
// missing; returns whether a luminance channel exists.
bool FindColours(IImageNode& node, SChannelSelection& selection) {
    const int found = node.FindChannel(channelLuminance);
    const int fallback = found >= 0 ? found : 0;
    auto colour = [&](int kind) {
        const int index = node.FindChannel(kind);
        return index >= 0 ? index : fallback;
    };
    selection.red = colour(channelRed);
    selection.green = colour(channelGreen);
    selection.blue = colour(channelBlue);
    if (found >= 0) selection.luminance = found;
    return found >= 0;
}

} // namespace

SChannelSelection SelectChannels(IImageNode& node) {
    SChannelSelection selection;
    const int count = node.GetChannelCount();
    if (count <= 0) return selection;

    const unsigned mask = ChannelMask(node, count);
    // One set bit means one colour kind, however many channels share it: two red channels give
    // grey, red plus green gives two bits and goes on to RGB. A mask of 0 goes on too, and
    // FindColours then uses channel 0 for all three colours.
    if (mask == 1 || mask == 2 || mask == 4 || mask == 8) {
        selection.kind = compositionGrey;
        selection.grey = 0;
        return selection;
    }
    selection.kind = FindColours(node, selection) ? compositionLRGB : compositionRGB;
    return selection;
}

SChannelSelection SelectAlignedChannels(IImageNode& node) {
    SChannelSelection selection;
    if (node.GetChannelCount() <= 0) return selection;
    FindColours(node, selection);
    // FindColours may have filled in the luminance index; it is cleared because this selection
    // never blends luminance.
    selection.luminance = -1;
    selection.kind = compositionRGB;
    return selection;
}

CChannelPlanes::CChannelPlanes(IImageNode& node, const SChannelSelection& selection) : m_node(node) {
    try {
        switch (selection.kind) {
        case compositionNone:
            break;
        case compositionGrey:
            Borrow(slotGrey, selection.grey);
            break;
        case compositionRGB:
        case compositionLRGB:
            Borrow(slotRed, selection.red);
            Borrow(slotGreen, selection.green);
            Borrow(slotBlue, selection.blue);
            if (selection.kind == compositionLRGB) Borrow(slotLuminance, selection.luminance);
            break;
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the planes borrowed so far must be
        // returned here.
        ReleaseAll();
        throw;
    }
}

CChannelPlanes::~CChannelPlanes() {
    ReleaseAll();
}

void CChannelPlanes::ReleaseAll() {
    for (int i = 0; i < m_borrowed; ++i) {
        try {
            m_node.ReleaseChannelImage(m_planes[m_order[i]]);
        } catch (const CException&) {
            // Giving a plane back cannot be reported from here; the others are still returned.
        }
    }
    // With the count at zero, a repeated call returns nothing twice.
    m_borrowed = 0;
}

void CChannelPlanes::Borrow(int slot, int channel) {
    m_node.GetChannelImage(channel, m_planes[slot]);
    // Counted only after GetChannelImage has returned, so a borrow that throws is not released.
    m_order[m_borrowed++] = slot;
}

void SetCompositionHandlers(const SCompositionHandlers& handlers) {
    if (handlers.saveImageAs) g_handlers.saveImageAs = handlers.saveImageAs;
}

const SCompositionHandlers& GetCompositionHandlers() {
    return g_handlers;
}
