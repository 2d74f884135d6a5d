// CImageStack: construction, the child list with its removed children, the channel records,
// the channel planes and the frame geometry (hit test, child transforms, overlay).
#include "stacking/ImageStack.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <utility>

#include "base/CheckedMath.h"
#include "base/Format.h"
#include "base/Path.h"
#include "image/DisplayComposition.h"
#include "image/ImageStore.h"
#include "workspace/DateTime.h"
#include "workspace/UpdateWorkList.h"

namespace {

// Both hooks start null and may be replaced at any time. Readers load the pointer once into a
// local, so the one they test is the one they call.
std::atomic<FFrameOverlayPainter> g_overlayPainter{nullptr};
std::atomic<bool (*)()> g_shiftQuery{nullptr};

// The format holds one %s for the channel name, so a channel "K-3" with "%s-Weight" gives the
// store name "K-3-Weight".
CString ChannelPlaneId(const CString& name, const char* format) {
    return FormatString(format, name);
}

// Level adjustments of a newly added child: all four set to 0.
SLevelAdjustments ZeroLevels() {
    SLevelAdjustments levels;
    for (SLevelAdjustment& entry : levels.entries) {
        entry.isSet = true;
        entry.value = 0.0f;
    }
    return levels;
}

// Truncation toward zero of a bitmap coordinate; values far outside any bitmap are held at a
// bound and NaN gives 0, so a damaged alignment cannot overflow the conversion.
int32_t TruncateCoordinate(float value) {
    // NaN is the only value unequal to itself. It fails both comparisons below as well, so without
    // this test it would reach the cast.
    if (!(value == value)) return 0;
    // The bounds lie inside the int32_t range, beyond which the cast is undefined: 3.0e9 gives
    // 1000000000, while -2.7 passes both tests and gives -2.
    if (value > 1.0e9f) return 1000000000;
    if (value < -1.0e9f) return -1000000000;
    return int32_t(value);
}

} // namespace

void SetFrameOverlayPainter(FFrameOverlayPainter painter) {
    g_overlayPainter.store(painter);
}

void SetShiftKeyQuery(bool (*query)()) {
    g_shiftQuery.store(query);
}

// Without an installed query the key counts as not held.
bool IsShiftKeyHeld() {
    bool (*query)() = g_shiftQuery.load();
    return query && query();
}

CImageStack::CImageStack(NodeId id, const CString& name, const CString& cacheKey)
    : IImageNode(id), m_name(name), m_cacheKey(cacheKey) {}

// The stack owns its children. RemoveChild moves a child from the frame list to m_removed, where
// it waits for BuildWorkList, so what is left in either list is deleted here.
CImageStack::~CImageStack() {
    for (SStackFrame& frame : m_frames)
        delete frame.record.node;
    for (IImageNode* node : m_removed)
        delete node;
}

IImageNode* CImageStack::FindImageByFilename(const CString& path) {
    CAutoLock lock(m_lock);
    for (SStackFrame& frame : m_frames)
        if (IImageNode* found = frame.record.node->FindImageByFilename(path)) return found;
    return nullptr;
}

CString CImageStack::GetName() {
    CAutoLock lock(m_lock);
    return m_name;
}

// The child pointers are copied under the lock and called after its release, so other callers can
// use the stack while the files are being relocated.
void CImageStack::RelocateFiles(const CString& oldFolder, const CString& newFolder) {
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        for (SStackFrame& frame : m_frames)
            children.Add(frame.record.node);
    }
    for (IImageNode* child : children)
        child->RelocateFiles(oldFolder, newFolder);
}

// Takes no lock itself: the caller holds m_lock, and the index is good only as long as it does. A
// null child or one not in the list gives -1.
int CImageStack::FindFrame(IImageNode* child) const {
    if (!child) return -1;
    for (int i = 0; i < m_frames.GetSize(); ++i)
        if (m_frames[i].record.node == child) return i;
    return -1;
}

// The highlight is kept as a node id, with 0 for none, so it survives changes of the list: after
// an insertion before frame 2 the same id is found at index 3. The caller holds m_lock.
int CImageStack::FindHighlighted() const {
    if (m_highlighted == 0) return -1;
    for (int i = 0; i < m_frames.GetSize(); ++i)
        if (m_frames[i].record.node->GetId() == m_highlighted) return i;
    return -1;
}

// Drops the star lists and zeroes the stamps of all frames, but leaves their offsets, rotations
// and alignment flags as they are. The caller holds m_lock.
void CImageStack::ResetFrameAnalysis() {
    for (SStackFrame& frame : m_frames) {
        frame.record.stamp = 0;
        frame.record.stars.RemoveAll();
    }
}

// Finds the aligned, included frame under a view point by mapping the point back into each frame.
// It only reports the id; SetHighlightedFrame makes the choice stick. A stack that needs an update
// gives no hit.
bool CImageStack::HitTestFrame(float x, float y, float scale, NodeId& id) {
    if (NeedsUpdate()) return false;
    CAutoLock lock(m_lock);
    const int count = m_frames.GetSize();
    if (count == 0 || scale == 0.0f) return false;
    // The map below divides by the resolution, so a value that is not positive is replaced by 1.
    const float resolution = m_resolution > 0.0f ? m_resolution : 1.0f;

    // The point in the frame's own units, and whether it lies on the frame. Canvas pixels are
    // F per reference unit, so offsets are scaled by F and the rest divided by it.
    auto map = [&](const SAlignFrameRecord& r, float& fx, float& fy) {
        // Undoes the view scale, then the frame's place on the canvas, then the resolution. With x
        // = 70, scale 0.5, offset 10, resolution 2 and canvas origin 100 this is (140 - 120) / 2 =
        // 10 units right of the frame's centre.
        const float px = (x / scale - (r.offsetX * resolution + m_pass.canvasOriginX)) / resolution;
        const float py = (y / scale - (r.offsetY * resolution + m_pass.canvasOriginY)) / resolution;
        // A full turn less the rotation is the same turn as the negative rotation, so this turns
        // the point back into the frame's own axes.
        const float back = 2.0f * std::numbers::pi_v<float> - r.rotation;
        const float c = std::cos(back), s = std::sin(back);
        fx = px * c - py * s + r.centerX;
        fy = px * s + py * c + r.centerY;
        // The centre is half the frame's size, so a centre of 50 covers 0 up to but not including
        // 100.
        return fx >= 0.0f && fx < 2.0f * r.centerX && fy >= 0.0f && fy < 2.0f * r.centerY;
    };

    const int highlighted = FindHighlighted();
    int found = -1;
    if (highlighted >= 0) {
        // The search starts behind the highlighted frame and wraps round, so repeated hits on one
        // spot step through the frames that overlap there. With 4 frames and index 2 highlighted
        // the order is 3, 0, 1, 2; the highlighted frame comes last and is found again when it is
        // the only one.
        for (int step = 1; step <= count && found < 0; ++step) {
            const int i = (highlighted + step) % count;
            float fx, fy;
            const SAlignFrameRecord& r = m_frames[i].record;
            if (r.include && r.aligned && map(r, fx, fy)) found = i;
        }
    } else {
        // Without a highlight the frame whose centre is nearest to the point wins. Squared
        // distances are enough for the comparison, and on a tie the earlier frame stays.
        float best = 0.0f;
        for (int i = 0; i < count; ++i) {
            const SAlignFrameRecord& r = m_frames[i].record;
            float fx, fy;
            if (!r.include || !r.aligned || !map(r, fx, fy)) continue;
            const float dx = fx - r.centerX, dy = fy - r.centerY;
            const float distance = dx * dx + dy * dy;
            if (found < 0 || distance < best) {
                found = i;
                best = distance;
            }
        }
    }
    if (found < 0) return false;
    id = m_frames[found].record.node->GetId();
    return true;
}

// Returns true only when the highlight has changed. An id of 0 clears it; an id that belongs to no
// direct child leaves the old highlight in place and returns false.
bool CImageStack::SetHighlightedFrame(NodeId id) {
    CAutoLock lock(m_lock);
    if (id == m_highlighted) return false;
    if (id == 0) {
        m_highlighted = 0;
        return true;
    }
    for (const SStackFrame& frame : m_frames)
        if (frame.record.node->GetId() == id) {
            m_highlighted = id;
            return true;
        }
    return false;
}

// Fills in the outline and the label of the highlighted frame in display coordinates. Without a
// highlighted frame, or when it is not aligned, the overlay is left untouched and the result is
// false.
bool CImageStack::MakeOverlay(const Transform2D& display, bool aligned, SFrameOverlay& overlay) {
    CAutoLock lock(m_lock);
    const int index = FindHighlighted();
    if (index < 0 || !m_frames[index].record.aligned) return false;
    const SAlignFrameRecord& r = m_frames[index].record;
    const float resolution = m_resolution > 0.0f ? m_resolution : 1.0f;
    const float t = r.rotation;
    // These are the steps of HitTestFrame reversed: the centre goes to the origin first so that
    // the rotation turns the frame about it, and the display transform comes last because the
    // steps before it end in canvas pixels.
    const Transform2D frame =
        Transform2D::Translation(-r.centerX, -r.centerY)
            .Then(Transform2D::Rotation(t))
            .Then(Transform2D::Scaling(resolution, resolution))
            .Then(Transform2D::Translation(r.offsetX * resolution + m_pass.canvasOriginX,
                                           r.offsetY * resolution + m_pass.canvasOriginY))
            .Then(display);
    const float w = 2.0f * r.centerX, h = 2.0f * r.centerY;
    // The first corner is repeated at the end, so segment i runs from corner i to corner i + 1 and
    // the fourth one closes the outline.
    const float corners[5][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        frame.Apply(corners[i][0], corners[i][1], overlay.segments[i][0], overlay.segments[i][1]);
        frame.Apply(corners[i + 1][0], corners[i + 1][1], overlay.segments[i][2], overlay.segments[i][3]);
    }
    overlay.label = r.node->GetName();

    constexpr float kPi = 3.1415927f, kHalfPi = 1.5707964f, kTwoPi = 6.2831855f;
    float anchorX = 0.0f, anchorY = 0.0f, angle = t;
    if (aligned) {
        overlay.charHeight = 16;
        if (!(-kPi < t && t < kPi)) {
            anchorX = w;
            anchorY = h;
        }
    } else {
        overlay.charHeight = 14;
        // A frame turned by less than a quarter turn is labelled at its first corner. The next
        // branch catches the same case for a rotation stored near a full turn: 6.0 - 6.2832 =
        // -0.2832 lies within the quarter turn too.
        if (-kHalfPi < t && t < kHalfPi) {
            anchorX = 6.0f;
            anchorY = 3.0f;
        } else if (-kHalfPi < t - kTwoPi && t - kTwoPi < kHalfPi) {
            anchorX = 6.0f;
            anchorY = 3.0f;
            angle = -t;
        } else {
            // A frame turned further is labelled from its opposite corner, inset by the same
            // margins: a frame of 1000 x 800 units gets the anchor (994, 797).
            anchorX = w - 6.0f;
            anchorY = h - 3.0f;
            angle = kPi - t;
        }
    }
    float lx, ly;
    frame.Apply(anchorX, anchorY, lx, ly);
    overlay.labelX = TruncateCoordinate(lx);
    overlay.labelY = TruncateCoordinate(ly);
    // Converts radians to tenths of a degree, cut toward zero: 0.1 rad is 57.29 tenths and gives
    // 57.
    overlay.escapement = int32_t(std::trunc(angle * 1800.0f / 3.1415927410125732f));
    return true;
}

namespace {

// The display transform moved so that the view pixel (left, top) lands on the bitmap's first.
Transform2D ToBitmapPart(const Transform2D& display, int left, int top) {
    if (left == 0 && top == 0) return display;
    // The shift follows the display transform, so it counts in view pixels: with left = 100 a
    // point at view column 150 lands in bitmap column 50.
    return display.Then(Transform2D::Translation(-float(left), -float(top)));
}

} // namespace

// The base class draws the image first and the outline goes on top. MakeOverlay has released the
// lock by the time the painter runs, and the painter works on a filled-in overlay of its own.
void CImageStack::RenderAligned(CDisplayBitmap& bitmap, const SRenderParams& request) {
    IImageNode::RenderAligned(bitmap, request);
    FFrameOverlayPainter painter = g_overlayPainter.load();
    SFrameOverlay overlay;
    if (painter &&
        MakeOverlay(ToBitmapPart(request.forward, request.originX, request.originY), true, overlay))
        painter(bitmap, overlay);
}

// The base call has to come first, since it supplies both the bitmap and the placement that the
// overlay is shifted by. It may leave no bitmap, and then nothing is painted.
void CImageStack::RenderViewPart(float zx, float zy, const SViewWindow& window,
                                 std::unique_ptr<CDisplayBitmap>& bitmap, SViewPlacement& placement) {
    IImageNode::RenderViewPart(zx, zy, window, bitmap, placement);
    FFrameOverlayPainter painter = g_overlayPainter.load();
    SFrameOverlay overlay;
    if (painter && bitmap &&
        MakeOverlay(ToBitmapPart(Transform2D::Scaling(zx, zy), placement.left, placement.top), false,
                    overlay))
        painter(*bitmap, overlay);
}

// Appends the child's stars in its own pixels, without clearing the list first. The record holds
// them scaled and relative to the frame's centre: x = 100 with scaleX 2 and width 400 becomes 100
// / 2 + 200 = 250. A scale of 0 is taken as 1.
bool CImageStack::GetChildStars(IImageNode* child, CStarList& stars) {
    CAutoLock lock(m_lock);
    const int index = FindFrame(child);
    if (index < 0 || !m_frames[index].record.aligned) return false;
    const SAlignFrameRecord& r = m_frames[index].record;
    const float sx = r.scaleX != 0.0f ? r.scaleX : 1.0f;
    const float sy = r.scaleY != 0.0f ? r.scaleY : 1.0f;
    for (const SStar& star : r.stars)
        stars.Add(star.x / sx + float(r.width) / 2.0f, star.y / sy + float(r.height) / 2.0f, star.weight);
    return true;
}

// Gives the mapping from the child's pixels to canvas pixels, its inverse and the canvas size.
// Each output is optional and is written only when the result is true.
bool CImageStack::GetChildTransform(IImageNode* child, Transform2D* transform, Transform2D* inverse,
                                    float* sizeXY) {
    CAutoLock lock(m_lock);
    // The canvas must have been computed after the alignment; equal stamps are refused as well.
    if (!(m_pass.alignmentStamp < m_pass.canvasStamp)) return false;
    const int index = FindFrame(child);
    if (index < 0) return false;
    const SAlignFrameRecord& r = m_frames[index].record;
    if (!r.aligned || r.width == 0 || r.height == 0 || m_pass.canvasWidth == 0 || m_pass.canvasHeight == 0)
        return false;
    // The frame's pixels are scaled to reference units before they are rotated, as the stacking
    // kernels place them, so frames with unequal pixel scales line up with the stacked image.
    const float F = m_resolution;
    const float sx = F * r.scaleX, sy = F * r.scaleY;
    const float tx = r.offsetX * F + m_pass.canvasOriginX, ty = r.offsetY * F + m_pass.canvasOriginY;
    const float hw = float(r.width) / 2.0f, hh = float(r.height) / 2.0f;
    // Moves the frame's centre to the origin, scales and rotates there, then puts the centre at
    // its place on the canvas.
    if (transform)
        *transform = Transform2D::Translation(-hw, -hh)
                         .Then(Transform2D::Scaling(sx, sy))
                         .Then(Transform2D::Rotation(r.rotation))
                         .Then(Transform2D::Translation(tx, ty));
    // The same steps undone in the opposite order. A scale of 0 has no reciprocal, so it gives 0
    // instead of an infinite factor.
    if (inverse)
        *inverse =
            Transform2D::Translation(-tx, -ty)
                .Then(Transform2D::Rotation(-r.rotation))
                .Then(Transform2D::Scaling(sx != 0.0f ? 1.0f / sx : 0.0f, sy != 0.0f ? 1.0f / sy : 0.0f))
                .Then(Transform2D::Translation(hw, hh));
    if (sizeXY) {
        sizeXY[0] = float(m_pass.canvasWidth);
        sizeXY[1] = float(m_pass.canvasHeight);
    }
    return true;
}

int CImageStack::GetChannelCount() {
    CAutoLock lock(m_lock);
    return m_channels.GetSize();
}

// Works in three stages: look for a kept histogram under the lock, build a new one without it,
// then take the lock again to keep the result. The caller's histogram is cleared first and stays
// empty when there is nothing to show.
void CImageStack::GetChannelHistogram(int index, CImageHistogram& histogram) {
    CString name;
    UpdateStamp processingStamp = 0;
    {
        CAutoLock lock(m_lock);
        histogram.Clear();
        if (index < 0 || index >= m_channels.GetSize()) return;
        if (!(m_pass.stackingStamp > m_pass.canvasStamp)) return;
        // Every channel that has frames must have its stacked plane in the store, not just the one
        // asked for; otherwise the histogram stays empty.
        for (const SStackChannel& channel : m_channels)
            if (!channel.frames.IsEmpty() &&
                !GetImageStore().HasBuffer(ChannelPlaneId(channel.name, "%s-Stacked")))
                return;
        const SStackChannel& channel = m_channels[index];
        // A kept histogram counts only for the processing pass it was built from.
        if (channel.histogramStamp == m_pass.processingStamp && channel.histogram.HasBins()) {
            histogram = channel.histogram;
            return;
        }
        name = channel.name;
        // The stamp is taken together with the name. If processing moves on during the build, the
        // histogram is kept under the older stamp and the next call builds it again.
        processingStamp = m_pass.processingStamp;
    }
    // The histogram is built outside the lock: the image may have to be read from its cache.
    CImagePlane16 plane;
    if (!GetImageStore().LockPlane(name, plane)) return;
    CImageHistogram built(CImageHistogram::kDefaultBinCount);
    // The plane is locked in the store, so it has to be unlocked on the way out of an exception
    // too.
    try {
        BuildHistogram(built, plane);
    } catch (...) {
        GetImageStore().UnlockPlane(plane);
        throw;
    }
    GetImageStore().UnlockPlane(plane);
    CAutoLock lock(m_lock);
    // The channels may have been rebuilt while the lock was free. The result is kept only if the
    // same channel still stands at this index; the caller receives it either way.
    if (index < m_channels.GetSize() && m_channels[index].name == name) {
        m_channels[index].histogram = built;
        m_channels[index].histogramStamp = processingStamp;
    }
    histogram = built;
}

// An index out of range leaves `info` as the caller passed it.
void CImageStack::GetChannelInfo(int index, SChannelInfo& info) {
    CAutoLock lock(m_lock);
    if (index < 0 || index >= m_channels.GetSize()) return;
    info.kind = m_channels[index].kind;
    info.exposure = m_channels[index].exposure;
    info.extra = m_channels[index].extra;
}

// On success the plane stays locked in the store until ReleaseChannelImage is called. A bad index,
// an empty canvas or a plane the store cannot lock gives a reset plane.
void CImageStack::GetChannelImage(int index, CImagePlane16& plane) {
    CString name;
    float resolution = 1.0f;
    bool drizzle = false;
    {
        CAutoLock lock(m_lock);
        // A canvas computed empty (no frame could be placed) has no image, whatever an earlier
        // pass left in the store.
        if (index >= 0 && index < m_channels.GetSize() && !m_pass.IsComputedEmpty())
            name = m_channels[index].name;
        resolution = m_resolution;
        drizzle = m_useDrizzle;
    }
    plane.Reset();
    if (name.IsEmpty() || !GetImageStore().LockPlane(name, plane)) {
        plane.Reset();
        return;
    }
    // A drizzled canvas has `resolution` pixels for each reference unit, so at resolution 2 a
    // pixel is 0.5 units wide.
    if (drizzle && resolution > 1.0f) plane.scaleX = plane.scaleY = 1.0f / resolution;
}

// Works like GetChannelImage for the channel's weight plane and is paired with
// ReleaseChannelWeights.
void CImageStack::GetChannelWeights(int index, CImagePlaneFloat& plane) {
    CString name;
    float resolution = 1.0f;
    bool drizzle = false;
    {
        CAutoLock lock(m_lock);
        if (index >= 0 && index < m_channels.GetSize() && !m_pass.IsComputedEmpty())
            name = ChannelPlaneId(m_channels[index].name, "%s-Weight");
        resolution = m_resolution;
        drizzle = m_useDrizzle;
    }
    // Memory that the caller's plane owns is freed before the plane is used for the store's
    // pixels.
    if (plane.owns) plane.Free();
    plane.Reset();
    if (name.IsEmpty() || !GetImageStore().LockPlane(name, plane)) {
        plane.Reset();
        return;
    }
    if (drizzle && resolution > 1.0f) plane.scaleX = plane.scaleY = 1.0f / resolution;
}

// Only a plane with pixels holds a lock in the store. The unlock needs the plane's fields, so the
// reset comes after it.
void CImageStack::ReleaseChannelImage(CImagePlane16& plane) {
    if (plane.pixels) GetImageStore().UnlockPlane(plane);
    plane.Reset();
}

void CImageStack::ReleaseChannelWeights(CImagePlaneFloat& plane) {
    if (plane.pixels) GetImageStore().UnlockPlane(plane);
    plane.Reset();
}

// `index` receives the child's former position, or -1 when it is not in this stack, in which case
// nothing changes.
void CImageStack::RemoveChild(IImageNode* child, int& index) {
    {
        CAutoLock lock(m_lock);
        index = FindFrame(child);
        if (index < 0) return;
        // The child is not deleted yet, because an update step may still be using it;
        // BuildWorkList does that later.
        m_removed.Add(child);
        if (m_highlighted != 0 && child->GetId() == m_highlighted) m_highlighted = 0;
        m_frames.RemoveAt(index);
        ResetFrameAnalysis();
    }
    // Sent after the lock is released. It also rebuilds the channels, whose frame lists hold
    // indices that the removal has shifted.
    NotifyChanged(nullptr);
}

int CImageStack::GetChildCount() {
    CAutoLock lock(m_lock);
    return m_frames.GetSize();
}

IImageNode* CImageStack::GetChild(int index) {
    CAutoLock lock(m_lock);
    if (index < 0 || index >= m_frames.GetSize()) return nullptr;
    return m_frames[index].record.node;
}

// The stack takes ownership of the child. An index that is negative or past the end appends it.
void CImageStack::AddChild(IImageNode* child, int index) {
    if (!child) return;
    {
        CAutoLock lock(m_lock);
        child->SetParent(this);
        SStackFrame frame;
        frame.record.node = child;
        frame.levels = ZeroLevels();
        if (index < 0 || index > m_frames.GetSize()) index = m_frames.GetSize();
        m_frames.InsertAt(index, frame);
        m_emptyStamped = false;
    }
    NotifyChanged(child);
}

// Groups the channels of all children by kind, in order of first appearance. The records are made
// anew, so kept histograms and exposure sums go with the old ones. The caller holds m_lock.
void CImageStack::RebuildChannels() {
    const std::vector<std::string> leftOut = QualityReasons();
    m_channels.RemoveAll();
    for (int j = 0; j < m_frames.GetSize(); ++j) {
        const SAlignFrameRecord& record = m_frames[j].record;
        const int count = record.node->GetChannelCount();
        for (int i = 0; i < count; ++i) {
            SChannelInfo info;
            record.node->GetChannelInfo(i, info);
            // Luminance is filed under the stack's own filter kind, so it joins the channel of any
            // child that already reports that kind.
            const int32_t kind = info.kind == channelLuminance ? m_filter : info.kind;
            int c = 0;
            while (c < m_channels.GetSize() && m_channels[c].kind != kind)
                ++c;
            if (c == m_channels.GetSize()) {
                SStackChannel channel;
                // The name depends only on the cache key and the kind, so a rebuilt channel finds
                // its planes in the store again: key "ab" and kind 3 give "ab-3".
                channel.name = FormatString("%s-%d", m_cacheKey, kind);
                channel.kind = kind;
                m_channels.Add(std::move(channel));
            }
            SStackChannel& channel = m_channels[c];
            // A frame the alignment could not place is not stacked and adds no exposure.
            if (record.include && !IsAlignmentFailure(record.alignStatus) && leftOut[size_t(j)].empty()) {
                channel.exposure = SaturatingAdd(channel.exposure, info.exposure);
                channel.extra = SaturatingAdd(channel.extra, info.extra);
            }
            // Left-out frames are listed as well and merely add no exposure. The search keeps a
            // frame with two channels of the same kind from being listed twice.
            if (channel.frames.Find(j) < 0) channel.frames.Add(j);
        }
    }
}

// Renews only the frame indices and keeps names, exposures and histograms. It adds no channel, so
// a kind without a record is passed over. It takes no lock itself.
void CImageStack::RebuildChannelFrames() {
    for (SStackChannel& channel : m_channels)
        channel.frames.RemoveAll();
    for (int j = 0; j < m_frames.GetSize(); ++j) {
        IImageNode* node = m_frames[j].record.node;
        const int count = node->GetChannelCount();
        for (int i = 0; i < count; ++i) {
            SChannelInfo info;
            node->GetChannelInfo(i, info);
            const int32_t kind = info.kind == channelLuminance ? m_filter : info.kind;
            for (SStackChannel& channel : m_channels)
                if (channel.kind == kind && channel.frames.Find(j) < 0) channel.frames.Add(j);
        }
    }
}

// The channels are rebuilt first, so that the parent and then the listeners, both called without
// the lock, see the new list.
void CImageStack::NotifyChanged(IImageNode* /*child*/) {
    {
        CAutoLock lock(m_lock);
        RebuildChannels();
    }
    if (m_parent) m_parent->NotifyChanged(this);
    FireChanged();
}

CString CImageStack::GetUpdateStatusText() {
    CAutoLock lock(m_lock);
    if (m_progress.IsEmpty()) return CString("Updating Image");
    return m_progress;
}

// With shift held the star analysis of every frame is dropped; otherwise only the canvas stamp is
// zeroed and the stars are kept. The key is queried before the lock is taken, so the hook runs
// outside it.
void CImageStack::Refresh() {
    const bool shift = IsShiftKeyHeld();
    {
        CAutoLock lock(m_lock);
        if (shift)
            ResetFrameAnalysis();
        else
            m_pass.canvasStamp = 0;
    }
    NotifyChanged(nullptr);
}

void CImageStack::AddProcess(int kind) {
    m_chain.AddProcess(kind);
}

// Frames that are not included contribute no dates.
void CImageStack::GetCaptureDates(TArray<SCaptureDate>& dates) {
    CAutoLock lock(m_lock);
    for (SStackFrame& frame : m_frames)
        if (frame.record.include) frame.record.node->GetCaptureDates(dates);
}

void CImageStack::BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) {
    // The engine's rebuilding worker holds every slot here, so no update step can still be
    // using a removed child.
    TArray<IImageNode*> removed;
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        // The swap leaves m_removed empty, so each removed child is deleted once, and the deleting
        // happens outside the lock.
        std::swap(removed, m_removed);
        for (SStackFrame& frame : m_frames)
            children.Add(frame.record.node);
    }
    for (IImageNode* node : removed)
        delete node;
    for (IImageNode* child : children)
        child->AddToWorkList(list, entry);
}

CString CImageStack::GetCacheKey() {
    CAutoLock lock(m_lock);
    return m_cacheKey;
}

SStackPassState CImageStack::GetPassState() {
    CAutoLock lock(m_lock);
    return m_pass;
}

// The list is a copy, but its records point to the same nodes, which the stack still owns.
TArray<SStackFrame> CImageStack::GetFrames() {
    CAutoLock lock(m_lock);
    return m_frames;
}

TArray<SStackChannel> CImageStack::GetChannels() {
    CAutoLock lock(m_lock);
    return m_channels;
}

float CImageStack::GetResolution() {
    CAutoLock lock(m_lock);
    return m_resolution;
}

NodeId CImageStack::GetHighlightedFrame() {
    CAutoLock lock(m_lock);
    return m_highlighted;
}

int32_t CImageStack::GetWhiteBalance() {
    CAutoLock lock(m_lock);
    return m_whiteBalance;
}

bool CImageStack::IsAlignedInOrder() {
    CAutoLock lock(m_lock);
    return m_alignedInOrder;
}

// Gives the reference name only when it matches no frame; the result is empty both when a frame
// matches and when no reference is set.
CString CImageStack::GetUnmatchedReference() {
    CAutoLock lock(m_lock);
    return ReferenceIndex() < 0 ? m_referenceFrame : CString();
}

SRejectionSettings CImageStack::GetRejection() {
    CAutoLock lock(m_lock);
    return m_rejection;
}

// A kind without an entry counts as having nothing rejected.
float CImageStack::GetRejectedFraction(int32_t kind) {
    CAutoLock lock(m_lock);
    for (const SChannelRejected& entry : m_rejected)
        if (entry.kind == kind) return entry.fraction;
    return 0.0f;
}

bool CImageStack::IsBusy() {
    CAutoLock lock(m_lock);
    return m_busy;
}

void CImageStack::SetProgress(const CString& text) {
    CAutoLock lock(m_lock);
    m_progress = text;
}

// Gives one text per frame in list order, which is empty for a frame that is kept; RebuildChannels
// relies on that order. The record pointers hold only while the list is unchanged, so the caller
// holds m_lock.
std::vector<std::string> CImageStack::QualityReasons() const {
    std::vector<const SAlignFrameRecord*> records;
    records.reserve(size_t(m_frames.GetSize()));
    for (const SStackFrame& frame : m_frames)
        records.push_back(&frame.record);
    return SelectByQuality(records, m_quality);
}

std::vector<std::string> CImageStack::GetLeftOutReasons() {
    CAutoLock lock(m_lock);
    return QualityReasons();
}

// Compares the whole reference name with all frames before trying its file part, so a full match
// late in the list wins over a file match near its start. Case is ignored: "/a/m31.fit" finds a
// frame named "M31.fit". The caller holds m_lock.
int CImageStack::ReferenceIndex() const {
    if (m_referenceFrame.IsEmpty()) return -1;
    for (int i = 0; i < m_frames.GetSize(); ++i)
        if (m_frames[i].record.node && m_frames[i].record.node->GetName().EqualsNoCase(m_referenceFrame)) return i;
    // A path names the frame of its file: frames are named after their files.
    const CString file = GetFilenamePart(m_referenceFrame);
    // A reference without a folder equals its file part, and a second search would only repeat the
    // first.
    if (file.IsEmpty() || file == m_referenceFrame) return -1;
    for (int i = 0; i < m_frames.GetSize(); ++i)
        if (m_frames[i].record.node && m_frames[i].record.node->GetName().EqualsNoCase(file)) return i;
    return -1;
}
