#pragma once
// CFakeNode: a node of the tests for the panes: it answers the properties it is given, keeps
// children (for the workspace tree), per-child properties (as an aligning stack would), a
// render result of one colour, an optional child transform and star list, and counts the
// calls the panes make.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/DisplayBitmap.h"
#include "image/DisplayComposition.h"
#include "image/ImageHistogram.h"
#include "stacking/StarList.h"
#include "workspace/ImageNode.h"

class CFakeNode : public IImageNode {
public:
    explicit CFakeNode(NodeId id, const CString& name = "node", bool container = false)
        : IImageNode(id), m_name(name), m_container(container) {}
    // The node owns its children. RemoveChild takes a child out of m_children before passing it to
    // DeferDelete, so this loop does not meet it again.
    ~CFakeNode() override {
        for (IImageNode* child : m_children)
            delete child;
    }

    // Properties, keyed by lower-case name.
    std::map<std::string, bool> bools;
    // The base class answers for a name that is missing here, so a test needs to fill in just the
    // values it cares about.
    std::map<std::string, float> floats;
    std::map<std::string, CString> strings;
    std::map<std::string, int> ints;
    bool permissive = false; // keeps every boolean it is given, as a stack keeps its flags
    // Keyed by child pointer and lower-case name. A missing entry reads as true here and as 0 in
    // childFloats.
    std::map<std::pair<const IImageNode*, std::string>, bool> childBools;
    std::map<std::pair<const IImageNode*, std::string>, float> childFloats;
    std::vector<SChannelInfo> channels;
    std::vector<CImageHistogram> histograms; // one per channel, optional
    bool needsUpdate = false;
    CString message;
    CString status = "Stacking frames";

    // RenderView: a bitmap of (renderWidth x zoom, renderHeight x zoom) filled with renderColour.
    int renderWidth = 0;
    int renderHeight = 0;
    // Laid out as 0x00RRGGBB: the default is pure red, which the pane tests expect as SColor(255,
    // 0, 0).
    uint32_t renderColour = 0x00FF0000;
    bool patterned = false; // pixel (x, y) gets red x, green y, blue 7 instead
    int renderViewCalls = 0;
    // Grows with each RenderViewPart that yields a bitmap until a test sets it back to 0.
    // RenderAligned does not add to it.
    int64_t renderedPixels = 0; // pixels of every view part rendered
    // The window as the pane asked for it, before it is clamped to the view.
    SViewWindow lastWindow;
    int renderAlignedCalls = 0;
    SRenderParams lastRequest;

    // As a parent: the placement of its children and their stars.
    bool placesChildren = false;
    // GetChildTransform hands out both matrices as they are, so a test must set the inverse to
    // match the forward one itself.
    Transform2D childForward;
    Transform2D childInverse;
    float canvas[2] = {0.0f, 0.0f};
    CStarList childStars;

    // HitTestFrame answers this id (0: no frame); SetHighlightedFrame reports a change.
    NodeId hitFrame = 0;
    NodeId highlighted = 0;
    float lastHitX = 0.0f;
    float lastHitY = 0.0f;

    CString GetName() override { return m_name; }
    ImageNodeType GetNodeType() override { return m_container ? typeStack : typeFITSImage; }
    bool CanHaveChildren() override { return m_container; }
    int GetChildCount() override { return int(m_children.size()); }
    IImageNode* GetChild(int index) override {
        return index >= 0 && index < int(m_children.size()) ? m_children[size_t(index)] : nullptr;
    }
    // Takes ownership of the child. A negative index, or one at or past the end, appends; with two
    // children, index 1 inserts between them and index 2 or -1 appends.
    void AddChild(IImageNode* child, int index) override {
        if (index < 0 || index >= int(m_children.size()))
            m_children.push_back(child);
        else
            m_children.insert(m_children.begin() + index, child);
        // The parent is set before the notification, so a listener that looks at the new child
        // already finds its place in the tree.
        child->SetParent(this);
        NotifyChanged(child);
    }
    // Reports the position the child had, or -1 with no notification when it is not a child of
    // this node.
    void RemoveChild(IImageNode* child, int& index) override {
        index = -1;
        for (size_t i = 0; i < m_children.size(); ++i) {
            if (m_children[i] == child) {
                index = int(i);
                m_children.erase(m_children.begin() + long(i));
                DeferDelete(child);
                NotifyChanged(nullptr);
                return;
            }
        }
    }
    bool NeedsUpdate() override { return needsUpdate; }
    CString GetMessageText() override { return message; }
    CString GetUpdateStatusText() override { return status; }

    bool GetPropertyBool(const CString& name) override {
        auto it = bools.find(Key(name));
        return it != bools.end() ? it->second : IImageNode::GetPropertyBool(name);
    }
    // A name that is neither in the map nor covered by permissive goes to the base class, so a
    // test declares a flag as supported by giving it a first value in bools.
    void SetPropertyBool(const CString& name, bool value) override {
        if (permissive || bools.count(Key(name))) {
            bools[Key(name)] = value;
            NotifyChanged(nullptr);
            return;
        }
        IImageNode::SetPropertyBool(name, value);
    }
    int GetPropertyInt(const CString& name) override {
        auto it = ints.find(Key(name));
        return it != ints.end() ? it->second : 0;
    }
    void SetPropertyInt(const CString& name, int value) override { ints[Key(name)] = value; }
    float GetPropertyFloat(const CString& name) override {
        auto it = floats.find(Key(name));
        return it != floats.end() ? it->second : IImageNode::GetPropertyFloat(name);
    }
    // Accepts any name, known or not, and counts the write even when the value stays the same.
    void SetPropertyFloat(const CString& name, float value) override {
        floats[Key(name)] = value;
        ++floatWrites;
        NotifyChanged(nullptr);
    }
    CString GetPropertyString(const CString& name) override {
        auto it = strings.find(Key(name));
        return it != strings.end() ? it->second : IImageNode::GetPropertyString(name);
    }
    // Setting "name", in any case, also changes what GetName returns; the string map keeps the
    // value as well.
    void SetPropertyString(const CString& name, const CString& value) override {
        if (name.EqualsNoCase("name")) m_name = value;
        strings[Key(name)] = value;
        NotifyChanged(nullptr);
    }
    SPropertyRange GetPropertyRange(const CString& name) override {
        if (name.EqualsNoCase("temperature")) return temperature;
        return IImageNode::GetPropertyRange(name);
    }
    bool GetChildPropertyBool(IImageNode* child, const CString& name) override {
        auto it = childBools.find({child, Key(name)});
        return it != childBools.end() ? it->second : true;
    }
    void SetChildPropertyBool(IImageNode* child, const CString& name, bool value) override {
        childBools[{child, Key(name)}] = value;
    }
    float GetChildPropertyFloat(IImageNode* child, const CString& name) override {
        auto it = childFloats.find({child, Key(name)});
        return it != childFloats.end() ? it->second : 0.0f;
    }

    int GetChannelCount() override { return int(channels.size()); }
    // An index out of range leaves the caller's info as it was; GetChannelHistogram does the same,
    // so histograms may hold fewer entries than channels.
    void GetChannelInfo(int index, SChannelInfo& info) override {
        if (index >= 0 && index < int(channels.size())) info = channels[size_t(index)];
    }
    void GetChannelHistogram(int index, CImageHistogram& histogram) override {
        if (index >= 0 && index < int(histograms.size())) histogram = histograms[size_t(index)];
    }

    // Renders the part of the zoomed view that the window asks for. Just the horizontal zoom is
    // used, for both directions: 40 x 20 at 0.5 gives a view of 20 x 10.
    void RenderViewPart(float zx, float, const SViewWindow& window, std::unique_ptr<CDisplayBitmap>& bitmap,
                        SViewPlacement& placement) override {
        ++renderViewCalls;
        lastWindow = window;
        bitmap.reset();
        placement = SViewPlacement{};
        // The bitmap and the placement were cleared above, so a node without a size leaves the
        // caller with no picture instead of the one from an earlier call.
        if (renderWidth <= 0 || renderHeight <= 0) return;
        const int w = int(renderWidth * zx + 0.5f), h = int(renderHeight * zx + 0.5f);
        placement.viewWidth = w;
        placement.viewHeight = h;
        placement.pictureWidth = renderWidth;
        placement.pictureHeight = renderHeight;
        int partW = w, partH = h;
        // A negative width or height asks for the whole view. Otherwise the part is cut to the
        // view: left -5 with width 20 becomes left 0 with width 15.
        if (window.width >= 0 && window.height >= 0) {
            placement.left = std::clamp(window.left, 0, w);
            placement.top = std::clamp(window.top, 0, h);
            partW = std::min(window.left + window.width, w) - placement.left;
            partH = std::min(window.top + window.height, h) - placement.top;
        }
        // A window entirely outside the view yields no bitmap, yet the placement still reports the
        // size of the view and the picture.
        if (partW <= 0 || partH <= 0) return;
        renderedPixels += int64_t(partW) * partH;
        bitmap = std::make_unique<CDisplayBitmap>(partW, partH);
        Fill(*bitmap, placement.left, placement.top);
    }
    // The caller supplies the bitmap at its final size. The transforms in the request are
    // recorded, not applied, so tests check them through lastRequest.
    void RenderAligned(CDisplayBitmap& bitmap, const SRenderParams& request) override {
        ++renderAlignedCalls;
        lastRequest = request;
        Fill(bitmap, request.originX, request.originY);
    }
    // Gives the same placement for whichever child is asked about. Each output pointer may be null
    // when the caller does not need that value.
    bool GetChildTransform(IImageNode*, Transform2D* transform, Transform2D* inverse, float* size) override {
        if (!placesChildren) return false;
        if (transform) *transform = childForward;
        if (inverse) *inverse = childInverse;
        if (size) {
            size[0] = canvas[0];
            size[1] = canvas[1];
        }
        return true;
    }
    bool GetChildStars(IImageNode*, CStarList& stars) override {
        if (!placesChildren) return false;
        stars = childStars;
        return true;
    }
    // The answer does not depend on the point, which is just recorded for the test to check the
    // pane's conversion to picture coordinates.
    bool HitTestFrame(float x, float y, float, NodeId& id) override {
        lastHitX = x;
        lastHitY = y;
        id = hitFrame;
        return hitFrame != 0;
    }
    // False means nothing changed, which lets the caller skip a render.
    bool SetHighlightedFrame(NodeId id) override {
        if (id == highlighted) return false;
        highlighted = id;
        return true;
    }

    SPropertyRange temperature{-666.0f, -666.0f};
    int floatWrites = 0;

private:
    // Lets lookups ignore case. A test that writes to the maps directly bypasses this and must use
    // lower-case keys, such as "hdrcurvesk1".
    static std::string Key(const CString& name) { return name.ToLower().Std(); }
    // Pixel (x, y) of the bitmap is pixel (left + x, top + y) of the whole view.
    void Fill(CDisplayBitmap& bitmap, int left = 0, int top = 0) const {
        // Red and green hold the low eight bits of the view position, so the pattern repeats every
        // 256 pixels: x = 300 gives red 44.
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                bitmap.SetPixel(x, y,
                                patterned ? CDisplayBitmap::MakePixel(uint32_t((left + x) & 255),
                                                                      uint32_t((top + y) & 255), 7)
                                          : renderColour);
    }

    CString m_name;
    bool m_container;
    std::vector<IImageNode*> m_children;
};
