// Where the image of a file is (extensions, gzip, tile compression) and what is refused.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "fits/FITSImage.h"
#include "fits/FitsDecode.h"
#include "fits/FitsFile.h"
#include "fits/FitsNodeKinds.h"
#include "image/ImageStore.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/Gzip.h"
#include "tests/fixtures/TempFolder.h"

namespace {

// The size is small, but width and height differ, so a decoder that swaps the axes can't return
// the right picture by luck.
constexpr int kWidth = 24;
constexpr int kHeight = 16;

// A row spans 23 * 37 = 851, less than the step of 911 between rows, so no two pixels are equal
// and a shifted or swapped one shows. The largest value, at (23, 15), is 1000 + 851 + 13665 =
// 15516, which fits 16 bits without wrapping.
uint16_t Pixel(int x, int y) {
    return uint16_t(1000 + 37 * x + 911 * y);
}

// Row by row with x running fastest, the order FITS stores its first axis in, so the result serves
// both as input for a writer and as the expected output of ReadFrame.
std::vector<uint16_t> Pixels() {
    std::vector<uint16_t> words;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            words.push_back(Pixel(x, y));
    return words;
}

// As built here it is a primary HDU. Tests that need it behind another HDU call AsExtension on the
// result.
CFitsWriter ImageHdu() {
    const std::vector<uint16_t> words = Pixels();
    CFitsWriter writer(16, kWidth, kHeight);
    writer.SetWordSamples(words.data(), int64_t(words.size()));
    return writer;
}

// An empty primary HDU with the observation's cards, as HST and ESO files begin.
CFitsWriter EmptyPrimary() {
    CFitsWriter primary(16, 0, 0);
    // FILTER differs from the F814W that the tests give their SCI extension, while TELESCOP and
    // EXPTIME stand only here. That lets a test see which header a merged value came from.
    primary.SetAxes({}).WithExtensions().AddString("TELESCOP", "HST").AddString("FILTER", "F555W");
    primary.AddInteger("EXPTIME", 500);
    return primary;
}

// The image store is shared by the process, so it is emptied before and after each test to keep
// one test's planes out of the next. The node kinds are registered once for the suite, before
// ReadFrame first asks for a node.
class FitsFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterFitsNodeKinds(); }
    void SetUp() override { GetImageStore().FreeAll(); }
    void TearDown() override { GetImageStore().FreeAll(); }

    // The path returned is also the one the refusal messages are expected to begin with.
    std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_folder.File(name);
        CFitsWriter::WriteBytes(bytes, CString(path));
        return path;
    }

    // The frame's first plane, or the message of the failure.
    static std::string ReadFrame(const std::string& path, std::vector<uint16_t>& pixels) {
        // Success gives an empty string, so a single comparison with "" checks for failure and
        // prints the reason if there was one. On failure the caller's pixels are left as they
        // were.
        try {
            std::unique_ptr<IImageNode> node(CreateImageNode(2, CString(path)));
            CImagePlane16 plane;
            node->GetChannelImage(0, plane);
            if (plane.IsEmpty()) return "no plane";
            // The samples are copied out before the plane is released, because its memory must not
            // be read after that. Copying GetPixelCount() words in one go relies on rows that
            // follow each other without gaps.
            pixels.assign(plane.pixels, plane.pixels + plane.GetPixelCount());
            node->ReleaseChannelImage(plane);
            return "";
        } catch (const CException& e) {
            return e.GetText().Std();
        }
    }

    // A tile-compressed copy of the image written by CFITSIO.
    std::string WriteCompressed(const std::string& name, int method) {
        const std::string path = m_folder.File(name);
        fitsfile* fits = nullptr;
        // CFITSIO calls do no work once status holds an error, so the first failure survives to
        // the single check at the end.
        int status = 0;
        const std::string replacing = "!" + path; // "!": CFITSIO replaces an existing file
        fits_create_file(&fits, replacing.c_str(), &status);
        // The method applies to images created afterwards, so this has to come before
        // fits_create_img.
        fits_set_compression_type(fits, method, &status);
        long axes[2] = {kWidth, kHeight};
        fits_create_img(fits, USHORT_IMG, 2, axes, &status);
        fits_write_key_str(fits, "FILTER", "Green", "", &status);
        std::vector<uint16_t> words = Pixels();
        // CFITSIO counts pixels from 1, hence the first element is 1 and not 0.
        fits_write_img(fits, TUSHORT, 1, LONGLONG(words.size()), words.data(), &status);
        fits_close_file(fits, &status);
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a
        // string can't do.
        EXPECT_EQ(status, 0) << "CFITSIO could not write " << path;
        return path;
    }

    // Each test gets a new fixture and so its own folder object; file names need to differ only
    // within one test.
    CTempFolder m_folder{"fitsfile"};
};

} // namespace

TEST_F(FitsFileTest, ImagesAreFoundInEveryKindOfFile) {
    const std::vector<uint8_t> plain = ImageHdu().ToBytes();
    CFitsWriter sci = ImageHdu().AsExtension().AddString("EXTNAME", "SCI").AddString("FILTER", "F814W");
    // The table also has two axes, 12 and 3, so a search that looked at the axis count alone would
    // take it for the image. Its 36 samples are the 12 * 3 bytes those axes announce.
    CFitsWriter table(8, 12, 3);
    table.AsExtension("BINTABLE").SetSamples(std::vector<double>(36, 1)).AddInteger("TFIELDS", 0);
    const std::vector<uint8_t> extension = CFitsWriter::Concatenate({EmptyPrimary(), sci});
    struct SCase {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"plain.fits", plain},
        {"plain.fits.gz", GzipBytes(plain)},
        {"sci.fits", extension},
        {"sci.fits.gz", GzipBytes(extension)},
        {"after-a-table.fits", CFitsWriter::Concatenate({EmptyPrimary(), table, sci})},
        {"unnamed-gzip.fits", GzipBytes(plain)}, // gzip data found by its magic number
        {"two-members.fits.gz",
         [&] {
             // gzip files may be several members in a row.
             std::vector<uint8_t> first(plain.begin(), plain.begin() + 2880);
             // The cut falls on the block boundary behind the header, so the first member holds
             // the header and the second the samples. A reader that stopped after one member would
             // find a good header with no image behind it.
             std::vector<uint8_t> rest(plain.begin() + 2880, plain.end());
             std::vector<uint8_t> bytes = GzipBytes(first);
             const std::vector<uint8_t> second = GzipBytes(rest);
             bytes.insert(bytes.end(), second.begin(), second.end());
             return bytes;
         }()},
    };
    // EXPECT keeps the loop going, so one bad container doesn't hide the results of the others.
    for (const SCase& c : cases) {
        std::vector<uint16_t> pixels;
        EXPECT_EQ(ReadFrame(WriteBytes(c.name, c.bytes), pixels), "") << c.name;
        EXPECT_EQ(pixels, Pixels()) << c.name << ": the decoded image";
    }
}

TEST_F(FitsFileTest, ExtensionHeaderIsMergedOverThePrimaryOne) {
    CFitsWriter sci = ImageHdu().AsExtension().AddString("EXTNAME", "SCI").AddString("FILTER", "F814W");
    const std::string path = WriteBytes("merged.fits", CFitsWriter::Concatenate({EmptyPrimary(), sci}));
    // Braces are needed here: with parentheses this line would declare a function taking a
    // CString.
    CFitsFile file{CString(path)};
    const CFitsHeader& header = file.GetHeader();
    CString value;
    ASSERT_TRUE(header.GetString("FILTER", value));
    EXPECT_EQ(value, CString("F814W")) << "the image's card comes before the primary's";
    ASSERT_TRUE(header.GetString("TELESCOP", value)) << "the primary's cards are there too";
    EXPECT_EQ(header.GetAxisCount(), 2) << "the primary's NAXIS 0 is left out";
    EXPECT_EQ(header.GetAxis(0), kWidth);
    // The cast relies on node kind 2 being the FITS node; GetExposure and GetFilterName are then
    // reached through the derived type.
    std::unique_ptr<CFITSImage> node(static_cast<CFITSImage*>(CreateImageNode(2, CString(path))));
    EXPECT_EQ(node->GetExposure(), 500) << "EXPTIME of the primary header";
    EXPECT_EQ(node->GetFilterName(), CString("F814W"));
}

TEST_F(FitsFileTest, TileCompressedImagesAreDecompressedWithCfitsio) {
    // The source is an integer image and no lossy scale is set for HCOMPRESS_1, so exact equality
    // can be asked of each method.
    for (int method : {RICE_1, GZIP_1, GZIP_2, HCOMPRESS_1}) {
        const std::string path = WriteCompressed("frame" + std::to_string(method) + ".fits.fz", method);
        std::vector<uint16_t> pixels;
        EXPECT_EQ(ReadFrame(path, pixels), "") << "method " << method;
        EXPECT_EQ(pixels, Pixels()) << "method " << method << ": a lossless copy decodes to the original";
        CFitsFile file{CString(path)};
        CString filter;
        EXPECT_TRUE(file.GetHeader().GetString("FILTER", filter));
        EXPECT_EQ(filter, CString("Green"));
        // A tile-compressed image is stored as a binary table whose own BITPIX is 8. Getting 16
        // shows that the header describes the picture and not its container.
        EXPECT_EQ(file.GetHeader().GetInteger("BITPIX"), 16) << "the image's BITPIX, not the table's";
        EXPECT_FALSE(file.GetHeader().HasKeyword("TFIELDS")) << "the table's own cards are left out";
    }
}

TEST_F(FitsFileTest, DamagedAndUnknownFilesAreRefusedWithTheReason) {
    // One good file is the source of three damaged ones: a renamed method, a cut table and a tile
    // whose code never ends.
    const std::string compressed = WriteCompressed("good.fz", RICE_1);
    std::vector<uint8_t> bytes;
    {
        FILE* f = std::fopen(compressed.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::vector<uint8_t> unknown = bytes;
    const std::string method = "'RICE_1  '";
    // The quotes and padding blanks are part of the search text. The replacement has the same 10
    // characters, so the 80-byte card keeps its length and the cards after it stay in place.
    auto at = std::search(unknown.begin(), unknown.end(), method.begin(), method.end());
    ASSERT_NE(at, unknown.end()) << "the compressed file names its method";
    std::memcpy(&*at, "'ZSTD_9  '", method.size());
    // The headers stay whole; the table and its heap of compressed tiles are cut to 10 bytes.
    ASSERT_EQ(bytes.size() % 2880, 0u);
    // The file ends on a block boundary, so taking off one block of 2880 and giving 10 bytes back
    // leaves the header blocks untouched.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 2880 + 10);
    // The first tile's bit stream runs on in zero bits after a block's code, so its pixels would
    // take more bytes than the tile holds (CFITSIO's decoder would read on past them).
    std::vector<uint8_t> runOn = bytes;
    {
        fitsfile* fits = nullptr;
        int status = 0, type = 0;
        fits_open_file(&fits, compressed.c_str(), READONLY, &status);
        // HDUs count from 1; the compressed image is the second, behind an empty primary.
        fits_movabs_hdu(fits, 2, &type, &status);
        LONGLONG header = 0, data = 0, end = 0, repeat = 0, offset = 0;
        fits_get_hduaddrll(fits, &header, &data, &end, &status);
        long rowBytes = 0, rows = 0;
        fits_read_key(fits, TLONG, "NAXIS1", &rowBytes, nullptr, &status);
        fits_read_key(fits, TLONG, "NAXIS2", &rows, nullptr, &status);
        // For row 1 of column 1 this gives the tile's length in bytes and its offset from the
        // start of the heap, not from the start of the file.
        fits_read_descriptll(fits, 1, 1, &repeat, &offset, &status);
        fits_close_file(fits, &status);
        ASSERT_EQ(status, 0);
        // The heap follows directly behind the table's rows. With 16 rows of 8 bytes, for example,
        // it would start 128 bytes after data, and the tile's offset is added to that.
        const size_t tile = size_t(data + LONGLONG(rowBytes) * rows + offset);
        // These two checks keep the edits below inside the tile and inside the buffer.
        ASSERT_GT(repeat, 4);
        ASSERT_LE(tile + size_t(repeat), runOn.size());
        // A Rice tile of 16-bit pixels opens with its first pixel in two bytes, so the first
        // block's code is in byte 2. Its upper four bits hold the number of low bits plus one: 5
        // means 4.
        runOn[tile + 2] = 0x50; // a block of 16-bit differences of 4 low bits each
        // Each difference starts with a run of zeros closed by a one bit, which now never comes.
        // The fill stops at the tile's end, so the other tiles stay intact.
        std::fill(runOn.begin() + std::ptrdiff_t(tile) + 3, runOn.begin() + std::ptrdiff_t(tile + size_t(repeat)),
                  uint8_t(0));
    }

    struct SCase {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason; // the text after "<path> is not a supported FITS file: "
    } cases[] = {
        {"unknown.fz", unknown, "its image is compressed with an unknown method (\"ZSTD_9\")."},
        // Refused before CFITSIO sees it: the table holds less than its header announces.
        {"cut.fz", cut, "its image data is cut short"},
        {"run-on.fz", runOn, "its compressed image is damaged (a tile is cut short"},
        {"int64.fits", CFitsWriter(64, 4, 4).SetRawData(std::vector<uint8_t>(128, 0)).ToBytes(),
         "BITPIX 64 (64-bit integers) is not supported."},
        {"no-image.fits", EmptyPrimary().ToBytes(), "no image in any HDU."},
        {"damaged.fits.gz", DamagedGzip(), "its gzip compression is damaged."},
        {"empty.fits.gz", {}, "the file is empty."},
    };
    for (const SCase& c : cases) {
        const std::string path = WriteBytes(c.name, c.bytes);
        std::vector<uint16_t> pixels;
        const std::string message = ReadFrame(path, pixels);
        // Only the start is compared, as some reasons go on with details. A file that decoded
        // would give an empty message and fail here too.
        const std::string prefix = path + " is not a supported FITS file: " + c.reason;
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << c.name << ": " << message;
    }
}

// A plain file of 16-bit samples is read as far as its header when opened, and its samples a
// few rows at a time when decoded: every row lands where a decode of the whole file in memory
// puts it, across reads, in either row order, after long headers and other HDUs, and a file
// cut short fails alike. Bands of rows (as calibration reads them) come from the same rows.
TEST_F(FitsFileTest, SamplesReadFromTheFileInPiecesDecodeAsTheWholeFileInMemory) {
    // Stored sample at (x, stored row, plane), as an unsigned word.
    auto stored = [](int x, int row, int plane) { return uint16_t(7 * x + 301 * row + 12345 * plane + 11); };
    struct SCase {
        const char* name;
        int width, height, planes;
        bool bottomUp;
        int comments;     // comment cards, to make the header long
        bool afterTable;  // behind an empty primary HDU and a table
        int64_t dataKept; // bytes of data kept, -1 for all
    } cases[] = {
        {"several-reads.fits", 1000, 300, 0, false, 0, false, -1},
        {"several-reads-bottom-up.fits", 1000, 300, 0, true, 0, false, -1},
        {"row-longer-than-a-read.fits", 140000, 3, 0, true, 0, false, -1},
        {"tiny.fits", 3, 1, 0, false, 0, false, -1},
        {"three-planes.fits", 300, 250, 3, true, 0, false, -1},
        {"long-header.fits", 500, 200, 0, false, 900, false, -1},
        {"extension.fits", 640, 480, 0, true, 0, true, -1},
        {"cut-short.fits", 1000, 300, 0, false, 0, false, 250000},
    };
    for (const SCase& c : cases) {
        // 0 planes stands for an image with no third axis, which still decodes to one plane.
        const int planeCount = std::max(c.planes, 1);
        std::vector<uint16_t> words;
        for (int p = 0; p < planeCount; ++p)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    words.push_back(stored(x, y, p));
        CFitsWriter image(16, c.width, c.height, c.planes);
        image.SetWordSamples(words.data(), int64_t(words.size()));
        if (c.bottomUp) image.AddString("ROWORDER", "BOTTOM-UP");
        // 900 cards of 80 bytes are 72000 bytes, or 25 header blocks, before the other cards are
        // counted.
        for (int i = 0; i < c.comments; ++i)
            image.AddComment("observing log line " + std::to_string(i));
        // The cut file keeps 250000 of its 1000 * 300 * 2 = 600000 bytes: 125 whole rows, so many
        // rows can be read before the data runs out.
        if (c.dataKept >= 0) image.TruncateData(c.dataKept);
        std::vector<uint8_t> bytes;
        if (c.afterTable) {
            CFitsWriter table(8, 12, 3);
            table.AsExtension("BINTABLE").SetSamples(std::vector<double>(36, 1)).AddInteger("TFIELDS", 0);
            bytes = CFitsWriter::Concatenate({EmptyPrimary(), table, image.AsExtension()});
        } else {
            bytes = image.ToBytes();
        }
        const std::string path = WriteBytes(c.name, bytes);

        // The same file decoded from the disk and from memory: the planes, or the failure.
        auto decode = [&](CFitsFile& file, std::vector<CImagePlane16>& planes, std::string& missing) {
            // Asked for before decoding, so the description is filled in even when DecodePlanes
            // throws.
            missing = file.DescribeMissingData().Std();
            try {
                file.DecodePlanes(nullptr, planeCount, planes);
                return std::string();
            } catch (const CException& e) {
                return e.GetText().Std();
            }
        };
        CFitsFile fromDisk{CString(path)};
        // Both objects get the same path, because the failure texts are compared word for word and
        // may name it.
        CFitsFile inMemory(CString(path), bytes.data(), int64_t(bytes.size()));
        std::vector<CImagePlane16> diskPlanes, memoryPlanes;
        std::string diskMissing, memoryMissing;
        const std::string diskFailure = decode(fromDisk, diskPlanes, diskMissing);
        const std::string memoryFailure = decode(inMemory, memoryPlanes, memoryMissing);
        EXPECT_EQ(diskMissing, memoryMissing) << c.name;
        EXPECT_EQ(diskFailure, memoryFailure) << c.name;
        EXPECT_EQ(fromDisk.GetHeader().GetCount(), inMemory.GetHeader().GetCount())
            << c.name << ": header cards";
        if (c.dataKept >= 0) {
            // Equal results alone would also hold if both decodes had succeeded, so the failure
            // itself is checked.
            EXPECT_FALSE(diskFailure.empty()) << c.name << " decoded although cut short";
            continue;
        }
        // From here on ASSERT is used, since the loops below index planes and rows that must exist
        // with the expected size.
        ASSERT_EQ(diskFailure, "") << c.name;
        ASSERT_EQ(diskPlanes.size(), size_t(planeCount)) << c.name;
        for (int p = 0; p < planeCount; ++p) {
            const CImagePlane16& plane = diskPlanes[size_t(p)];
            ASSERT_EQ(plane.width, c.width) << c.name;
            ASSERT_EQ(plane.height, c.height) << c.name;
            // Wrong pixels are counted, so a misplaced row gives one message per plane and not
            // thousands.
            int64_t wrong = 0;
            // In a bottom-up file of 300 rows, row 0 of the plane must be stored row 299, and row
            // 299 the stored row 0.
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    wrong += plane.Row(y)[x] != stored(x, c.bottomUp ? c.height - 1 - y : y, p);
            EXPECT_EQ(wrong, 0) << c.name << ", plane " << p << ": pixels not where the file puts them";
            EXPECT_EQ(0, std::memcmp(plane.pixels, memoryPlanes[size_t(p)].pixels,
                                     size_t(plane.GetPixelCount()) * 2))
                << c.name << ", plane " << p << ": differs from the decode in memory";
        }
        // The band check covers the files whose single-plane image is the primary HDU.
        if (c.planes != 0 || c.afterTable) continue;
        // Pairs of first row and row count. 300 rows give 0+1, 0+300, 100+150 and 299+1; with a
        // height of 1 the maximum keeps the third band at one row, not none.
        const int bands[][2] = {{0, 1}, {0, c.height}, {c.height / 3, std::max(c.height / 2, 1)}, {c.height - 1, 1}};
        for (const auto& band : bands) {
            CImagePlane16 rows;
            DecodePlaneRows(CString(path), band[0], band[1], rows);
            ASSERT_EQ(rows.height, band[1]) << c.name;
            // Band rows count in the order of the decoded plane, so in a bottom-up file band 0 is
            // the last row stored. The height check above keeps this comparison within the rows
            // returned.
            EXPECT_EQ(0, std::memcmp(rows.pixels, diskPlanes[0].Row(band[0]),
                                     size_t(c.width) * size_t(band[1]) * 2))
                << c.name << ": rows " << band[0] << " + " << band[1];
        }
    }
}
