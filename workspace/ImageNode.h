#pragma once
// IImageNode: the base of every workspace node (FITS frame, folder, stack, flats group).
// It declares every operation the panes, commands and the update engine use, with default
// behaviour that the node kinds override, the named-property getters and setters, node
// identity and update stamps, tree links and change notification.
//
// Threading: nodes are read by the user-interface thread and by update workers at once. The
// base has no lock of its own; containers guard their child lists, stacks their records.
// The event client array is changed only on the user-interface thread. Removed nodes are
// deleted only while the update engine's rebuilding worker holds every slot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/Array.h"
#include "base/ByteStream.h"
#include "base/CString.h"
#include "image/FrameCalibration.h"
#include "image/ImagePlane.h"

using NodeId = int32_t;
using UpdateStamp = int32_t;

enum ImageNodeType {
    typeFITSImage = 1,
    typeFolder = 2,
    typeStack = 3,
    typeFlatsStack = 4,
};

enum ChannelKind {
    channelNone = 0,
    channelLuminance = 1,
    channelRed = 2,
    channelGreen = 3,
    channelBlue = 4,
};

struct SChannelInfo {
    int32_t kind = channelNone; // ChannelKind
    int32_t exposure = 0;       // seconds
    int32_t extra = 0;          // owned by the node kind
};

class IImageNode;
class CImageHistogram;
class CFitsHeader;
class CStarList;
class CWorkspaceIO;
class CUpdateWorkList;
class CDisplayBitmap;
struct SUpdateEntry;
struct SUpdateSignals;
struct SRenderParams;
struct SViewWindow;
struct SViewPlacement;
struct SCaptureDate;
struct Transform2D;

class IImageNodeEventClient {
public:
    virtual ~IImageNodeEventClient() = default;
    virtual void OnImageNodeViewChanged(IImageNode* /*node*/) {}
    virtual void OnImageNodeDeleted(IImageNode* /*node*/) {}
    virtual void OnImageNodeChanged(IImageNode* /*node*/) {}
};

// A range property: (low, high).
struct SPropertyRange {
    float low = 0.0f;
    float high = 0.0f;
};

class IImageNode {
public:
    explicit IImageNode(NodeId id) : m_id(id) {}
    IImageNode(const IImageNode&) = delete;
    IImageNode& operator=(const IImageNode&) = delete;

    virtual ~IImageNode();
    virtual IImageNode* FindImageByFilename(const CString& path);
    virtual IImageNode* FindNodeById(NodeId id);
    virtual CString GetName();
    virtual void RelocateFiles(const CString& oldFolder, const CString& newFolder);
    // Point in canvas pixels of the view; scale is the display scale.
    virtual bool HitTestFrame(float x, float y, float scale, NodeId& id);
    virtual bool SetHighlightedFrame(NodeId id);
    virtual void RenderAligned(CDisplayBitmap& bitmap, const SRenderParams& request);
    // Replaces `bitmap` with the picture at scale (zx, zy), or releases it.
    void RenderView(float zx, float zy, std::unique_ptr<CDisplayBitmap>& bitmap);
    // The same for only a window of that view (clipped to it): `bitmap` holds the pixels the
    // whole view has there, `placement` the view's size and the bitmap's place in it.
    virtual void RenderViewPart(float zx, float zy, const SViewWindow& window,
                                std::unique_ptr<CDisplayBitmap>& bitmap, SViewPlacement& placement);
    virtual bool GetChildStars(IImageNode* child, CStarList& stars);
    // Either output may be null; size gets the canvas width and height.
    virtual bool GetChildTransform(IImageNode* child, Transform2D* transform, Transform2D* inverse,
                                   float* sizeXY);
    virtual const CFitsHeader* GetFITSHeader();
    virtual void SaveImageAs(const CString& path);
    virtual int GetChannelCount();
    virtual void GetChannelHistogram(int index, CImageHistogram& histogram);
    virtual void GetChannelInfo(int index, SChannelInfo& info);
    virtual void GetChannelImage(int index, CImagePlane16& plane);
    virtual void GetChannelWeights(int index, CImagePlaneFloat& plane);
    virtual void ReleaseChannelImage(CImagePlane16& plane);
    virtual void ReleaseChannelWeights(CImagePlaneFloat& plane);
    virtual void DeleteAllChildren();
    virtual void RemoveChild(IImageNode* child, int& index);
    virtual int GetChildCount();
    virtual IImageNode* GetChild(int index);
    virtual void AddChild(IImageNode* child, int index);
    virtual bool CanHaveChildren();
    virtual void NotifyChanged(IImageNode* child);
    virtual IImageNode* GetParent();
    virtual void DeferDelete(IImageNode* node);
    virtual void SetParent(IImageNode* node);
    virtual ImageNodeType GetNodeType() = 0;
    // Base: the last update failure (GetUpdateFailure), empty when there is none. Kinds that
    // report a message of their own fall back to this one when they have nothing to say.
    virtual CString GetMessageText() { return GetUpdateFailure(); }
    virtual CString GetUpdateStatusText();
    virtual bool NeedsUpdate();
    virtual void Refresh();
    virtual void Update(const SUpdateSignals& signals);
    virtual bool GetChildPropertyBool(IImageNode* child, const CString& name);
    virtual float GetChildPropertyFloat(IImageNode* child, const CString& name);
    // A text the parent keeps for a child ("alignmentStatus", "frameFailure": why the stack
    // could not read that frame); empty for names it does not know.
    virtual CString GetChildPropertyString(IImageNode* child, const CString& name);
    virtual bool GetPropertyBool(const CString& name);
    virtual int GetPropertyInt(const CString& name);
    virtual SPropertyRange GetPropertyRange(const CString& name);
    virtual float GetPropertyFloat(const CString& name);
    virtual CString GetPropertyString(const CString& name);
    virtual void SetChildPropertyBool(IImageNode* child, const CString& name, bool value);
    virtual void SetPropertyBool(const CString& name, bool value);
    virtual void SetPropertyInt(const CString& name, int value);
    virtual void SetPropertyFloat(const CString& name, float value);
    virtual void SetPropertyString(const CString& name, const CString& value);
    virtual void AddProcess(int kind);
    virtual void GetCaptureDates(TArray<SCaptureDate>& dates);
    virtual void BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry);
    virtual void CheckFiles(CWorkspaceIO& io);
    virtual void LoadData(CWorkspaceIO& io);
    virtual void SaveData(CWorkspaceIO& io);
    // Frames only: the calibration their stack applies to their raw planes before anything else
    // reads them (null: none, the raw planes as they are). Called by the stack's update before
    // it analyses its frames; other kinds ignore it.
    virtual void SetFrameCalibration(const FrameCalibrationPtr& /*calibration*/) {}

    // Non-virtual helpers.
    NodeId GetId() const { return m_id; }
    void SetId(NodeId id) { m_id = id; }
    UpdateStamp GetStamp() const { return m_stamp; }
    void SetStamp(UpdateStamp stamp) { m_stamp = stamp; }

    int FindChannel(int kind);
    float GetChannelExposure(int kind);
    static ChannelKind ChannelKindFromName(const CString& text);
    static void SplitPropertyName(const CString& name, CString& base, CString& qualifier);
    bool TogglePropertyBool(const CString& name);
    void AddEventClient(IImageNodeEventClient* client);
    void RemoveEventClient(IImageNodeEventClient* client);
    void FireChanged();
    void FireViewChanged();
    void FireDeleted();
    void AddToWorkList(CUpdateWorkList& list, SUpdateEntry* parentEntry);
    void SaveNode(CWorkspaceIO& io);
    void ReloadNode(CWorkspaceIO& io);

    // The message of the last failed Update, kept until the node's next successful Update.
    // Set and cleared by the update engine's workers, read by any thread (own small lock).
    void SetUpdateFailure(const CString& message);
    void ClearUpdateFailure();
    CString GetUpdateFailure() const;

protected:
    NodeId m_id;
    // Written by the update worker that finishes the node, read by its parent's checks on any thread.
    std::atomic<UpdateStamp> m_stamp{0};
    IImageNode* m_parent = nullptr;
    TArray<IImageNodeEventClient*> m_clients;

private:
    mutable std::mutex m_failureLock;
    CString m_updateFailure;
};

// The process-wide update stamp counter, under its own lock.
UpdateStamp NextUpdateStamp();
void SetUpdateStampCounter(UpdateStamp value);
UpdateStamp GetUpdateStampCounter();

// Reads a stamp from a node's saved data (a pass state, a frame record, a process entry). A
// negative stamp, or one above any the counter can reach, is damage and reads as 0 (the step
// runs again). The largest stamp read since BeginSavedStampScan is kept, so that loading a
// workspace raises the counter above every stamp the file holds and no new result can ever
// take a stamp an old one still has. Loading runs on one thread at a time.
UpdateStamp ReadSavedStamp(IByteStream& stream);
void BeginSavedStampScan();
UpdateStamp EndSavedStampScan(); // the largest stamp read since the scan began

// Node factories. Kinds from higher modules register their creators (see NodeFactory.h).
IImageNode* CreateImageNode(NodeId id, const CString& path);
IImageNode* CreateStackNode(NodeId id, const CString& name);
IImageNode* CreateFlatsNode(NodeId id, const CString& name);
IImageNode* CreateNodeFromStream(CWorkspaceIO& io);
