#include "app/StarloomCore.h"

#include "app/ImageExport.h"
#include "export/TiffExport.h"
#include "fits/CameraTable.h"
#include "fits/FitsNodeKinds.h"
#include "stacking/StackNodeKind.h"

void InitStarloomCore() {
    BuildCameraTable();
    RegisterFitsNodeKinds();
    RegisterStackNodeKind();
    RegisterTiffExport();
    // Every picture saved follows its file name: TIFF, FITS or PNG.
    RegisterImageExport();
}
