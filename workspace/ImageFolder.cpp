/*
 * Keeps an ordered list of owned child nodes and a second list of removed nodes whose deletion is
 * postponed. Removal passes a node up to the topmost folder's deferred list, since update work may
 * still refer to it; the next work-list build, a clearing of that folder or its destruction frees
 * it. Change notifications go out after the lock has been released.
 */
#include "workspace/ImageFolder.h"

#include <memory>
#include <utility>

#include "base/ByteStream.h"
#include "workspace/WorkspaceIO.h"

CImageFolder::CImageFolder(NodeId id) : IImageNode(id) {}

CImageFolder::~CImageFolder() {
    DeleteAllChildren();
}

IImageNode* CImageFolder::FindImageByFilename(const CString& path) {
    for (IImageNode* child : m_children)
        if (IImageNode* found = child->FindImageByFilename(path)) return found;
    return nullptr;
}

void CImageFolder::RelocateFiles(const CString& oldFolder, const CString& newFolder) {
    for (IImageNode* child : m_children)
        child->RelocateFiles(oldFolder, newFolder);
}

void CImageFolder::DeleteAllChildren() {
    // The list is emptied under the lock before any child is deleted, so a thread that takes the
    // lock later finds no dying node in it.
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        std::swap(children, m_children);
    }
    for (IImageNode* child : children)
        delete child;
    DeleteDeferred();
}

void CImageFolder::RemoveChild(IImageNode* child, int& index) {
    // The caller gets the position the child had, or -1 for a node that is not a direct child;
    // then nothing changes and no notification is sent.
    index = m_children.Find(child);
    if (index < 0) return;
    {
        CAutoLock lock(m_lock);
        // In a folder without a parent, DeferDelete takes m_lock again, so the lock must be
        // re-entrant.
        DeferDelete(child);
        m_children.RemoveAt(index);
    }
    NotifyChanged(nullptr);
}

int CImageFolder::GetChildCount() {
    return m_children.GetSize();
}

IImageNode* CImageFolder::GetChild(int index) {
    return m_children[index];
}

void CImageFolder::AddChild(IImageNode* child, int index) {
    {
        CAutoLock lock(m_lock);
        // An index out of range, such as -1, appends.
        if (index < 0 || index > m_children.GetSize()) index = m_children.GetSize();
        m_children.InsertAt(index, child);
        child->SetParent(this);
    }
    NotifyChanged(child);
}

void CImageFolder::DeferDelete(IImageNode* node) {
    // Only a folder without a parent stores the node; others pass it up.
    if (m_parent) {
        m_parent->DeferDelete(node);
        return;
    }
    CAutoLock lock(m_lock);
    m_deferred.Add(node);
}

bool CImageFolder::NeedsUpdate() {
    CAutoLock lock(m_lock);
    for (IImageNode* child : m_children)
        if (child->NeedsUpdate()) return true;
    return false;
}

bool CImageFolder::GetPropertyBool(const CString& name) {
    if (name.EqualsNoCase("hasAddImagesButton") || name.EqualsNoCase("hasNewLuminanceButton") ||
        name.EqualsNoCase("hasNewRGBButton") || name.EqualsNoCase("hasNewOneShotColorButton"))
        return true;
    return IImageNode::GetPropertyBool(name);
}

void CImageFolder::BuildWorkList(CUpdateWorkList& list, SUpdateEntry* entry) {
    // The children are listed from a copy taken under the lock: a child removed meanwhile only
    // moves to the deferred list, which is emptied no earlier than the next rebuild.
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        // Also locks again while m_lock is held. Removed nodes are no longer in m_children, so the
        // copy made next holds none of those deleted here.
        DeleteDeferred();
        children = m_children;
    }
    for (IImageNode* child : children)
        child->AddToWorkList(list, entry);
}

void CImageFolder::LoadData(CWorkspaceIO& io) {
    const int32_t count = io.ReadCount(io.GetMinEnvelopeBytes());
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<IImageNode> child(CreateNodeFromStream(io));
        // The unique_ptr gives up ownership only after the list holds the child, so a failing Add
        // does not leak it. Children are appended to those already present.
        m_children.Add(child.get());
        child.release()->SetParent(this);
    }
}

void CImageFolder::SaveData(CWorkspaceIO& io) {
    // The count comes first, then each child in list order, matching what LoadData reads.
    WriteInt32(io.Stream(), m_children.GetSize());
    for (IImageNode* child : m_children)
        child->SaveNode(io);
}

int CImageFolder::GetDeferredCount() {
    CAutoLock lock(m_lock);
    return m_deferred.GetSize();
}

void CImageFolder::DeleteDeferred() {
    TArray<IImageNode*> deferred;
    {
        CAutoLock lock(m_lock);
        // Swapping first means that a node deferred during the deletions lands in the emptied list
        // and waits for the next call.
        std::swap(deferred, m_deferred);
    }
    for (IImageNode* node : deferred)
        delete node;
}
