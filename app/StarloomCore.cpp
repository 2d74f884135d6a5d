#include "app/StarloomCore.h"

#include "export/TiffExport.h"
#include "fits/CameraTable.h"
#include "fits/FitsNodeKinds.h"
#include "stacking/StackNodeKind.h"

void InitStarloomCore() {
    BuildCameraTable();
    RegisterFitsNodeKinds();
    RegisterStackNodeKind();
    RegisterTiffExport();
}
