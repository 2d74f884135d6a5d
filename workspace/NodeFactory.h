#pragma once
// Registration of node kinds with the factories. The folder kind is built in; the FITS image
// and flats kinds register from the FITS module and the stack kind from the stacking module
// (their Register...NodeKinds functions), so the workspace does not depend on them.
#include "workspace/ImageNode.h"

struct SNodeKindCreators {
    // An empty node of the kind, filled by LoadData (CreateNodeFromStream).
    IImageNode* (*fromStream)(NodeId id) = nullptr;
    // A new node: the file path for FITS images, the name for stacks and flats groups.
    IImageNode* (*create)(NodeId id, const CString& pathOrName) = nullptr;
};

void RegisterNodeKind(ImageNodeType type, const SNodeKindCreators& creators);
const SNodeKindCreators* FindNodeKind(int type);
