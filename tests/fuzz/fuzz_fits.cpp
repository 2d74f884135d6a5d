// libFuzzer target: parses a FITS header and decodes every plane from arbitrary bytes, once in
// place (a memory block, as mapped files are read) and once through a plain stream. Both must
// end in the same pixels or the same exception; anything else, or a crash, is a finding. The
// bytes are then opened as a whole frame file (gzip, extensions, tile compression through
// CFITSIO), which must decode or end in a CException.
#include <cstdint>
#include <vector>

#include "base/Exception.h"
#include "fits/CameraTable.h"
#include "fits/FitsDecode.h"
#include "fits/FitsFile.h"
#include "fits/FitsHeader.h"
#include "tests/fits/FitsTestStreams.h"

namespace {

struct SOutcome {
    CString message; // empty when every plane decoded
    std::vector<std::vector<uint16_t>> planes;
    bool operator==(const SOutcome&) const = default;
};

SOutcome Decode(IByteStream& stream, const SCameraInfo* forcedCamera) {
    SOutcome outcome;
    try {
        CFitsHeader header;
        ParseHeader(stream, header);
        const SCameraInfo* camera = forcedCamera ? forcedCamera : FindCamera(header);
        const int planeCount = header.GetAxisCount() == 3 ? header.GetAxis(2) : 1;
        for (int i = 0; i < planeCount; ++i) {
            CImagePlane16 plane;
            DecodePlane(stream, header, camera, plane);
            outcome.planes.emplace_back(plane.pixels, plane.pixels + plane.GetPixelCount());
        }
    } catch (const CException& e) {
        outcome.message = e.GetErrorMessage();
        if (outcome.message.IsEmpty()) outcome.message = "(exception without message)";
    }
    return outcome;
}

// The bytes as a frame file: the image found, its planes decoded (at most three).
void DecodeFile(const uint8_t* data, size_t size) {
    try {
        CFitsFile file("fuzz.fits", data, int64_t(size));
        const CFitsHeader& header = file.GetHeader();
        int planes = header.GetAxisCount() == 3 ? header.GetAxis(2) : 1;
        if (planes < 1 || planes > 3) planes = 1;
        std::vector<CImagePlane16> decoded;
        file.DecodePlanes(FindCamera(header), planes, decoded);
    } catch (const CException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BuildCameraTable();
    // No camera of the table stores rows bottom-up; odd-sized inputs exercise that path too.
    static const SCameraInfo bottomUp = [] {
        SCameraInfo camera;
        camera.shortName = "fuzz-bottom-up";
        camera.flags = cameraMonochrome | cameraBottomUp;
        return camera;
    }();
    const SCameraInfo* forced = (size & 1) ? &bottomUp : nullptr;

    CMemoryStream mapped(data, int64_t(size));
    CPlainStream plain(data, int64_t(size));
    if (!(Decode(mapped, forced) == Decode(plain, forced))) __builtin_trap();
    DecodeFile(data, size);
    return 0;
}
