/*
 * Keeps a set of calibration frames and combines them into one master plane held in the image
 * store. Adding or removing a frame raises m_sequence, and a finished master records the sequence
 * it was built from, so comparing the two shows whether it is stale. Update leads to EnsureMaster,
 * which first brings the sibling bias group's master up to date, then combines the frame files,
 * subtracts the bias, normalizes flats and publishes the record. m_lock guards the child list and
 * the record for short accesses, while m_buildLock is held for a whole build.
 */
#include "fits/CalibrationGroup.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/ByteStream.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Random.h"
#include "fits/CalibrationMaster.h"
#include "fits/FITSImage.h"
#include "image/DisplayComposition.h"
#include "image/ImageStore.h"
#include "workspace/UpdateSignals.h"
#include "workspace/WorkspaceIO.h"

namespace {

// The file version from which the group stores its role, cache key and master record.
constexpr uint32_t kCalibrationVersion = 55;
// A flat master (mean 1) is shown at half the 16-bit range.
constexpr float kFlatDisplayScale = 32768.0f;

// Gives keys such as "Darks-10482233": the role name and eight random digits, which keep groups of
// the same role apart in the image store.
CString NewCacheKey(int role) {
    return FormatString("%s-%d", CString(CalibrationRoleName(role)), RandomInRange(10000000, 99999999));
}

// Any value other than bias or darks becomes flats, so a number read from a file cannot leave the
// group without a valid role.
int ValidRole(int role) {
    return role == calibrationBias || role == calibrationDarks ? role : calibrationFlats;
}

} // namespace

const char* CalibrationRoleName(int role) {
    switch (role) {
    case calibrationBias:
        return "Bias";
    case calibrationDarks:
        return "Darks";
    default:
        return "Flats";
    }
}

int CalibrationRoleFromName(const CString& name) {
    for (int role : {int(calibrationBias), int(calibrationDarks), int(calibrationFlats)})
        if (name.EqualsNoCase(CalibrationRoleName(role))) return role;
    return 0;
}

// The key is made from m_role, so m_role must be declared before m_cacheKey in the class: members
// are initialized in declaration order, not in the order written here.
CCalibrationGroup::CCalibrationGroup(NodeId id, const CString& name, int role)
    : IImageNode(id), m_name(name), m_role(ValidRole(role)), m_cacheKey(NewCacheKey(m_role)) {}

CCalibrationGroup::~CCalibrationGroup() {
    DeleteAllChildren();
}

IImageNode* CCalibrationGroup::FindImageByFilename(const CString& path) {
    CAutoLock lock(m_lock);
    for (IImageNode* child : m_children)
        if (IImageNode* found = child->FindImageByFilename(path)) return found;
    return nullptr;
}

CString CCalibrationGroup::GetName() {
    return m_name.IsEmpty() ? CString(CalibrationRoleName(m_role)) : m_name;
}

// Works on a copy of the list so that m_lock is not held while the children do their own work.
void CCalibrationGroup::RelocateFiles(const CString& oldFolder, const CString& newFolder) {
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        children = m_children;
    }
    for (IImageNode* child : children)
        child->RelocateFiles(oldFolder, newFolder);
}

void CCalibrationGroup::RenderViewPart(float zx, float zy, const SViewWindow& window,
                                       std::unique_ptr<CDisplayBitmap>& bitmap, SViewPlacement& placement) {
    placement = SViewPlacement{};
    CImageStore& store = GetImageStore();
    CImagePlaneFloat master;
    // Without a master in the store there is nothing to draw, so the caller gets an empty bitmap
    // and a default placement.
    if (!store.LockPlane(GetMasterId(), master)) {
        bitmap.reset();
        return;
    }
    CImagePlane16 shown;
    try {
        shown.Allocate(CString(), master.width, master.height);
        const float scale = m_role == calibrationFlats ? kFlatDisplayScale : 1.0f;
        const int64_t count = master.GetPixelCount();
        for (int64_t i = 0; i < count; ++i) {
            // With the flat scale, a master value of 1.0 shows as 32768 and 1.5 as 49152, while
            // 2.0 gives 65536 and is held at 65535.
            const float value = master.pixels[i] * scale;
            // Written as !(value > 0) so that NaN also becomes 0; converting NaN or an
            // out-of-range float to uint16_t is undefined.
            shown.pixels[i] = !(value > 0.0f) ? 0 : value >= 65535.0f ? 65535 : uint16_t(value);
        }
    } catch (...) {
        // The master stays locked in the store until UnlockPlane, so a failed allocation has to
        // release it before the exception goes on.
        store.UnlockPlane(master);
        throw;
    }
    store.UnlockPlane(master);
    bitmap = RenderGreyView(shown, zx, zy, window, &placement);
}

void CCalibrationGroup::DeleteAllChildren() {
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        // The list is emptied under the lock and the nodes are deleted outside it, so other
        // threads find an empty group rather than pointers to nodes being destroyed.
        std::swap(children, m_children);
    }
    for (IImageNode* child : children)
        delete child;
}

// Sets `index` to the child's old position, or to a negative value when it is not in this group;
// in that case nothing else happens. The raised sequence makes the current master stale.
void CCalibrationGroup::RemoveChild(IImageNode* child, int& index) {
    {
        CAutoLock lock(m_lock);
        index = m_children.Find(child);
        if (index < 0) return;
        m_children.RemoveAt(index);
        ++m_sequence;
    }
    // Handed on outside the lock: the root takes its own lock to keep the node.
    DeferDelete(child);
    NotifyChanged(nullptr);
}

int CCalibrationGroup::GetChildCount() {
    CAutoLock lock(m_lock);
    return m_children.GetSize();
}

IImageNode* CCalibrationGroup::GetChild(int index) {
    CAutoLock lock(m_lock);
    if (index < 0 || index >= m_children.GetSize()) return nullptr;
    return m_children[index];
}

// The group owns the child from here on and deletes it in DeleteAllChildren. An index outside 0 ..
// size appends: with 3 children, -1 and 7 both insert at 3.
void CCalibrationGroup::AddChild(IImageNode* child, int index) {
    if (!child) return;
    {
        CAutoLock lock(m_lock);
        if (index < 0 || index > m_children.GetSize()) index = m_children.GetSize();
        m_children.InsertAt(index, child);
        child->SetParent(this);
        ++m_sequence;
    }
    NotifyChanged(child);
}

CString CCalibrationGroup::GetUpdateStatusText() {
    return FormatString("Building the %s master", GetName());
}

// True while a frame needs an update, a build is running, the frame list has changed since the
// master was built, or the store no longer has the master's buffer. An empty group needs nothing.
bool CCalibrationGroup::NeedsUpdate() {
    // Only a group of a stack calibrates anything; elsewhere it just keeps its frames.
    if (!ServesStack()) return false;
    // Fetched before the lock below, since GetMasterId takes m_lock itself.
    const CString masterId = GetMasterId();
    {
        CAutoLock lock(m_lock);
        for (IImageNode* child : m_children)
            if (child->NeedsUpdate()) return true;
        if (m_building) return true;
        if (m_children.IsEmpty()) return false;
        if (m_master.sequence != m_sequence) return true;
    }
    return !GetImageStore().HasBuffer(masterId);
}

bool CCalibrationGroup::ServesStack() {
    IImageNode* parent = GetParent();
    return parent && parent->GetNodeType() == typeStack;
}

void CCalibrationGroup::Update(const SUpdateSignals& signals) {
    if (!ServesStack()) return;
    {
        CAutoLock lock(m_lock);
        // An empty group has nothing to build; the stacks that need it say why.
        if (m_children.IsEmpty()) return;
    }
    EnsureMaster(FindSiblingBias(), &signals);
}

// Returns the first bias group under the same parent. A bias group gets null, which keeps it from
// looking for a bias of its own.
CCalibrationGroup* CCalibrationGroup::FindSiblingBias() {
    if (m_role == calibrationBias) return nullptr;
    IImageNode* parent = GetParent();
    if (!parent) return nullptr;
    const int count = parent->GetChildCount();
    for (int i = 0; i < count; ++i) {
        auto* group = dynamic_cast<CCalibrationGroup*>(parent->GetChild(i));
        if (group && group->GetRole() == calibrationBias) return group;
    }
    return nullptr;
}

bool CCalibrationGroup::GetPropertyBool(const CString& name) {
    if (name.EqualsNoCase("isFlatFrame")) return m_role == calibrationFlats;
    // Frames are added to a group as to a stack, through its New group.
    if (name.EqualsNoCase("isCalibrationGroup") || name.EqualsNoCase("hasAddImagesButton") ||
        name.EqualsNoCase("calibrationGroup") || name.EqualsNoCase("newStackGroup"))
        return true;
    if (name.EqualsNoCase("collapsed")) {
        CAutoLock lock(m_lock);
        return m_collapsed;
    }
    return IImageNode::GetPropertyBool(name);
}

void CCalibrationGroup::SetPropertyBool(const CString& name, bool value) {
    if (name.EqualsNoCase("collapsed")) {
        CAutoLock lock(m_lock);
        m_collapsed = value;
        return;
    }
    IImageNode::SetPropertyBool(name, value);
}

int CCalibrationGroup::GetPropertyInt(const CString& name) {
    if (name.EqualsNoCase("calibrationRole")) return m_role;
    if (name.EqualsNoCase("frameCount")) return GetChildCount();
    return IImageNode::GetPropertyInt(name);
}

SPropertyRange CCalibrationGroup::GetPropertyRange(const CString& name) {
    int exposureLow, exposureHigh;
    float temperatureLow, temperatureHigh;
    if (name.EqualsNoCase("calibrationTemperature")) {
        GetFrameRanges(exposureLow, exposureHigh, temperatureLow, temperatureHigh);
        return SPropertyRange{temperatureLow, temperatureHigh};
    }
    if (name.EqualsNoCase("calibrationExposure")) {
        GetFrameRanges(exposureLow, exposureHigh, temperatureLow, temperatureHigh);
        return SPropertyRange{float(exposureLow), float(exposureHigh)};
    }
    return IImageNode::GetPropertyRange(name);
}

float CCalibrationGroup::GetPropertyFloat(const CString& name) {
    if (name.EqualsNoCase("sequence")) return float(GetSequence());
    return IImageNode::GetPropertyFloat(name);
}

CString CCalibrationGroup::GetPropertyString(const CString& name) {
    if (name.EqualsNoCase("nodeType")) return FormatString("%s Frames", CString(CalibrationRoleName(m_role)));
    if (name.EqualsNoCase("calibrationFramesDesc")) {
        const int count = GetChildCount();
        return FormatString("%d frame%p", count);
    }
    if (name.EqualsNoCase("calibrationExposureDesc")) {
        int low, high;
        float temperatureLow, temperatureHigh;
        GetFrameRanges(low, high, temperatureLow, temperatureHigh);
        if (GetChildCount() == 0) return CString("none");
        return low == high ? FormatString("%d s", low) : FormatString("%d to %d s", low, high);
    }
    if (name.EqualsNoCase("masterStatus")) {
        const SCalibrationMaster master = GetMaster();
        if (GetChildCount() == 0) return CString("no frames");
        // A negative sequence marks a master that was never built; once there is one, the result
        // depends on whether it still matches the frames and the bias.
        if (master.sequence < 0) return CString("not built");
        return IsMasterCurrent(m_role == calibrationBias ? nullptr : FindSiblingBias())
                   ? CString("built")
                   : CString("out of date");
    }
    return IImageNode::GetPropertyString(name);
}

int32_t CCalibrationGroup::GetSequence() {
    CAutoLock lock(m_lock);
    return m_sequence;
}

CString CCalibrationGroup::GetCacheKey() {
    CAutoLock lock(m_lock);
    return m_cacheKey;
}

CString CCalibrationGroup::GetMasterId() {
    return FormatString("%s-Master", GetCacheKey());
}

SCalibrationMaster CCalibrationGroup::GetMaster() {
    CAutoLock lock(m_lock);
    return m_master;
}

// Children that are not CFITSImage are skipped, and frames without a temperature count only for
// the exposure. Frames of 30 s at -10 and 60 s without a temperature give 30 to 60 and -10 to -10.
// With nothing to measure, the exposures stay 0 and the temperatures kNoTemperature.
void CCalibrationGroup::GetFrameRanges(int& exposureLow, int& exposureHigh, float& temperatureLow,
                                       float& temperatureHigh) {
    exposureLow = exposureHigh = 0;
    temperatureLow = temperatureHigh = kNoTemperature;
    bool anyExposure = false, anyTemperature = false;
    CAutoLock lock(m_lock);
    for (IImageNode* child : m_children) {
        auto* frame = dynamic_cast<CFITSImage*>(child);
        if (!frame) continue;
        const int exposure = frame->GetExposure();
        exposureLow = anyExposure ? std::min(exposureLow, exposure) : exposure;
        exposureHigh = anyExposure ? std::max(exposureHigh, exposure) : exposure;
        anyExposure = true;
        const float temperature = frame->GetTemperature();
        if (temperature == kNoTemperature) continue;
        temperatureLow = anyTemperature ? std::min(temperatureLow, temperature) : temperature;
        temperatureHigh = anyTemperature ? std::max(temperatureHigh, temperature) : temperature;
        anyTemperature = true;
    }
}

// A master is current when its frame list and its bias are the ones it was built with and its
// buffer still exists. If it was built with bias stamp 41 and the bias was rebuilt as 57, it is
// stale; if the bias group is gone, the expected stamp is 0, which also differs.
bool CCalibrationGroup::IsMasterCurrent(CCalibrationGroup* bias) {
    // Read before m_lock is taken, so the locks of two groups are never nested here.
    const UpdateStamp biasStamp = bias ? bias->GetMaster().stamp : 0;
    {
        CAutoLock lock(m_lock);
        if (m_children.IsEmpty() || m_master.sequence != m_sequence || m_master.biasStamp != biasStamp)
            return false;
    }
    return GetImageStore().HasBuffer(GetMasterId());
}

// Returns true once the master is current and false when CombineFrameFiles returns false for this
// group or its bias. Frames that cannot be combined throw, and the earlier master record then
// stays in place.
bool CCalibrationGroup::EnsureMaster(CCalibrationGroup* bias, const SUpdateSignals* signals) {
    if (bias == this || m_role == calibrationBias) bias = nullptr;
    // The bias is built before this group's m_buildLock is taken, so the two build locks are not
    // held together. Passing null ends the recursion after one level.
    if (bias && !bias->EnsureMaster(nullptr, signals)) return false;
    std::lock_guard<std::mutex> build(m_buildLock);
    // Tested under the build lock: a thread that waited for another's build finds the finished
    // master here and does not repeat the work.
    if (IsMasterCurrent(bias)) return true;

    const CString name = GetName();
    TArray<IImageNode*> children;
    int32_t sequence;
    {
        CAutoLock lock(m_lock);
        children = m_children;
        // Taken together with the list. If a frame is added during the build, m_sequence moves
        // from, say, 7 to 8 while the master records 7, so the next check rebuilds it.
        sequence = m_sequence;
    }
    if (children.IsEmpty()) ThrowMessage(FormatString("The %s group has no frames.", name));
    {
        CAutoLock lock(m_lock);
        m_building = true;
    }
    // Declared after `build`, so it is destroyed first: the flag is cleared while m_buildLock is
    // still held and cannot wipe out the flag of the next build.
    CClearFlagOnExit building(m_lock, m_building);

    // Every frame must be a readable one-plane file of the first frame's size.
    std::vector<CString> paths;
    SCalibrationMaster master;
    double exposureSum = 0.0;
    for (IImageNode* child : children) {
        auto* frame = dynamic_cast<CFITSImage*>(child);
        if (!frame)
            ThrowMessage(
                FormatString("The %s group holds %s, which is not a frame.", name, child->GetName()));
        if (frame->IsMissing()) ThrowMessage(FormatString("Unable to load %s", frame->GetPath()));
        if (frame->GetPlanesInFile() != 1)
            ThrowMessage(FormatString("%s has several image planes; %s frames must have one.",
                                      frame->GetPath(), name));
        // The first frame sets the size and the mosaic flag for the whole master; later frames are
        // compared by size only.
        if (paths.empty()) {
            master.width = frame->GetWidth();
            master.height = frame->GetHeight();
            master.mosaic = frame->IsOneShotColor();
        } else if (frame->GetWidth() != master.width || frame->GetHeight() != master.height) {
            ThrowMessage(FormatString("%s is %d x %d, the other %s frames are %d x %d.", frame->GetName(),
                                      frame->GetWidth(), frame->GetHeight(), name, master.width,
                                      master.height));
        }
        paths.push_back(frame->GetPath());
        exposureSum += frame->GetExposure();
    }
    master.frameCount = int32_t(paths.size());
    // The mean exposure: frames of 30 s and 60 s give 45.
    master.exposure = float(exposureSum / double(paths.size()));

    CImageStore& store = GetImageStore();
    CImagePlaneFloat plane;
    plane.id = GetMasterId();
    if (!CombineFrameFiles(paths, master.width, master.height, plane, signals)) return false;
    if (bias) {
        CImagePlaneFloat biasPlane;
        if (!store.LockPlane(bias->GetMasterId(), biasPlane))
            ThrowMessage("The Bias master is no longer available.");
        // The comparison and the sizes are kept in locals so that the bias plane can be unlocked
        // before the mismatch is thrown.
        const bool sameSize = biasPlane.width == plane.width && biasPlane.height == plane.height;
        if (sameSize) SubtractMaster(plane, biasPlane);
        const int biasWidth = biasPlane.width, biasHeight = biasPlane.height;
        store.UnlockPlane(biasPlane);
        if (!sameSize)
            ThrowMessage(FormatString("Bias frames are %d x %d, %s frames are %d x %d.", biasWidth,
                                      biasHeight, name, plane.width, plane.height));
        master.biasStamp = bias->GetMaster().stamp;
    }
    // Must come after the bias subtraction, while the plane is still in the units of the frames.
    // Pixels of 21000 and 11000 over a bias of 1000 have a true ratio of 2; scaling them with the
    // bias left in would keep 1.91.
    if (m_role == calibrationFlats) NormalizeFlat(plane, master.mosaic, name);
    store.SaveToCache(plane);
    store.UnlockPlane(plane);

    master.sequence = sequence;
    master.stamp = NextUpdateStamp();
    {
        CAutoLock lock(m_lock);
        // The record is replaced only after the plane has been saved, so a build that fails
        // earlier never announces a master that was not stored.
        m_master = master;
    }
    m_stamp = master.stamp;
    return true;
}

// The reads must keep the order of the writes in SaveData. The stored sequence and master record
// let a reloaded group recognise its cached master without a rebuild.
void CCalibrationGroup::LoadData(CWorkspaceIO& io) {
    CAutoLock lock(m_lock);
    m_sequence = ReadInt32(io.Stream());
    const int32_t count = io.ReadCount(io.GetMinEnvelopeBytes());
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<IImageNode> child(CreateNodeFromStream(io));
        // The unique_ptr gives up the child only after it is in the list, so a failing Add does
        // not leak it.
        m_children.Add(child.get());
        child.release()->SetParent(this);
    }
    // Older files know only flat-frame groups, whose master is built on first use.
    if (io.GetFileVersion() < kCalibrationVersion) return;
    m_role = ValidRole(ReadInt32(io.Stream()));
    m_cacheKey = ReadString(io.Stream());
    // An empty key is replaced, since groups sharing one would share a master id too.
    if (m_cacheKey.IsEmpty()) m_cacheKey = NewCacheKey(m_role);
    m_collapsed = ReadInt32(io.Stream()) != 0;
    m_master.sequence = ReadInt32(io.Stream());
    m_master.stamp = ReadInt32(io.Stream());
    m_master.biasStamp = ReadInt32(io.Stream());
    m_master.width = ReadInt32(io.Stream());
    m_master.height = ReadInt32(io.Stream());
    m_master.frameCount = ReadInt32(io.Stream());
    m_master.exposure = ReadFloat(io.Stream());
    m_master.mosaic = ReadInt32(io.Stream()) != 0;
}

// Always writes the full current layout, so a new field must be added here and at the same place
// in LoadData, behind a file version test there.
void CCalibrationGroup::SaveData(CWorkspaceIO& io) {
    CAutoLock lock(m_lock);
    IByteStream& stream = io.Stream();
    WriteInt32(stream, m_sequence);
    WriteInt32(stream, m_children.GetSize());
    for (IImageNode* child : m_children)
        child->SaveNode(io);
    WriteInt32(stream, m_role);
    WriteString(stream, m_cacheKey);
    WriteInt32(stream, m_collapsed ? 1 : 0);
    WriteInt32(stream, m_master.sequence);
    WriteInt32(stream, m_master.stamp);
    WriteInt32(stream, m_master.biasStamp);
    WriteInt32(stream, m_master.width);
    WriteInt32(stream, m_master.height);
    WriteInt32(stream, m_master.frameCount);
    WriteFloat(stream, m_master.exposure);
    WriteInt32(stream, m_master.mosaic ? 1 : 0);
}
