#pragma once
// CCalibrationGroup: the calibration frame groups of a stack (node kind 4): Bias, Darks and
// Flats, one role each. A group holds FITS image nodes as children and combines them into its
// master plane (see CalibrationMaster.h): dark and flat masters have the bias master of the same
// stack subtracted when there is one, and the flat master is normalised to a mean of 1. It counts
// every change of its membership in "sequence" (+1 per AddChild and per successful RemoveChild);
// the master records the sequence and the bias master it was built from, so a change of the
// frames (or of the bias) builds it again and nothing else does. The master is kept in the image
// store and its cache as "<cache key>-Master" (float, 16-bit units), and takes a new update stamp
// each time it is built: stamps are what the stacks compare.
//
// Threading: children are added and removed on the user-interface thread while update workers
// ask NeedsUpdate and build masters; the child array, the counter and the master record are
// guarded by the node's lock, and change notifications are sent after it is released. One build
// lock lets one thread at a time build the master (a stack may ask for it while the group's own
// update builds it); a dark or flat group building asks the bias group first, never the reverse.
// LoadData, SaveData and DeleteAllChildren run while no worker runs.
#include <mutex>

#include "base/Array.h"
#include "base/Sync.h"
#include "workspace/ImageNode.h"

enum CalibrationRole {
    calibrationBias = 1,
    calibrationDarks = 2,
    calibrationFlats = 3,
};

// "Bias", "Darks" or "Flats"; the role of such a text (case-insensitive), 0 for any other.
const char* CalibrationRoleName(int role);
int CalibrationRoleFromName(const CString& name);

// What the group's master was built from, and what it is.
struct SCalibrationMaster {
    int32_t sequence = -1;     // the group's sequence when it was built; -1: never built
    UpdateStamp stamp = 0;     // drawn when it was built
    UpdateStamp biasStamp = 0; // stamp of the bias master subtracted from it; 0: none
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameCount = 0;
    float exposure = 0.0f; // mean exposure of the frames, seconds
    bool mosaic = false;   // the frames are colour mosaics
};

class CCalibrationGroup : public IImageNode {
public:
    explicit CCalibrationGroup(NodeId id, const CString& name = CString(), int role = calibrationFlats);
    ~CCalibrationGroup() override;

    IImageNode* FindImageByFilename(const CString& path) override;
    CString GetName() override;
    void RelocateFiles(const CString& oldFolder, const CString& newFolder) override;
    // The master, flats shown at half the 16-bit range; nothing before it is built.
    void RenderViewPart(float zx, float zy, const SViewWindow& window, std::unique_ptr<CDisplayBitmap>& bitmap,
                        SViewPlacement& placement) override;
    void DeleteAllChildren() override;
    void RemoveChild(IImageNode* child, int& index) override;
    int GetChildCount() override;
    IImageNode* GetChild(int index) override;
    void AddChild(IImageNode* child, int index) override;
    bool CanHaveChildren() override { return true; }
    ImageNodeType GetNodeType() override { return typeFlatsStack; }
    CString GetUpdateStatusText() override;
    bool NeedsUpdate() override;
    void Update(const SUpdateSignals& signals) override;
    bool GetPropertyBool(const CString& name) override;
    int GetPropertyInt(const CString& name) override;
    SPropertyRange GetPropertyRange(const CString& name) override;
    float GetPropertyFloat(const CString& name) override;
    CString GetPropertyString(const CString& name) override;
    void SetPropertyBool(const CString& name, bool value) override;
    void LoadData(CWorkspaceIO& io) override;
    void SaveData(CWorkspaceIO& io) override;

    int GetRole() const { return m_role; }
    int32_t GetSequence();
    const CString& GetGivenName() const { return m_name; }
    CString GetCacheKey();
    CString GetMasterId();
    SCalibrationMaster GetMaster();
    // The exposures (seconds, smallest and largest) and the sensor temperatures (Celsius,
    // -666 for both when none is known) of the frames.
    void GetFrameRanges(int& exposureLow, int& exposureHigh, float& temperatureLow, float& temperatureHigh);

    // Whether the master is built from the present frames and from `bias` as it is now (null:
    // no bias master) and is still in the store or its cache.
    bool IsMasterCurrent(CCalibrationGroup* bias);
    // Builds the master unless it is current, the bias group's first. False when the update was
    // asked to restart meanwhile. Throws a CException naming the group when it cannot be built
    // (no frames, a missing or unreadable file, frames of different sizes, a flat with zeros).
    bool EnsureMaster(CCalibrationGroup* bias, const SUpdateSignals* signals);
    // Whether the group belongs to a stack (a group elsewhere builds no master).
    bool ServesStack();
    // The bias group beside this one in its parent (null for a bias group or without one).
    CCalibrationGroup* FindSiblingBias();

private:
    CString m_name;
    int m_role;
    CString m_cacheKey;
    TArray<IImageNode*> m_children;
    int32_t m_sequence = 0;
    SCalibrationMaster m_master;
    bool m_collapsed = false;
    bool m_building = false;
    CCriticalSection m_lock;
    std::mutex m_buildLock;
};
