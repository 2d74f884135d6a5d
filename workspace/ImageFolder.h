#pragma once
// CImageFolder: the container at the top of every workspace (the document's root, id 1, kind 2).
// It owns its children and the nodes removed anywhere in the tree (DeferDelete), which it
// deletes when the update engine next builds its work list, when it is cleared, or when it is
// destroyed.
//
// Threading: the child list is changed only on the user-interface thread, under the folder's
// lock; AddChild, RemoveChild, DeferDelete, NeedsUpdate and BuildWorkList take the lock.
// BuildWorkList runs on the engine's rebuilding worker while it holds every worker slot, so
// deleting the deferred nodes there cannot race with an update step. GetChildCount, GetChild,
// SaveData and LoadData read or fill the list without the lock on the user-interface thread.
#include "base/Array.h"
#include "base/Sync.h"
#include "workspace/ImageNode.h"

class CImageFolder : public IImageNode {
public:
    explicit CImageFolder(NodeId id);
    ~CImageFolder() override;

    IImageNode* FindImageByFilename(const CString& path) override;
    void RelocateFiles(const CString& oldFolder, const CString& newFolder) override;
    void DeleteAllChildren() override;
    void RemoveChild(IImageNode* child, int& index) override;
    int GetChildCount() override;
    IImageNode* GetChild(int index) override;
    void AddChild(IImageNode* child, int index) override;
    bool CanHaveChildren() override { return true; }
    void DeferDelete(IImageNode* node) override;
    ImageNodeType GetNodeType() override { return typeFolder; }
    bool NeedsUpdate() override;
    bool GetPropertyBool(const CString& name) override;
    void BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) override;
    void LoadData(CWorkspaceIO& io) override;
    void SaveData(CWorkspaceIO& io) override;

    // Nodes waiting for deletion (for tests and diagnostics).
    int GetDeferredCount();

private:
    void DeleteDeferred();

    TArray<IImageNode*> m_children;
    TArray<IImageNode*> m_deferred;
    CCriticalSection m_lock;
};
