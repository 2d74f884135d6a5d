#pragma once
// CFlatsStack: the flat-frame group (kind 4). It holds FITS image nodes as children, computes
// nothing and contributes no channels; it answers "isFlatFrame" true and counts every change of
// its membership in "sequence" (+1 per AddChild and per successful RemoveChild), which is saved
// with the workspace. Its name is kept but, like every kind without a name of its own, GetName
// reports none.
//
// Threading: children are added and removed on the user-interface thread while update workers
// ask NeedsUpdate; the child array and the counter are guarded by the node's lock, and change
// notifications are sent after it is released. LoadData, SaveData and DeleteAllChildren run
// while no worker runs.
#include "base/Array.h"
#include "base/Sync.h"
#include "workspace/ImageNode.h"

class CFlatsStack : public IImageNode {
public:
    explicit CFlatsStack(NodeId id, const CString& name = CString());
    ~CFlatsStack() override;

    IImageNode* FindImageByFilename(const CString& path) override;
    // Hands a located folder on to the frames, so that they come back like any stack's frames.
    void RelocateFiles(const CString& oldFolder, const CString& newFolder) override;
    void DeleteAllChildren() override;
    void RemoveChild(IImageNode* child, int& index) override;
    int GetChildCount() override;
    IImageNode* GetChild(int index) override;
    void AddChild(IImageNode* child, int index) override;
    bool CanHaveChildren() override { return true; }
    ImageNodeType GetNodeType() override { return typeFlatsStack; }
    bool NeedsUpdate() override;
    bool GetPropertyBool(const CString& name) override;
    float GetPropertyFloat(const CString& name) override;
    void LoadData(CWorkspaceIO& io) override;
    void SaveData(CWorkspaceIO& io) override;

    int32_t GetSequence();
    const CString& GetGivenName() const { return m_name; }

private:
    CString m_name;
    TArray<IImageNode*> m_children;
    int32_t m_sequence = 0;
    CCriticalSection m_lock;
};
