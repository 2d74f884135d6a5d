#include "fits/FitsNodeKinds.h"

#include "fits/CameraTable.h"
#include "fits/FITSImage.h"
#include "workspace/NodeFactory.h"

namespace {

IImageNode* CreateFITSImageFromStream(NodeId id) {
    return new CFITSImage(id);
}

IImageNode* CreateFITSImageFromFile(NodeId id, const CString& path) {
    return CFITSImage::CreateFromFile(id, path);
}

} // namespace

void RegisterFitsNodeKinds() {
    // The camera table also installs the image store's FITS loader.
    BuildCameraTable();
    RegisterNodeKind(typeFITSImage, SNodeKindCreators{&CreateFITSImageFromStream, &CreateFITSImageFromFile});
}
