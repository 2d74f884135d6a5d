// The committed seed corpus of the FITS fuzz target is generated here, so seeds and writer stay
// in step. Normal runs check the committed files against the generator; running with
// STARLOOM_WRITE_FUZZ_SEEDS=1 rewrites them in tests/fuzz/corpus/fits/.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/FileBlock.h"
#include "base/MemoryStream.h"
#include "base/Path.h"
#include "fits/FitsDecode.h"
#include "fits/FitsFile.h"
#include "fits/FitsHeader.h"
#include "tests/fixtures/CommittedSeed.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/Gzip.h"

namespace {

struct SSeed {
    const char* name;
    std::vector<uint8_t> bytes;
};

// A small 16-bit image, RICE-compressed by CFITSIO in memory.
std::vector<uint8_t> TileCompressed() {
    size_t size = 2880 * 4;
    void* memory = std::calloc(size, 1);
    fitsfile* fits = nullptr;
    int status = 0;
    fits_create_memfile(&fits, &memory, &size, 2880, std::realloc, &status);
    fits_set_compression_type(fits, RICE_1, &status);
    long axes[2] = {6, 4};
    fits_create_img(fits, USHORT_IMG, 2, axes, &status);
    std::vector<uint16_t> words(24);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(1000 * i);
    fits_write_img(fits, TUSHORT, 1, LONGLONG(words.size()), words.data(), &status);
    // The file ends with the block that holds the end of the compressed table; the memory
    // CFITSIO grew beyond it holds whatever the allocator gave, and is not part of the file.
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    fits_get_hduaddrll(fits, &headStart, &dataStart, &dataEnd, &status);
    fits_close_file(fits, &status);
    EXPECT_EQ(status, 0) << "CFITSIO could not write the tile-compressed seed";
    const size_t fileSize = (size_t(dataEnd) + 2879) / 2880 * 2880;
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(memory),
                               static_cast<uint8_t*>(memory) + std::min(fileSize, size));
    std::free(memory);
    return bytes;
}

std::vector<SSeed> MakeSeeds() {
    std::vector<SSeed> seeds;
    seeds.push_back(
        {"int16_bzero.fts", CFitsWriter(16, 4, 3)
                                .AddInteger("BZERO", 32768)
                                .AddString("INSTRUME", "Deep Sky Imager   ", "camera")
                                .AddString("DATE-OBS", "2006-05-12T21:33:12")
                                .AddReal("EXPTIME", 30.0)
                                .SetSamples({-32768, -1, 0, 1, 100, 200, 300, 400, 32767, 5, 6, 7})
                                .ToBytes()});
    seeds.push_back(
        {"float_scaled.fts", CFitsWriter(-32, 4, 3)
                                 .AddString("INSTRUME", "Orion SSDSI")
                                 .SetSamples({0, 200000, 100000, -5, 1e30, 7, 8, 9, 10, 11, 12, 13})
                                 .ToBytes()});
    seeds.push_back({"three_planes.fit", CFitsWriter(16, 2, 2, 3)
                                             .AddString("INSTRUME", "")
                                             .SetSamples({1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24})
                                             .ToBytes()});
    CFitsWriter twoBlocks(-32, 3, 2);
    for (int i = 0; i < 36; ++i)
        twoBlocks.AddComment("header card " + std::to_string(i));
    twoBlocks.AddRawCard("end").SetSamples({-10, 100, 0.5, 1, 2, 3});
    seeds.push_back({"two_block_header.fts", twoBlocks.OmitEnd().ToBytes()});

    // Today's files: other sample types, an image extension, gzip and tile compression.
    seeds.push_back(
        {"bytes.fits", CFitsWriter(8, 4, 2).SetSamples({0, 1, 2, 128, 200, 254, 255, 7}).ToBytes()});
    seeds.push_back({"int32_unsigned.fits", CFitsWriter(32, 3, 2)
                                                .AddInteger("BZERO", 2147483648)
                                                .SetSamples({-2147483648.0, 0, 2147483647.0, 5, 6, 7})
                                                .ToBytes()});
    seeds.push_back({"doubles_normalised.fits", CFitsWriter(-64, 3, 2)
                                                    .AddString("BAYERPAT", "RGGB")
                                                    .AddString("ROWORDER", "BOTTOM-UP")
                                                    .SetSamples({0, 0.25, 0.5, 0.75, 1, 0.1})
                                                    .ToBytes()});
    CFitsWriter primary(16, 0, 0);
    primary.SetAxes({}).WithExtensions().AddString("TELESCOP", "HST");
    CFitsWriter sci(-32, 3, 2);
    sci.AsExtension().AddString("EXTNAME", "SCI").SetSamples({1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> extension = CFitsWriter::Concatenate({primary, sci});
    seeds.push_back({"image_extension.fits", extension});
    seeds.push_back({"extension.fits.gz", GzipBytes(extension)});
    seeds.push_back({"tile_compressed.fits.fz", TileCompressed()});
    return seeds;
}

} // namespace

TEST(FuzzSeeds, CommittedSeedsMatchTheGeneratorAndDecode) {
    for (const SSeed& seed : MakeSeeds()) {
        // Every seed must get through the whole reader, so the fuzzer starts from valid paths.
        try {
            CFitsFile file(seed.name, seed.bytes.data(), int64_t(seed.bytes.size()));
            const int planes = file.GetHeader().GetAxisCount() == 3 ? file.GetHeader().GetAxis(2) : 1;
            std::vector<CImagePlane16> decoded;
            file.DecodePlanes(nullptr, planes, decoded);
            EXPECT_EQ(int(decoded.size()), planes) << seed.name;
        } catch (const CException& e) {
            ADD_FAILURE() << seed.name << ": " << e.GetText().Std();
        }

        CheckCommittedSeed("fits", seed.name, seed.bytes);
    }
}
