/*
 * Supplies the common behaviour of all nodes in the workspace tree: update stamps, rendering and
 * saving from channels, change events and the saved form. Most virtual methods do nothing or
 * report nothing here, and shared methods such as FindNodeById, FindChannel and RenderViewPart
 * build on them, so a derived type gains these by overriding the channel and child accessors.
 * Change notifications climb from a node to the root, while file checks and searches by id go down
 * through the children. The stamp counter is shared by the whole process.
 */
#include "workspace/ImageNode.h"

#include <atomic>
#include <mutex>

#include "base/Exception.h"
#include "base/Format.h"
#include "image/DisplayComposition.h"
#include "workspace/ChannelComposition.h"
#include "workspace/UpdateWorkList.h"
#include "workspace/WorkspaceIO.h"

namespace {

std::mutex g_stampLock;
UpdateStamp g_stampCounter = 0;
std::atomic<UpdateStamp> g_largestSavedStamp{0};

// Stamps above this are damage: the counter never gets near it.
constexpr UpdateStamp kLargestSavedStamp = 0x40000000;

} // namespace

// The increment happens under the lock, so two threads never receive the same stamp unless the
// counter is set back between the calls. Counting from the initial 0, the first stamp is 1.
UpdateStamp NextUpdateStamp() {
    std::lock_guard<std::mutex> lock(g_stampLock);
    return ++g_stampCounter;
}

void SetUpdateStampCounter(UpdateStamp value) {
    std::lock_guard<std::mutex> lock(g_stampLock);
    g_stampCounter = value;
}

UpdateStamp GetUpdateStampCounter() {
    std::lock_guard<std::mutex> lock(g_stampLock);
    return g_stampCounter;
}

UpdateStamp ReadSavedStamp(IByteStream& stream) {
    const UpdateStamp stamp = ReadInt32(stream);
    // A damaged stamp is read as 0 and skips the update below, so it cannot raise the largest
    // stamp found.
    if (stamp < 0 || stamp > kLargestSavedStamp) return 0;
    UpdateStamp largest = g_largestSavedStamp.load();
    // A failed exchange reloads largest, so the loop ends once this stamp is stored or another
    // thread has stored one at least as large: with 7 to store and 9 arriving meanwhile, 9 stays.
    while (stamp > largest && !g_largestSavedStamp.compare_exchange_weak(largest, stamp)) {
    }
    return stamp;
}

// Starts a scan: the ReadSavedStamp calls that follow collect the largest valid stamp, and
// EndSavedStampScan returns it and clears it. The value is shared, so two overlapping scans would
// mix their results.
void BeginSavedStampScan() {
    g_largestSavedStamp.store(0);
}

// Gives 0 when no stamp above 0 was read since the scan began.
UpdateStamp EndSavedStampScan() {
    return g_largestSavedStamp.exchange(0);
}

IImageNode::~IImageNode() = default;

IImageNode* IImageNode::FindImageByFilename(const CString& /*path*/) {
    return nullptr;
}

// Checks the node itself, then each child's whole subtree in order, so the first match wins if an
// id occurs twice.
IImageNode* IImageNode::FindNodeById(NodeId id) {
    if (id == m_id) return this;
    const int count = GetChildCount();
    for (int i = 0; i < count; ++i) {
        if (IImageNode* found = GetChild(i)->FindNodeById(id)) return found;
    }
    return nullptr;
}

CString IImageNode::GetName() {
    return CString();
}

void IImageNode::RelocateFiles(const CString& /*oldFolder*/, const CString& /*newFolder*/) {}

bool IImageNode::HitTestFrame(float /*x*/, float /*y*/, float /*scale*/, NodeId& /*id*/) {
    return false;
}

bool IImageNode::SetHighlightedFrame(NodeId /*id*/) {
    return false;
}

void IImageNode::RenderAligned(CDisplayBitmap& bitmap, const SRenderParams& request) {
    const SChannelSelection selection = SelectAlignedChannels(*this);
    // The bitmap is left as it was, unlike in RenderViewPart, which clears it when there are no
    // channels.
    if (selection.kind == compositionNone) return;
    CChannelPlanes planes(*this, selection);
    RenderAlignedRgb(planes.Red(), planes.Green(), planes.Blue(), request, bitmap);
}

void IImageNode::RenderView(float zx, float zy, std::unique_ptr<CDisplayBitmap>& bitmap) {
    SViewPlacement placement;
    RenderViewPart(zx, zy, SViewWindow{}, bitmap, placement);
}

void IImageNode::RenderViewPart(float zx, float zy, const SViewWindow& window,
                                std::unique_ptr<CDisplayBitmap>& bitmap, SViewPlacement& placement) {
    // Reset first, so that the return without channels does not leave the caller an old placement.
    placement = SViewPlacement{};
    const SChannelSelection selection = SelectChannels(*this);
    if (selection.kind == compositionNone) {
        bitmap.reset();
        return;
    }
    // Holds the planes until the method returns. They are given back even when a renderer throws,
    // and the caller's old bitmap then stays in place.
    CChannelPlanes planes(*this, selection);
    switch (selection.kind) {
    case compositionNone:
        break;
    case compositionGrey:
        bitmap = RenderGreyView(planes.Grey(), zx, zy, window, &placement);
        break;
    case compositionRGB:
        bitmap = RenderRgbView(planes.Red(), planes.Green(), planes.Blue(), zx, zy, window, &placement);
        break;
    case compositionLRGB:
        bitmap = RenderLrgbView(planes.Luminance(), planes.Red(), planes.Green(), planes.Blue(), window,
                                &placement);
        break;
    }
}

bool IImageNode::GetChildStars(IImageNode* /*child*/, CStarList& /*stars*/) {
    return false;
}

bool IImageNode::GetChildTransform(IImageNode* /*child*/, Transform2D* /*transform*/,
                                   Transform2D* /*inverse*/, float* /*sizeXY*/) {
    return false;
}

const CFitsHeader* IImageNode::GetFITSHeader() {
    return nullptr;
}

void IImageNode::SaveImageAs(const CString& path) {
    // A node without channels returns quietly, before the handler is looked up, so it never raises
    // the error below.
    if (GetChannelCount() <= 0) return;
    auto save = GetCompositionHandlers().saveImageAs;
    if (!save) ThrowMessage("Saving images is not available in this build of Starloom.");
    save(*this, path);
}

int IImageNode::GetChannelCount() {
    return 0;
}

void IImageNode::GetChannelHistogram(int /*index*/, CImageHistogram& /*histogram*/) {}

// Leaves info untouched, so callers pass a newly made SChannelInfo and read its defaults when
// nothing is filled in.
void IImageNode::GetChannelInfo(int /*index*/, SChannelInfo& /*info*/) {}

void IImageNode::GetChannelImage(int /*index*/, CImagePlane16& /*plane*/) {}

// By default a channel has one weight for the whole image, its exposure, given as a plane of 1 by
// 1 pixel. The plane is allocated for the caller, who returns it with ReleaseChannelWeights.
void IImageNode::GetChannelWeights(int index, CImagePlaneFloat& plane) {
    SChannelInfo info;
    GetChannelInfo(index, info);
    // Memory the plane already owns is freed before Allocate replaces it.
    if (plane.owns) plane.Free();
    plane.Allocate(CString(), 1, 1);
    plane.pixels[0] = float(info.exposure);
}

void IImageNode::ReleaseChannelImage(CImagePlane16& /*plane*/) {}

void IImageNode::ReleaseChannelWeights(CImagePlaneFloat& plane) {
    plane.Free();
}

void IImageNode::DeleteAllChildren() {}

// An index of -1 tells the caller that nothing was removed.
void IImageNode::RemoveChild(IImageNode* /*child*/, int& index) {
    index = -1;
}

int IImageNode::GetChildCount() {
    return 0;
}

IImageNode* IImageNode::GetChild(int /*index*/) {
    return nullptr;
}

void IImageNode::AddChild(IImageNode* /*child*/, int /*index*/) {}

bool IImageNode::CanHaveChildren() {
    return false;
}

void IImageNode::NotifyChanged(IImageNode* /*child*/) {
    // Each level passes itself on, so a parent hears of its direct child and not of the node where
    // the change began. The parent comes first: clients of the root are told before those of this
    // node.
    if (m_parent) m_parent->NotifyChanged(this);
    FireChanged();
}

IImageNode* IImageNode::GetParent() {
    return m_parent;
}

void IImageNode::DeferDelete(IImageNode* node) {
    // Outside a tree no root keeps the node and no update worker can reach it.
    if (m_parent)
        m_parent->DeferDelete(node);
    else
        delete node;
}

// Sets only the back pointer; adding the node to the parent's child list is left to the caller, as
// CImageFolder does in AddChild and LoadData.
void IImageNode::SetParent(IImageNode* node) {
    m_parent = node;
}

CString IImageNode::GetUpdateStatusText() {
    const CString name = GetName();
    if (name.IsEmpty()) return CString("Updating Image");
    return FormatString("Updating %s", name);
}

bool IImageNode::NeedsUpdate() {
    return false;
}

void IImageNode::Refresh() {}

void IImageNode::Update(const SUpdateSignals& /*signals*/) {}

bool IImageNode::GetChildPropertyBool(IImageNode* /*child*/, const CString& /*name*/) {
    return false;
}

CString IImageNode::GetChildPropertyString(IImageNode* /*child*/, const CString& /*name*/) {
    return CString();
}

float IImageNode::GetChildPropertyFloat(IImageNode* /*child*/, const CString& /*name*/) {
    return 0.0f;
}

void IImageNode::SetChildPropertyBool(IImageNode* /*child*/, const CString& /*name*/, bool /*value*/) {}

void IImageNode::AddProcess(int /*kind*/) {}

void IImageNode::GetCaptureDates(TArray<SCaptureDate>& /*dates*/) {}

void IImageNode::BuildWorkList(CUpdateWorkList& /*list*/, SUpdateEntry* /*entry*/) {}

void IImageNode::CheckFiles(CWorkspaceIO& io) {
    const int count = GetChildCount();
    for (int i = 0; i < count; ++i)
        GetChild(i)->CheckFiles(io);
}

void IImageNode::LoadData(CWorkspaceIO& /*io*/) {}

void IImageNode::SaveData(CWorkspaceIO& /*io*/) {}

// Returns the first channel of the kind, or -1. The info is made anew for each channel, so a kind
// filled in for one cannot carry over to the next.
int IImageNode::FindChannel(int kind) {
    const int count = GetChannelCount();
    for (int i = 0; i < count; ++i) {
        SChannelInfo info;
        GetChannelInfo(i, info);
        if (info.kind == kind) return i;
    }
    return -1;
}

// Counts only the first channel of the kind. A missing channel gives 0, the same as one without
// exposure.
float IImageNode::GetChannelExposure(int kind) {
    const int index = FindChannel(kind);
    if (index < 0) return 0.0f;
    SChannelInfo info;
    GetChannelInfo(index, info);
    return float(info.exposure);
}

ChannelKind IImageNode::ChannelKindFromName(const CString& text) {
    if (text.EqualsNoCase("luminance")) return channelLuminance;
    if (text.EqualsNoCase("red")) return channelRed;
    if (text.EqualsNoCase("green")) return channelGreen;
    if (text.EqualsNoCase("blue")) return channelBlue;
    return channelNone;
}

// Splits at the first colon only: "a:b:c" gives base "a" and qualifier "b:c". Without a colon the
// qualifier is emptied, so no earlier value remains in it. The name must not be the same object as
// base, which is assigned before the qualifier is cut from the name.
void IImageNode::SplitPropertyName(const CString& name, CString& base, CString& qualifier) {
    const int colon = name.Find(':');
    if (colon < 0) {
        base = name;
        qualifier.Empty();
        return;
    }
    base = name.Left(colon);
    qualifier = name.Mid(colon + 1);
}

bool IImageNode::TogglePropertyBool(const CString& name) {
    const bool value = !GetPropertyBool(name);
    SetPropertyBool(name, value);
    // This is the value that was requested; it is not read back after the set.
    return value;
}

void IImageNode::AddEventClient(IImageNodeEventClient* client) {
    // Null and repeated clients are ignored, so a client is listed once and a single
    // RemoveEventClient takes it off. The node stores a plain pointer, so a client must leave
    // before it is destroyed.
    if (client && m_clients.Find(client) < 0) m_clients.Add(client);
}

void IImageNode::RemoveEventClient(IImageNodeEventClient* client) {
    const int index = m_clients.Find(client);
    if (index >= 0) m_clients.RemoveAt(index);
}

void IImageNode::FireChanged() {
    // The live array: re-checked on every step so a client leaving meanwhile cannot overrun it.
    for (int i = 0; i < m_clients.GetSize(); ++i)
        m_clients[i]->OnImageNodeChanged(this);
}

void IImageNode::FireViewChanged() {
    // Walks a copy, so clients may join or leave during the calls without disturbing the loop. A
    // client removed meanwhile is still called in this round and must live until it ends.
    const TArray<IImageNodeEventClient*> clients = m_clients;
    for (IImageNodeEventClient* client : clients)
        client->OnImageNodeViewChanged(this);
}

// The base destructor does not send this event, so it has to be fired while the node is still
// whole. The copy lets clients unregister from within their handler.
void IImageNode::FireDeleted() {
    const TArray<IImageNodeEventClient*> clients = m_clients;
    for (IImageNodeEventClient* client : clients)
        client->OnImageNodeDeleted(this);
}

void IImageNode::AddToWorkList(CUpdateWorkList& list, SUpdateEntry* parentEntry) {
    // The new entry is handed to BuildWorkList as the parent for the entries of this node's
    // children, so the list mirrors the tree.
    SUpdateEntry* entry = list.AddEntry(parentEntry, this);
    BuildWorkList(list, entry);
}

// Writes type, id and stamp as three 32-bit integers and then the node's own data; ReloadNode
// reads them in this order.
void IImageNode::SaveNode(CWorkspaceIO& io) {
    WriteInt32(io.Stream(), int32_t(GetNodeType()));
    WriteInt32(io.Stream(), m_id);
    WriteInt32(io.Stream(), m_stamp);
    SaveData(io);
}

void IImageNode::ReloadNode(CWorkspaceIO& io) {
    // The object cannot change its class, so saved data of another node type is refused before any
    // member is touched.
    if (ReadInt32(io.Stream()) != int32_t(GetNodeType())) ThrowMessage(kCorruptFileMessage);
    m_id = ReadInt32(io.Stream());
    // Without stamps in the stream there is no such field, and reading one would swallow the start
    // of the node's data.
    m_stamp = io.HasStamps() ? ReadInt32(io.Stream()) : 0;
    {
        // The inner block ends the nesting guard before clients are told of the change. If
        // LoadData throws, no event is sent, though id and stamp have already been replaced.
        CNodeNestingGuard nesting(io);
        LoadData(io);
    }
    FireChanged();
}
