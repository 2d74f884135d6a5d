/*
 * Checks the path helpers first as text functions and then against a real disk. Most tests feed
 * literal paths to a helper and compare the returned string; the absolute-path ones also depend on
 * the process's current folder. One test changes that folder and has to put it back, because
 * another builds its expectations from it. The last test creates folders and a file inside a
 * temporary folder and asks the helpers what stands there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "base/Path.h"

namespace {

// The expected answer is held as text whose first character is compared with '1', so "1" stands
// for true and "0" for false.
struct SPathCase {
    const char* input;
    const char* expected;
};

TEST(Path, FolderFilenameAndExtensionParts) {
    struct Case {
        const char* path;
        const char* folder;
        const char* file;
        const char* extension;
        const char* stripped;
    } cases[] = {
        {"/w/img/a.fts", "/w/img/", "a.fts", "fts", "/w/img/a"},
        {"a.b.fit", "", "a.b.fit", "fit", "a.b"},
        // The last dot of the whole string counts, even inside a folder name...
        {"/a.b/c", "/a.b/", "c", "b/c", "/a.b/c"},
        // ...but a leading dot is never an extension.
        {".ext", "", ".ext", "", ".ext"},
        {"noext", "", "noext", "", "noext"},
        {"/w/", "/w/", "", "", "/w/"},
        {"", "", "", "", ""},
    };
    // The separator stays with the folder part, so folder and file joined give the path again, as
    // "/w/" and "" do for "/w/".
    for (const Case& c : cases) {
        EXPECT_EQ(GetFolderPart(c.path), CString(c.folder)) << "folder part of " << c.path;
        EXPECT_EQ(GetFilenamePart(c.path), CString(c.file)) << "file part of " << c.path;
        EXPECT_EQ(GetExtension(c.path), CString(c.extension)) << "extension of " << c.path;
        // Stripping treats a dot in a folder name differently from GetExtension: "/a.b/c" has the
        // extension "b/c" yet comes back whole.
        EXPECT_EQ(StripExtension(c.path), CString(c.stripped)) << "stripped " << c.path;
    }
}

// One separator joins the parts whether or not the folder ends in one, an empty folder adds none,
// and the extension may come with or without its dot.
TEST(Path, AppendPathAndExtension) {
    EXPECT_EQ(AppendPath("", "a.fts"), CString("a.fts"));
    EXPECT_EQ(AppendPath("/w/", "a.fts"), CString("/w/a.fts"));
    EXPECT_EQ(AppendPath("/w", "a.fts"), CString("/w/a.fts"));
    EXPECT_EQ(AppendExtension("/w/a", "tif"), CString("/w/a.tif"));
    EXPECT_EQ(AppendExtension("/w/a", ".tif"), CString("/w/a.tif"));
}

TEST(Path, AbsolutePathRecognition) {
    // A letter before the colon makes a path absolute even with nothing after it; a digit there
    // does not.
    SPathCase cases[] = {{"/a", "1"},  {"C:\\x", "1"}, {"c:", "1"}, {"a/b", "0"},
                         {"1:x", "0"}, {"", "0"},      {"./a", "0"}};
    for (const SPathCase& c : cases)
        EXPECT_EQ(IsAbsolutePath(c.input), c.expected[0] == '1') << "IsAbsolutePath(\"" << c.input << "\")";
}

TEST(Path, MakeAbsoluteResolvesLeadingDotComponents) {
    CString cwd = GetCurrentFolder();
    ASSERT_FALSE(cwd.IsEmpty());
    ASSERT_EQ(cwd[cwd.GetLength() - 1], '/');
    // The trailing '/' must go first, or the folder part would be the current folder itself:
    // "/home/u/" is cut to "/home/u", whose folder part is "/home/".
    CString parent = GetFolderPart(cwd.Left(cwd.GetLength() - 1));
    // When the current folder is "/", the cut leaves nothing, and "../x" is expected to stay at
    // the root.
    if (parent.IsEmpty()) parent = "/";
    struct Case {
        const char* path;
        CString expected;
    } cases[] = {
        {"x", cwd + "x"},
        {"./x", cwd + "x"},
        {"././x", cwd + "x"},
        {"../x", parent + "x"},
        // Only leading components are resolved.
        {"a/../b", cwd + "a/../b"},
        {"a/./b", cwd + "a/./b"},
        // A hidden folder is an ordinary component.
        {".cache/x", cwd + ".cache/x"},
        {"/abs/./y", "/abs/./y"},
        {"C:\\w\\a", "C:\\w\\a"},
        {"", cwd},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeAbsolutePath(c.path), c.expected) << "MakeAbsolutePath(\"" << c.path << "\")";
}

TEST(Path, MakeAbsoluteNeverClimbsAboveRoot) {
    // The current folder belongs to the whole process, so it is saved before the change and
    // restored before the result is compared.
    std::string saved = GetCurrentFolder().c_str();
    ASSERT_EQ(chdir("/"), 0);
    CString resolved = MakeAbsolutePath("../../x");
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(resolved, CString("/x"));
}

// The base is removed as text, so a base without a trailing '/' leaves the separator on the
// result: "/w" gives "/img/a.fts".
TEST(Path, MakeRelativePathBelowBase) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/w/", "/w/img/a.fts", "img/a.fts"},
        {"/w", "/w/img/a.fts", "/img/a.fts"},
        {"/other/", "/w/img/a.fts", "/w/img/a.fts"},
        // A base that is a prefix of the text but not of the folder leaves the path alone.
        {"/w", "/wx/a.fts", "/wx/a.fts"},
        // Case matters.
        {"/W/", "/w/a.fts", "/w/a.fts"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeRelativePath(c.base, c.path), CString(c.expected))
            << "MakeRelativePath(\"" << c.base << "\", \"" << c.path << "\")";
}

TEST(Path, NormalizeSeparatorsTurnsBackslashes) {
    EXPECT_EQ(NormalizeSeparators("img\\sub\\a.fts"), CString("img/sub/a.fts"));
}

TEST(Path, CreateFolderTreeAndExistence) {
    CTempFolder temp;
    CString root = temp.Path().c_str();
    // The doubled separator must not add a level: the same tree is looked up below as a/b/c.
    CString deep = root + "a/b//c";
    EXPECT_TRUE(CreateFolderTree(deep));
    EXPECT_TRUE(IsDirectory(root + "a/b/c"));
    EXPECT_TRUE(CreateFolderTree(deep + "/")) << "an existing tree is a success";

    CString file = root + "file";
    CTempFolder::WriteBytes(file.c_str(), "x");
    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_FALSE(CreateFolderTree(file)) << "a file stands where the folder should be";
    EXPECT_FALSE(CreateFolderTree(file + "/sub")) << "folder under a regular file";
    EXPECT_FALSE(PathExists(root + "missing"));
    EXPECT_FALSE(CreateFolderTree(""));
}

} // namespace
