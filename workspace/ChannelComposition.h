#pragma once
// Channel composition: which of a node's channels make its displayed or saved picture (grey,
// RGB or LRGB), the borrowing of their planes in that order, and the hooks through which the
// display and TIFF modules do the pixel work behind IImageNode's RenderView, RenderAligned and
// SaveImageAs.
//
// Threading: SelectChannels and CChannelPlanes run on the caller's thread and only call the
// node's channel operations. The handlers are installed once at start-up, before any node
// renders or saves.
#include <memory>

#include "image/ImagePlane.h"

class IImageNode;
class CDisplayBitmap;
struct SRenderParams;

enum CompositionKind {
    compositionNone = 0, // no channel: nothing to show or save
    compositionGrey,     // every channel has the same colour: channel 0 as a grey plane
    compositionRGB,      // red, green, blue
    compositionLRGB,     // luminance blended with red, green, blue
};

struct SChannelSelection {
    CompositionKind kind = compositionNone;
    // Channel indexes; -1 when unused. Grey uses `grey`; RGB uses red, green and blue; LRGB
    // uses all four. A missing colour is the luminance channel, or channel 0 without one.
    int grey = -1;
    int luminance = -1;
    int red = -1;
    int green = -1;
    int blue = -1;
};

// The selection of RenderView and SaveImageAs.
SChannelSelection SelectChannels(IImageNode& node);
// The selection of RenderAligned: always red, green and blue (a luminance channel only
// stands in for missing colours), or none without channels.
SChannelSelection SelectAlignedChannels(IImageNode& node);

// The planes of a selection, borrowed with GetChannelImage in the order grey, or red, green,
// blue, then luminance, and given back with ReleaseChannelImage in that same order when the
// object is destroyed (also when a borrow fails part way).
class CChannelPlanes {
public:
    CChannelPlanes(IImageNode& node, const SChannelSelection& selection);
    ~CChannelPlanes();
    CChannelPlanes(const CChannelPlanes&) = delete;
    CChannelPlanes& operator=(const CChannelPlanes&) = delete;

    CImagePlane16& Grey() { return m_planes[slotGrey]; }
    CImagePlane16& Red() { return m_planes[slotRed]; }
    CImagePlane16& Green() { return m_planes[slotGreen]; }
    CImagePlane16& Blue() { return m_planes[slotBlue]; }
    CImagePlane16& Luminance() { return m_planes[slotLuminance]; }

private:
    enum { slotRed, slotGreen, slotBlue, slotLuminance, slotCount, slotGrey = slotRed };
    void Borrow(int slot, int channel);
    void ReleaseAll();

    IImageNode& m_node;
    CImagePlane16 m_planes[slotCount];
    int m_order[slotCount] = {-1, -1, -1, -1};
    int m_borrowed = 0;
};

// The TIFF export sits above the node model, so it installs the writer behind the base
// SaveImageAs (RegisterTiffExport); without it SaveImageAs of a node with channels fails with
// a CException instead of creating no file.
struct SCompositionHandlers {
    void (*saveImageAs)(IImageNode& node, const CString& path) = nullptr;
};

// Installs the handlers that are set (non-null) and keeps the others.
void SetCompositionHandlers(const SCompositionHandlers& handlers);
const SCompositionHandlers& GetCompositionHandlers();
