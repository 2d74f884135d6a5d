/*
 * Checks how a frame is matched to a row of the camera table and what the rows contain. One way in
 * is CameraOf, which writes a FITS header to memory, parses it and has the camera looked up from
 * it; the other is the lookup by short name. The table is shared by all tests here, so building it
 * again must leave it as it was.
 */
#include <gtest/gtest.h>

#include "fits/CameraTable.h"
#include "fits/FitsHeader.h"
#include "tests/fits/FitsTestStreams.h"
#include "tests/fixtures/FitsWriter.h"

namespace {

// The stream reads from bytes, which therefore has to stay alive until the header is parsed.
// Callers use the returned pointer after the header is gone, so it must not point into the header.
const SCameraInfo* CameraOf(CFitsWriter writer) {
    const std::vector<uint8_t> bytes = writer.ToBytes();
    CMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    CFitsHeader header;
    ParseHeader(stream, header);
    return FindCamera(header);
}

} // namespace

// The count is 7 although there are six short names, because DSI-Pro has a row for each of its two
// INSTRUME spellings.
TEST(CameraTable, HoldsSevenRowsOnceHoweverOftenItIsBuilt) {
    BuildCameraTable();
    BuildCameraTable();
    EXPECT_EQ(GetCameraTable().GetCount(), 7);
}

TEST(CameraTable, FindCameraMatchesTheInstrumentValue) {
    struct SCase {
        const char* instrument; // null: no INSTRUME card
        const char* shortName;  // null: no camera
        const char* displayName;
        // The default size belongs to no camera, so such a case can match by its instrument text
        // alone.
        int width = 10, height = 10;
    } cases[] = {
        {"Deep Sky Imager   ", "DSI-C", "Meade DSI (Color)"}, // quoted, trailing blanks, comment
        {"deep sky IMAGER", "DSI-C", "Meade DSI (Color)"},    // case-insensitive
        {"", "DSI-II-C", "Meade DSI II (Color)", 748, 577}, // present but empty, that camera's size
        {"", nullptr, nullptr, 10, 10},                     // blank on a frame of another size
        {"", nullptr, nullptr, 577, 748},
        {"Deep Sky Imager Pro", "DSI-Pro", "Meade DSI Pro"},
        {"DSI Pro-DSI Pro", "DSI-Pro", "Meade DSI Pro"},
        {"DSI Pro-DSI II Pro", "DSI-Pro-II", "Meade DSI Pro II"},
        {"DSI Pro-DSI Pro III", "DSI-Pro-III", "Meade DSI Pro III"},
        {"Orion SSDSI", "Orion-StarShoot-Pro-V2", "Orion StarShoot Pro V2.0"},
        {"Deep Sky", nullptr, nullptr}, // a prefix is no match
        {nullptr, nullptr, nullptr},
    };
    for (const SCase& c : cases) {
        CFitsWriter writer(16, c.width, c.height);
        // A null pointer leaves the card out, while an empty string writes a card with an empty
        // value; the table treats these two differently.
        if (c.instrument) writer.AddString("INSTRUME", c.instrument, "camera");
        const SCameraInfo* camera = CameraOf(writer);
        const std::string label = (c.instrument ? "\"" + std::string(c.instrument) + "\"" : "(none)") + " on " +
                                  std::to_string(c.width) + " x " + std::to_string(c.height);
        if (!c.shortName) {
            EXPECT_EQ(camera, nullptr) << "INSTRUME " << label << " should match no camera";
            continue;
        }
        ASSERT_NE(camera, nullptr) << "INSTRUME " << label << " should match " << c.shortName;
        EXPECT_EQ(camera->shortName, CString(c.shortName)) << "INSTRUME " << label;
        EXPECT_EQ(camera->displayName, CString(c.displayName)) << "INSTRUME " << label;
    }
}

// Of the two rows named DSI-Pro, the later one wins. Letter case is ignored, but a mere beginning
// such as "DSI" finds nothing.
TEST(CameraTable, ShortNameLookupFindsTheRowInsertedLast) {
    const SCameraInfo* pro = FindCameraByShortName("DSI-Pro");
    ASSERT_NE(pro, nullptr);
    EXPECT_EQ(pro->instrument, CString("DSI Pro-DSI Pro")) << "the second DSI-Pro row was inserted last";
    const SCameraInfo* colour = FindCameraByShortName("dsi-c");
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->instrument, CString("Deep Sky Imager"));
    EXPECT_EQ(FindCameraByShortName("DSI"), nullptr);
    EXPECT_EQ(FindCameraByShortName(""), nullptr);
}

TEST(CameraTable, RowsCarryTheirSizesScalesAndFlags) {
    // A binned size of -1 x -1 marks a camera without a binned mode.
    struct SCase {
        const char* shortName;
        int width, height, binnedWidth, binnedHeight, flags;
        float pixelWidth, scaleX, scaleY;
    } cases[] = {
        {"DSI-C", 510, 492, -1, -1, cameraOneShotColour, 9.6f, 1.2705f, 1.0061f},
        {"DSI-Pro", 510, 492, -1, -1, cameraMonochrome, 9.6f, 1.2705f, 1.0061f},
        {"DSI-II-C", 748, 577, -1, -1, cameraOneShotColour, 8.6f, 1.0f, 0.9651f},
        {"DSI-Pro-II", 748, 577, -1, -1, cameraMonochrome, 8.6f, 1.0f, 0.9651f},
        {"DSI-Pro-III", 1360, 1024, 680, 512, cameraMonochrome, 6.45f, 1.0f, 1.0f},
        {"Orion-StarShoot-Pro-V2", 3040, 2024, 1520, 1012, cameraOneShotColour, 7.8f, 1.0f, 1.0f},
    };
    for (const SCase& c : cases) {
        const SCameraInfo* camera = FindCameraByShortName(c.shortName);
        ASSERT_NE(camera, nullptr) << c.shortName;
        EXPECT_EQ(camera->width, c.width) << c.shortName;
        EXPECT_EQ(camera->height, c.height) << c.shortName;
        EXPECT_EQ(camera->binnedWidth, c.binnedWidth) << c.shortName;
        EXPECT_EQ(camera->binnedHeight, c.binnedHeight) << c.shortName;
        EXPECT_EQ(camera->flags, c.flags) << c.shortName;
        // The floats can be compared exactly, since the expected values are plain float literals
        // and no arithmetic is done on them here.
        EXPECT_EQ(camera->pixelWidth, c.pixelWidth) << c.shortName;
        EXPECT_EQ(camera->scaleX, c.scaleX) << c.shortName;
        EXPECT_EQ(camera->scaleY, c.scaleY) << c.shortName;
        EXPECT_EQ(camera->flags & cameraBottomUp, 0)
            << c.shortName << ": no table camera stores rows bottom-up";
    }
}
