#pragma once
// Node kinds for the workspace tests. CTestNode stands in for the kinds of higher modules: it is
// registered as the stack kind (code 3), can be a container or a leaf, keeps "collapsed", has
// configurable channels and capture times, and records how its planes are borrowed. Its
// payload: name, flags (container, collapsed), channel count and records, child count and
// child envelopes.
#include <string>
#include <vector>

#include "workspace/DateTime.h"
#include "workspace/ImageNode.h"

class CTestNode : public IImageNode {
public:
    explicit CTestNode(NodeId id, bool container = true, const CString& name = CString());
    ~CTestNode() override;

    CString GetName() override { return m_name; }
    int GetChannelCount() override { return int(m_channels.size()); }
    void GetChannelInfo(int index, SChannelInfo& info) override;
    void GetChannelImage(int index, CImagePlane16& plane) override;
    void ReleaseChannelImage(CImagePlane16& plane) override;
    void DeleteAllChildren() override;
    void RemoveChild(IImageNode* child, int& index) override;
    int GetChildCount() override { return int(m_children.size()); }
    IImageNode* GetChild(int index) override { return m_children[size_t(index)]; }
    void AddChild(IImageNode* child, int index) override;
    bool CanHaveChildren() override { return m_container; }
    ImageNodeType GetNodeType() override { return typeStack; }
    bool GetPropertyBool(const CString& name) override;
    void SetPropertyBool(const CString& name, bool value) override;
    bool NeedsUpdate() override { return m_needsUpdate; }
    void GetCaptureDates(TArray<SCaptureDate>& dates) override;
    void BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) override;
    void LoadData(CWorkspaceIO& io) override;
    void SaveData(CWorkspaceIO& io) override;

    // Parent side of "stackShow": remembers what a child was set to (default true).
    bool GetChildPropertyBool(IImageNode* child, const CString& name) override;
    void SetChildPropertyBool(IImageNode* child, const CString& name, bool value) override;
    float GetChildPropertyFloat(IImageNode* child, const CString& name) override;

    CTestNode& AddChannel(int kind, int exposureSeconds = 0);
    CTestNode& AddCaptureTime(const SDateTime& utc);
    void SetAligning(bool aligning) { m_aligning = aligning; }
    void SetChildFloat(float value) { m_childFloat = value; }

    // "get 2", "release 2" ... in call order; every plane borrowed carries the id "ch<index>".
    std::vector<std::string> m_planeLog;
    std::vector<std::string> m_childFloatNames;
    int m_childShowSets = 0;
    // Incremented by the destructor when set.
    int* m_destroyCounter = nullptr;
    bool m_needsUpdate = false;
    // SaveData throws "Out of diskspace" after writing the name when set.
    bool m_failSave = false;
    // GetChannelImage throws on this call number (0 = first), -1 never.
    int m_failOnGet = -1;

private:
    CString m_name;
    bool m_container;
    bool m_collapsed = false;
    bool m_aligning = false;
    bool m_childShow = true;
    float m_childFloat = 0.0f;
    std::vector<SChannelInfo> m_channels;
    std::vector<SDateTime> m_captureTimes;
    std::vector<IImageNode*> m_children;
};

// Registers CTestNode as the stack kind (both creators); idempotent.
void RegisterTestNodeKind();

// Records every event a node raises, as "changed 5", "view 5", "deleted 5" (the node's id).
class CRecordingClient : public IImageNodeEventClient {
public:
    void OnImageNodeViewChanged(IImageNode* node) override;
    void OnImageNodeDeleted(IImageNode* node) override;
    void OnImageNodeChanged(IImageNode* node) override;

    std::vector<std::string> m_events;
    // When set, the client unregisters itself from this node during its first event.
    IImageNode* m_leaveOnEvent = nullptr;

private:
    void Record(const char* what, IImageNode* node);
};
