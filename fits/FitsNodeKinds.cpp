#include "fits/FitsNodeKinds.h"

#include "fits/CameraTable.h"
#include "fits/FITSImage.h"
#include "fits/CalibrationGroup.h"
#include "workspace/NodeFactory.h"

namespace {

IImageNode* CreateFITSImageFromStream(NodeId id) {
    return new CFITSImage(id);
}

IImageNode* CreateFITSImageFromFile(NodeId id, const CString& path) {
    return CFITSImage::CreateFromFile(id, path);
}

IImageNode* CreateFlatsFromStream(NodeId id) {
    return new CCalibrationGroup(id);
}

// A group named "Bias" or "Darks" takes that role; every other name makes a Flats group.
IImageNode* CreateNewFlats(NodeId id, const CString& name) {
    const int role = CalibrationRoleFromName(name);
    return new CCalibrationGroup(id, name, role ? role : int(calibrationFlats));
}

} // namespace

void RegisterFitsNodeKinds() {
    // The camera table also installs the image store's FITS loader.
    BuildCameraTable();
    RegisterNodeKind(typeFITSImage, SNodeKindCreators{&CreateFITSImageFromStream, &CreateFITSImageFromFile});
    RegisterNodeKind(typeFlatsStack, SNodeKindCreators{&CreateFlatsFromStream, &CreateNewFlats});
}
