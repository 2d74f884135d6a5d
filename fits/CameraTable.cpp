/*
 * Holds the fixed list of known cameras and finds the row for a FITS header or a short name. The
 * lookups go through BuildCameraTable first, which runs FillTable once and so also gives the image
 * store its plane loader. The pointers they return lead into the shared table and rely on its rows
 * staying unchanged after the fill.
 */
#include "fits/CameraTable.h"

#include <mutex>

#include "fits/FitsDecode.h"
#include "fits/FitsHeader.h"
#include "fits/RawReader.h"
#include "image/ImageStore.h"

namespace {

// A small prime: the table holds seven rows.
constexpr int kCameraBuckets = 17;

TMap<SCameraInfo>& Table() {
    static TMap<SCameraInfo> table(kCameraBuckets);
    return table;
}

std::once_flag g_tableBuilt;

// Runs inside call_once, so it has to reach the map through Table(): GetCameraTable or a lookup
// would enter the same once flag again and never return.
void FillTable() {
    const SCameraInfo rows[] = {
        {"DSI-C", "Meade", "Meade DSI (Color)", "Deep Sky Imager", 510, 492, 9.6f, 7.5f, 1.2705f, 1.0061f, -1,
         -1, cameraOneShotColour},
        {"DSI-Pro", "Meade", "Meade DSI Pro", "Deep Sky Imager Pro", 510, 492, 9.6f, 7.5f, 1.2705f, 1.0061f,
         -1, -1, cameraMonochrome},
        {"DSI-Pro", "Meade", "Meade DSI Pro", "DSI Pro-DSI Pro", 510, 492, 9.6f, 7.5f, 1.2705f, 1.0061f, -1,
         -1, cameraMonochrome},
        {"DSI-II-C", "Meade", "Meade DSI II (Color)", "", 748, 577, 8.6f, 8.3f, 1.0f, 0.9651f, -1, -1,
         cameraOneShotColour},
        {"DSI-Pro-II", "Meade", "Meade DSI Pro II", "DSI Pro-DSI II Pro", 748, 577, 8.6f, 8.3f, 1.0f, 0.9651f,
         -1, -1, cameraMonochrome},
        {"DSI-Pro-III", "Meade", "Meade DSI Pro III", "DSI Pro-DSI Pro III", 1360, 1024, 6.45f, 6.45f, 1.0f,
         1.0f, 680, 512, cameraMonochrome},
        {"Orion-StarShoot-Pro-V2", "Orion", "Orion StarShoot Pro V2.0", "Orion SSDSI", 3040, 2024, 7.8f, 7.8f,
         1.0f, 1.0f, 1520, 1012, cameraOneShotColour},
    };
    for (const SCameraInfo& row : rows)
        Table().Add(row.shortName, row);
    CImageStore::SetFitsPlaneLoader(&LoadFramePlanes);
}

} // namespace

void BuildCameraTable() {
    std::call_once(g_tableBuilt, FillTable);
}

const TMap<SCameraInfo>& GetCameraTable() {
    BuildCameraTable();
    return Table();
}

const SCameraInfo* FindCamera(const CFitsHeader& header) {
    CString instrument;
    if (!header.GetString("INSTRUME", instrument)) return nullptr;
    BuildCameraTable();
    // A blank INSTRUME is what many programs write for any camera; only a frame of the size of
    // the camera whose instrument is blank is taken as that camera's.
    const int width = header.GetAxis(0);
    const int height = header.GetAxis(1);
    const SCameraInfo* found = nullptr;
    Table().ForEach([&](const CString&, SCameraInfo& row) {
        // ForEach goes on after a match, so the test of found makes the first matching row win.
        if (found || !row.instrument.EqualsNoCase(instrument)) return;
        const bool fullSize = width == row.width && height == row.height;
        const bool binnedSize = width == row.binnedWidth && height == row.binnedHeight;
        // A blank INSTRUME with 748 x 577 pixels gives DSI-II-C, while a blank one with 1360 x
        // 1024 gives null. A named instrument matches at any frame size.
        if (row.instrument.IsEmpty() && !fullSize && !binnedSize) return;
        found = &row;
    });
    return found;
}

const SCameraInfo* FindCameraByShortName(const CString& shortName) {
    BuildCameraTable();
    return Table().Find(shortName);
}
