// libFuzzer target: reads arbitrary bytes as a camera raw file through LibRaw, the metadata
// alone and then the visible mosaic. Both must agree on the frame's size and colour cell, and a
// mosaic must be complete; an exception is a clean refusal; a crash or a hang is a finding.
#include <cstdint>

#include "base/Exception.h"
#include "fits/RawReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SRawFrameInfo info;
    bool described = false;
    try {
        info = ReadRawInfoFromMemory("fuzz.dng", data, size);
        described = true;
        SRawFrameInfo unpacked;
        std::unique_ptr<uint16_t[]> pixels = ReadRawMosaicFromMemory("fuzz.dng", data, size, unpacked);
        if (unpacked.width != info.width || unpacked.height != info.height ||
            unpacked.monochrome != info.monochrome)
            __builtin_trap();
        for (int i = 0; i < 4; ++i)
            if (unpacked.cellColours[i] != info.cellColours[i]) __builtin_trap();
        // Every pixel was written: touching the last one must be defined.
        volatile uint16_t last = pixels[size_t(info.width) * size_t(info.height) - 1];
        (void)last;
    } catch (const CException& e) {
        if (e.GetErrorMessage().IsEmpty()) __builtin_trap();
    }
    (void)described;
    return 0;
}
