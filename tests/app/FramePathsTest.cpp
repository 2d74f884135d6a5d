// Which files count as frames, and what a folder named in place of frames stands for.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/FilterSorting.h"
#include "app/FramePaths.h"
#include "base/Exception.h"
#include "base/FrameFiles.h"
#include "tests/fixtures/TempFolder.h"
#include "workspace/ImageNode.h"

// Checks three rules on names: which file names count as frames, how a folder given in place of
// frames expands to the frames in it, and which filter names stand for a colour channel. The name
// rules run on plain strings, while the folder rule needs real entries in a temporary folder.
TEST(FramePaths, FrameFileNames) {
    struct SCase {
        const char* name;
        bool frame;
        bool gzip;
    } cases[] = {
        {"a.fits", true, false},      {"a.FIT", true, false},    {"a.Fts", true, false},
        {"a.fits.gz", true, true},    {"a.FTS.GZ", true, true},  {"a.fit.gz", true, true},
        {"a.fits.fz", true, false},   {"a.fz", true, false},     {"/d.fits/a.tif", false, false},
        {"a.tif.gz", false, false},   {"a.gz", false, false},    {".fits", false, false},
        {"a.fits.bz2", false, false}, {"a.fitsx", false, false}, {"fits", false, false},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(IsFrameFileName(c.name), c.frame) << c.name;
        EXPECT_EQ(IsGzipFrameFileName(c.name), c.gzip) << c.name;
    }
}

TEST(FramePaths, FolderStandsForItsFramesSortedAsAddImagesSorts) {
    CTempFolder folder("frames");
    // Each file holds only "x", so the expansion has to go by name and not by content. With case
    // ignored, "A.fit" comes before "a.fts" because "i" sorts before "t".
    for (const char* name : {"b.fits", "A.fit", "c.FTS.gz", "notes.txt", "d.fz", "a.fts"})
        std::ofstream(folder.File(name)) << "x";
    // This directory is named like a frame but is missing from the expected list: the folder's
    // entries must also be files.
    std::filesystem::create_directories(folder.File("sub.fits"));

    TArray<CString> named;
    // This path is no folder, so it passes through unchanged. It stays in first place although "z"
    // sorts last, which shows that the sorting is confined to the folder's own frames.
    named.Add("/elsewhere/z.fts");
    named.Add(CString(folder.GetPath()));
    const TArray<CString> paths = ExpandFramePaths(named);
    const char* expected[] = {"/elsewhere/z.fts", "A.fit", "a.fts", "b.fits", "c.FTS.gz", "d.fz"};
    ASSERT_EQ(paths.GetSize(), 6) << "the given file, then the five frames of the folder";
    EXPECT_EQ(paths[0], CString(expected[0]));
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(paths[i], CString(folder.File(expected[i]))) << "entry " << i;

    CTempFolder empty("empty");
    std::ofstream(empty.File("readme.txt")) << "x";
    TArray<CString> onlyEmpty;
    onlyEmpty.Add(CString(empty.GetPath()));
    try {
        ExpandFramePaths(onlyEmpty);
        FAIL() << "a folder without frames gave frames";
    } catch (const CException& e) {
        EXPECT_NE(e.GetText().Std().find("holds no FITS files"), std::string::npos) << e.GetText().Std();
        EXPECT_NE(e.GetText().Std().find(empty.GetPath()), std::string::npos)
            << "the message names the folder";
    }
}

TEST(FilterSorting, FilterNamesAndTheirColours) {
    // Case and surrounding spaces are ignored, so " R " is red, but the whole name has to match:
    // "Redish" gives no channel.
    struct SCase {
        const char* filter;
        int colour;
    } cases[] = {
        {"L", channelLuminance},     {"lum", channelLuminance},  {"Luminance", channelLuminance},
        {"CLEAR", channelLuminance}, {" R ", channelRed},        {"red", channelRed},
        {"G", channelGreen},         {"Green", channelGreen},    {"b", channelBlue},
        {"BLUE", channelBlue},       {"Ha", channelNone},        {"", channelNone},
        {"Redish", channelNone},     {"UV/IR cut", channelNone},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(GetFilterColour(c.filter), c.colour) << "FILTER \"" << c.filter << "\"";
}
