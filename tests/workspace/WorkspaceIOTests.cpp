// The stream context: paths relative to the workspace folder, missing folders, counts.
#include <gtest/gtest.h>

#include <string>

#include "base/Exception.h"
#include "base/MemoryStream.h"
#include "base/WORM.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/fixtures/WorkspaceBytes.h"
#include "workspace/WorkspaceIO.h"

// Exercises CWorkspaceIO on streams in memory, apart from any document. Paths are written with one
// workspace folder and read back with another, missing folders are collected under normalised
// keys, and counts are weighed against the bytes left in the stream. A stream is read from its
// current position, so a test that writes first has to seek back to 0 before it reads.
TEST(WorkspaceIO, PathsBelowTheFolderAreStoredRelative) {
    struct Case {
        const char* path;
        const char* stored;
    };
    // "/wx/a.fts" begins with "/w" but not with "/w/", so it stays absolute. Comparing without the
    // separator would wrongly cut it down.
    const Case cases[] = {
        {"/w/img/a.fts", "img/a.fts"},
        {"/w/a.fts", "a.fts"},
        {"/other/a.fts", "/other/a.fts"},
        {"/wx/a.fts", "/wx/a.fts"},
    };
    for (const Case& c : cases) {
        CWORM stream(1 << 16);
        CWorkspaceIO writer(&stream, kWorkspaceVersion, "/w/");
        writer.WritePath(c.path);
        stream.Seek(0);
        EXPECT_EQ(ReadString(stream), c.stored) << "path " << c.path;

        // Moving the workspace with its images keeps relative paths found.
        stream.Seek(0);
        CWorkspaceIO reader(&stream, kWorkspaceVersion, "/moved/");
        // A stored path starting with a slash comes back as it is. Another gets the reader's
        // folder in front: "img/a.fts" becomes "/moved/img/a.fts".
        const std::string expected = c.stored[0] == '/' ? c.stored : std::string("/moved/") + c.stored;
        EXPECT_EQ(reader.ReadPath(), CString(expected)) << "path " << c.path << " read below /moved/";
    }
}

TEST(WorkspaceIO, PathsWrittenOnWindowsUseForwardSlashes) {
    CWorkspaceBytes bytes;
    bytes.String("img\\night 1\\a.fts").String("C:\\data\\b.fit");
    CMemoryStream stream(bytes.Bytes().data(), int64_t(bytes.Size()));
    CWorkspaceIO io(&stream, kWorkspaceVersion, "/w/");
    EXPECT_EQ(io.ReadPath(), "/w/img/night 1/a.fts");
    EXPECT_EQ(io.ReadPath(), "C:/data/b.fit") << "an absolute path stays absolute";
}

TEST(WorkspaceIO, MissingFoldersAreRecordedOnce) {
    CTempFolder folder("io");
    CWorkspaceIO io(nullptr, kWorkspaceVersion, CString(folder.GetPath()));
    io.AddMissingFolder(CString(folder.GetPath()));
    EXPECT_EQ(io.GetMissingFolders().GetCount(), 0) << "the folder exists";

    const std::string gone = folder.File("gone");
    // The same folder is given without and with its closing slash, and both spellings must end up
    // under one key.
    io.AddMissingFolder(CString(gone));
    io.AddMissingFolder(CString(gone + "/"));
    ASSERT_EQ(io.GetMissingFolders().GetCount(), 1) << "one key per folder";
    io.AddMissingFolder(CString(folder.File("GONE/")));
    EXPECT_EQ(io.GetMissingFolders().GetCount(), 2) << "folders differing in case are two folders";
    const CString* located = io.GetMissingFolders().Find(CString(gone + "/"));
    ASSERT_NE(located, nullptr) << "the key ends with a separator";
    EXPECT_TRUE(located->IsEmpty()) << "not located yet";
}

TEST(WorkspaceIO, CountsMustFitInTheRestOfTheStream) {
    struct Case {
        int32_t count;
        int extraBytes;
        int64_t itemBytes;
        bool ok;
    };
    // Two items of 12 bytes fill the 24 bytes exactly and pass, while three would need 36. For
    // 0x7FFFFFFF items the product exceeds 32 bits, so it has to be formed in 64 bits to be
    // refused.
    const Case cases[] = {
        {0, 0, 12, true},
        {2, 24, 12, true},
        {3, 24, 12, false},
        {-1, 100, 1, false},
        {0x7FFFFFFF, 100, 12, false},
    };
    for (const Case& c : cases) {
        CWorkspaceBytes bytes;
        bytes.Int32(c.count);
        for (int i = 0; i < c.extraBytes; ++i)
            bytes.Byte(0);
        CMemoryStream stream(bytes.Bytes().data(), int64_t(bytes.Size()));
        CWorkspaceIO io(&stream, kWorkspaceVersion, "/w/");
        if (c.ok) {
            EXPECT_EQ(io.ReadCount(c.itemBytes), c.count);
        } else {
            try {
                io.ReadCount(c.itemBytes);
                ADD_FAILURE() << "count " << c.count << " with " << c.extraBytes
                              << " bytes left was accepted";
            } catch (const CException& e) {
                EXPECT_EQ(e.GetErrorMessage(), "Invalid or corrupt file.");
            }
        }
    }
    // No stream is needed here because both answers follow from the version number alone.
    CWorkspaceIO old(nullptr, 38, "/w/");
    EXPECT_EQ(old.GetMinEnvelopeBytes(), 8);
    EXPECT_FALSE(old.HasStamps());
}
