/*
 * Turns a node type into a new node through a table of creator functions, so that node kinds can
 * be added without this code knowing their classes. New nodes take the path through CreateNamed,
 * saved ones through CreateNodeFromStream. Both look the kind up with FindNodeKind and throw when
 * the creator they need is absent.
 */
#include "workspace/NodeFactory.h"

#include "base/Exception.h"
#include "base/FrameFiles.h"
#include "base/Path.h"
#include "workspace/ImageFolder.h"
#include "workspace/WorkspaceIO.h"

namespace {

IImageNode* CreateFolderFromStream(NodeId id) {
    return new CImageFolder(id);
}

// Indexed by ImageNodeType; the folder kind is always present. Kinds register at start-up,
// before any node is created, so the table is read without a lock.
SNodeKindCreators g_kinds[typeFlatsStack + 1] = {{}, {}, {&CreateFolderFromStream, nullptr}, {}, {}};

bool IsKnownType(int type) {
    return type >= typeFITSImage && type <= typeFlatsStack;
}

const char* KindName(ImageNodeType type) {
    switch (type) {
    case typeFITSImage:
        return "FITS image";
    case typeFolder:
        return "folder";
    case typeStack:
        return "image stack";
    case typeFlatsStack:
        return "flats stack";
    }
    return "node";
}

[[noreturn]] void ThrowNotRegistered(ImageNodeType type) {
    ThrowMessage(CString("Starloom cannot create a ") + KindName(type) +
                 " node: that node kind is not available in this program.");
}

IImageNode* CreateNamed(ImageNodeType type, NodeId id, const CString& pathOrName) {
    const SNodeKindCreators* kind = FindNodeKind(type);
    if (!kind || !kind->create) ThrowNotRegistered(type);
    return kind->create(id, pathOrName);
}

} // namespace

void RegisterNodeKind(ImageNodeType type, const SNodeKindCreators& creators) {
    // A type outside 1 to 4 is ignored silently. Registering a kind again replaces both its
    // creators, even with null ones.
    if (IsKnownType(type)) g_kinds[type] = creators;
}

const SNodeKindCreators* FindNodeKind(int type) {
    if (!IsKnownType(type)) return nullptr;
    const SNodeKindCreators& kind = g_kinds[type];
    // One creator is enough to count as registered, so callers must still test the one they use:
    // the folder entry has fromStream but a null create.
    if (!kind.fromStream && !kind.create) return nullptr;
    return &kind;
}

IImageNode* CreateImageNode(NodeId id, const CString& path) {
    if (!IsFrameFileName(path))
        ThrowMessage("Starloom does not know how to open that file type.");
    return CreateNamed(typeFITSImage, id, path);
}

IImageNode* CreateStackNode(NodeId id, const CString& name) {
    return CreateNamed(typeStack, id, name);
}

IImageNode* CreateFlatsNode(NodeId id, const CString& name) {
    return CreateNamed(typeFlatsStack, id, name);
}

IImageNode* CreateNodeFromStream(CWorkspaceIO& io) {
    const int32_t type = ReadInt32(io.Stream());
    const NodeId id = ReadInt32(io.Stream());
    // Type 7 is reported as file damage, whereas type 3 with no stack creator registered gets the
    // "not available" message below.
    if (!IsKnownType(type)) ThrowMessage(kCorruptFileMessage);
    const SNodeKindCreators* kind = FindNodeKind(type);
    if (!kind || !kind->fromStream) ThrowNotRegistered(ImageNodeType(type));

    // Owns the node until loading ends, so an exception from the reads or LoadData deletes it;
    // release then passes ownership to the caller.
    std::unique_ptr<IImageNode> node(kind->fromStream(id));
    node->SetStamp(io.HasStamps() ? ReadInt32(io.Stream()) : 0);
    CNodeNestingGuard nesting(io);
    node->LoadData(io);
    return node.release();
}
