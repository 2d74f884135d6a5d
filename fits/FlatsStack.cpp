/*
 * Keeps an owned, ordered list of child nodes and a counter that goes up when AddChild or
 * RemoveChild changes that list. One lock guards both. Those two methods change the list under the
 * lock and send their notification after releasing it. SaveData and LoadData must agree on the
 * field order: counter, child count, then the children.
 */
#include "fits/FlatsStack.h"

#include <memory>
#include <utility>

#include "base/ByteStream.h"
#include "workspace/WorkspaceIO.h"

CFlatsStack::CFlatsStack(NodeId id, const CString& name) : IImageNode(id), m_name(name) {}

CFlatsStack::~CFlatsStack() {
    DeleteAllChildren();
}

IImageNode* CFlatsStack::FindImageByFilename(const CString& path) {
    CAutoLock lock(m_lock);
    for (IImageNode* child : m_children)
        if (IImageNode* found = child->FindImageByFilename(path)) return found;
    return nullptr;
}

void CFlatsStack::RelocateFiles(const CString& oldFolder, const CString& newFolder) {
    // A snapshot: a frame tells this node that it changed, outside the lock.
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        children = m_children;
    }
    for (IImageNode* child : children)
        child->RelocateFiles(oldFolder, newFolder);
}

void CFlatsStack::DeleteAllChildren() {
    TArray<IImageNode*> children;
    {
        CAutoLock lock(m_lock);
        // Swapping empties the list first, so nobody can fetch a child from it while the loop
        // below destroys them, and the destructors run without this node's lock held.
        std::swap(children, m_children);
    }
    for (IImageNode* child : children)
        delete child;
}

void CFlatsStack::RemoveChild(IImageNode* child, int& index) {
    {
        CAutoLock lock(m_lock);
        index = m_children.Find(child);
        // A node that is not in the list leaves index negative and skips the counter, the deferred
        // delete and the notification.
        if (index < 0) return;
        m_children.RemoveAt(index);
        ++m_sequence;
    }
    // Handed on outside the lock: the root takes its own lock to keep the node.
    DeferDelete(child);
    NotifyChanged(nullptr);
}

int CFlatsStack::GetChildCount() {
    CAutoLock lock(m_lock);
    return m_children.GetSize();
}

IImageNode* CFlatsStack::GetChild(int index) {
    CAutoLock lock(m_lock);
    if (index < 0 || index >= m_children.GetSize()) return nullptr;
    return m_children[index];
}

void CFlatsStack::AddChild(IImageNode* child, int index) {
    if (!child) return;
    {
        CAutoLock lock(m_lock);
        // An index outside 0 .. size means append: with three children, -1 and 7 both become 3.
        if (index < 0 || index > m_children.GetSize()) index = m_children.GetSize();
        m_children.InsertAt(index, child);
        child->SetParent(this);
        ++m_sequence;
    }
    NotifyChanged(child);
}

bool CFlatsStack::NeedsUpdate() {
    CAutoLock lock(m_lock);
    for (IImageNode* child : m_children)
        if (child->NeedsUpdate()) return true;
    return false;
}

bool CFlatsStack::GetPropertyBool(const CString& name) {
    if (name.EqualsNoCase("isFlatFrame")) return true;
    return IImageNode::GetPropertyBool(name);
}

float CFlatsStack::GetPropertyFloat(const CString& name) {
    if (name.EqualsNoCase("sequence")) return float(GetSequence());
    return IImageNode::GetPropertyFloat(name);
}

int32_t CFlatsStack::GetSequence() {
    CAutoLock lock(m_lock);
    return m_sequence;
}

void CFlatsStack::LoadData(CWorkspaceIO& io) {
    CAutoLock lock(m_lock);
    m_sequence = ReadInt32(io.Stream());
    const int32_t count = io.ReadCount(io.GetMinEnvelopeBytes());
    for (int32_t i = 0; i < count; ++i) {
        // The unique_ptr owns the node until the list holds its pointer, so an exception from Add
        // cannot leak it. Children loaded before a later failure stay in the list, and the
        // destructor frees them.
        std::unique_ptr<IImageNode> child(CreateNodeFromStream(io));
        m_children.Add(child.get());
        child.release()->SetParent(this);
    }
}

void CFlatsStack::SaveData(CWorkspaceIO& io) {
    CAutoLock lock(m_lock);
    WriteInt32(io.Stream(), m_sequence);
    WriteInt32(io.Stream(), m_children.GetSize());
    for (IImageNode* child : m_children)
        child->SaveNode(io);
}
