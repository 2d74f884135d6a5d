#include "fits/FitsNodeKinds.h"

#include "fits/CameraTable.h"
#include "fits/FITSImage.h"
#include "fits/FlatsStack.h"
#include "workspace/NodeFactory.h"

namespace {

IImageNode* CreateFITSImageFromStream(NodeId id) {
    return new CFITSImage(id);
}

IImageNode* CreateFITSImageFromFile(NodeId id, const CString& path) {
    return CFITSImage::CreateFromFile(id, path);
}

IImageNode* CreateFlatsFromStream(NodeId id) {
    return new CFlatsStack(id);
}

IImageNode* CreateNewFlats(NodeId id, const CString& name) {
    return new CFlatsStack(id, name);
}

} // namespace

void RegisterFitsNodeKinds() {
    // The camera table also installs the image store's FITS loader.
    BuildCameraTable();
    RegisterNodeKind(typeFITSImage, SNodeKindCreators{&CreateFITSImageFromStream, &CreateFITSImageFromFile});
    RegisterNodeKind(typeFlatsStack, SNodeKindCreators{&CreateFlatsFromStream, &CreateNewFlats});
}
