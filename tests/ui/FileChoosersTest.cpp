/*
 * Checks how filter strings are parsed and how the file, folder and message box helpers behave
 * when a script answers in place of the user. Each dialog test creates a CScriptedUserDialogs,
 * queues the answers, calls the helpers and then inspects the recorded questions. Answers are used
 * up in the order they were queued, so the queue lines and the calls below them must stay in step.
 */
#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/dialogs/FileChoosers.h"
#include "ui/framework/ScriptedUserDialogs.h"

namespace {

// A filter is a description, a semicolon and patterns separated by commas. The default extension
// comes from the first pattern, so "*.fts,*.fit" gives "fts", while "*.*" gives none.
TEST(FileFilter, DescriptionAndCommaSeparatedPatternsBecomeQtForm) {
    struct Case {
        const char* filter;
        const char* qt;
        const char* defaultExtension;
        // Number of patterns parsed. Without a semicolon it is 0, although the Qt form then still
        // shows "(*)" so that the filter matches all files.
        int patterns;
    } cases[] = {
        {"FITS Image File;*.fts,*.fit", "FITS Image File (*.fts *.fit)", "fts", 2},
        {"TIFF File;*.tif", "TIFF File (*.tif)", "tif", 1},
        {"Starloom Workspace;*.starloom", "Starloom Workspace (*.starloom)", "starloom", 1},
        {"Anything;*.*", "Anything (*.*)", "", 1},
        {"No patterns", "No patterns (*)", "", 0},
    };
    for (const Case& c : cases) {
        SFileFilter parsed = ParseFileFilter(c.filter);
        EXPECT_EQ(parsed.patterns.GetSize(), c.patterns) << c.filter;
        // c_str() is needed because EXPECT_STREQ compares C strings by content; the case's filter
        // is printed on failure to tell which row broke.
        EXPECT_STREQ(ToQtFileFilter(parsed).c_str(), c.qt) << c.filter;
        EXPECT_STREQ(GetDefaultExtension(parsed).c_str(), c.defaultExtension) << c.filter;
    }
    SFileFilter fits = ParseFileFilter("FITS Image File;*.fts,*.fit");
    EXPECT_STREQ(fits.description.c_str(), "FITS Image File");
    EXPECT_STREQ(fits.patterns[0].c_str(), "*.fts");
    EXPECT_STREQ(fits.patterns[1].c_str(), "*.fit");
}

// Three answers serve three calls: a name without an extension gets ".tif", a name with ".tiff"
// keeps it although the filter lists just "*.tif", and a dot in a folder name does not count.
TEST(ChooseSaveFile, AddsTheFilterExtensionOnlyWhenTheNameHasNone) {
    EnsureApplication();
    CScriptedUserDialogs dialogs;
    dialogs.QueueFiles({"/data/night/m42"});
    dialogs.QueueFiles({"/data/night/m42.tiff"});
    dialogs.QueueFiles({"/data/night.v2/m42"});
    CString path;
    ASSERT_TRUE(ChooseSaveFile(nullptr, "TIFF File;*.tif", "/data", path));
    EXPECT_STREQ(path.c_str(), "/data/night/m42.tif");
    ASSERT_TRUE(ChooseSaveFile(nullptr, "TIFF File;*.tif", "/data", path));
    EXPECT_STREQ(path.c_str(), "/data/night/m42.tiff");
    ASSERT_TRUE(ChooseSaveFile(nullptr, "TIFF File;*.tif", "/data", path));
    EXPECT_STREQ(path.c_str(), "/data/night.v2/m42.tif") << "a dot in the folder is no extension";

    // The script keeps its records after the calls return. This is the last of three file
    // questions, all asked with the same filter and folder.
    const SRecordedQuestion* asked = dialogs.GetLastQuestion(questionFileChooser);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->file.mode, chooseSaveFile);
    EXPECT_STREQ(asked->file.defaultExtension.c_str(), "tif");
    EXPECT_STREQ(asked->file.qtFilter.c_str(), "TIFF File (*.tif)");
    EXPECT_STREQ(asked->file.initialFolder.c_str(), "/data");
}

// The default extension is taken from the first of the filters joined with '|', here "tif". A
// typed ".fits" is left alone even though it belongs to the second filter.
TEST(ChooseSaveFile, SeveralFiltersAreOfferedAndTheFirstGivesTheExtension) {
    EnsureApplication();
    CScriptedUserDialogs dialogs;
    dialogs.QueueFiles({"/data/m42"});
    dialogs.QueueFiles({"/data/m42.fits"});
    const CString filters("TIFF File;*.tif,*.tiff|FITS Image File;*.fits,*.fit|PNG Picture;*.png");
    CString path;
    ASSERT_TRUE(ChooseSaveFile(nullptr, filters, "/data", path));
    EXPECT_STREQ(path.c_str(), "/data/m42.tif");
    ASSERT_TRUE(ChooseSaveFile(nullptr, filters, "/data", path));
    EXPECT_STREQ(path.c_str(), "/data/m42.fits") << "the name's own extension chooses the format";
    const SRecordedQuestion* asked = dialogs.GetLastQuestion(questionFileChooser);
    ASSERT_NE(asked, nullptr);
    // Qt separates filters with ";;" and patterns with a space, where the program's own form uses
    // '|' and a comma.
    EXPECT_STREQ(asked->file.qtFilter.c_str(),
                 "TIFF File (*.tif *.tiff);;FITS Image File (*.fits *.fit);;PNG Picture (*.png)");
    EXPECT_STREQ(asked->file.defaultExtension.c_str(), "tif");
}

// The full paths are split into one folder and bare names. "b.fts" stays ahead of "A.fit", so the
// names must not be sorted on the way.
TEST(ChooseOpenFiles, SplitsFolderAndNamesInTheChoosersOrder) {
    EnsureApplication();
    CScriptedUserDialogs dialogs;
    dialogs.QueueFiles({"/frames/b.fts", "/frames/A.fit"});
    dialogs.QueueFiles({"/frames/only.fts"});
    CString folder;
    TArray<CString> names;
    ASSERT_TRUE(ChooseOpenFiles(nullptr, "FITS Image File;*.fts,*.fit", "", folder, names));
    EXPECT_STREQ(folder.c_str(), "/frames");
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_STREQ(names[0].c_str(), "b.fts");
    EXPECT_STREQ(names[1].c_str(), "A.fit");
    // The same array is passed again while it still holds two names; a size of 1 afterwards shows
    // that the call replaces the contents instead of appending.
    ASSERT_TRUE(ChooseOpenFiles(nullptr, "FITS Image File;*.fts,*.fit", "", folder, names));
    EXPECT_STREQ(folder.c_str(), "/frames");
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_STREQ(names[0].c_str(), "only.fts");
    const SRecordedQuestion* asked = dialogs.GetLastQuestion(questionFileChooser);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->file.mode, chooseOpenFiles);
    EXPECT_STREQ(asked->file.qtFilter.c_str(), "FITS Image File (*.fts *.fit)");
}

// Filters joined with '|' are offered one after the other; the first is the parsed one.
TEST(Choosers, SeveralFiltersAreOfferedInTheirOrder) {
    EnsureApplication();
    CScriptedUserDialogs dialogs;
    // The file matches the second filter, and in upper case, yet its name comes back exactly as
    // chosen.
    dialogs.QueueFiles({"/frames/IMG_0001.CR2"});
    CString folder;
    TArray<CString> names;
    ASSERT_TRUE(ChooseOpenFiles(nullptr, "FITS Image File;*.fts,*.fit|Camera raw files;*.cr2,*.nef", "", folder,
                                names));
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_STREQ(names[0].c_str(), "IMG_0001.CR2");
    const SRecordedQuestion* asked = dialogs.GetLastQuestion(questionFileChooser);
    ASSERT_NE(asked, nullptr);
    EXPECT_STREQ(asked->file.qtFilter.c_str(), "FITS Image File (*.fts *.fit);;Camera raw files (*.cr2 *.nef)");
    EXPECT_STREQ(asked->file.parsed.description.c_str(), "FITS Image File");
    EXPECT_EQ(asked->file.parsed.patterns.GetSize(), 2);
}

// Covers both ways to get no answer: a queued cancel for the first file and folder questions, and
// an empty queue for the two file questions after them.
TEST(Choosers, CancelReturnsFalseAndLeavesOutputsUnchanged) {
    EnsureApplication();
    CScriptedUserDialogs dialogs;
    dialogs.QueueFileCancel();
    dialogs.QueueFolderCancel();
    CString path = "unchanged", folder = "kept";
    TArray<CString> names;
    // The array starts with one entry, so a helper that cleared it before asking would be caught
    // by the size check below.
    names.Add("x");
    EXPECT_FALSE(ChooseOpenFile(nullptr, "Starloom Workspace;*.starloom", "", path));
    EXPECT_FALSE(ChooseFolder(nullptr, "Please locate: 'frames'", "/old", true, path));
    EXPECT_FALSE(
        ChooseOpenFiles(nullptr, "FITS Image File;*.fts,*.fit", "", folder, names)); // nothing queued
    EXPECT_FALSE(ChooseSaveFile(nullptr, "TIFF File;*.tif", "", path));
    EXPECT_STREQ(path.c_str(), "unchanged");
    EXPECT_STREQ(folder.c_str(), "kept");
    EXPECT_EQ(names.GetSize(), 1);
    const SRecordedQuestion* folderQuestion = dialogs.GetLastQuestion(questionFolderChooser);
    ASSERT_NE(folderQuestion, nullptr);
    EXPECT_STREQ(folderQuestion->text.c_str(), "Please locate: 'frames'");
    EXPECT_STREQ(folderQuestion->initialFolder.c_str(), "/old");
    // Open, open several and save count as file questions, which makes 3; the folder question is
    // recorded under its own kind.
    EXPECT_EQ(dialogs.CountQuestions(questionFileChooser), 3);
}

// With the queue empty, a yes/no box is answered No and an OK box OK, so a test that forgot to
// queue an answer does not agree to anything by accident.
TEST(ScriptedUserDialogs, MessageBoxesTakeQueuedAnswersThenTheCautiousOne) {
    EnsureApplication();
    CScriptedUserDialogs dialogs;
    dialogs.QueueMessageResult(resultYes);
    EXPECT_EQ(ShowMessageBox(nullptr, "Save?", "Starloom", messageYesNo | messageIconQuestion), resultYes);
    EXPECT_EQ(ShowMessageBox(nullptr, "Save?", "Starloom", messageYesNo), resultNo);
    EXPECT_EQ(ShowMessageBox(nullptr, "Failed", "Starloom", messageOk | messageIconError), resultOk);
    const SRecordedQuestion* last = dialogs.GetLastQuestion(questionMessageBox);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->text.c_str(), "Failed");
    // The flags hold the buttons and the icon together, so the mask is needed to compare the icon
    // alone.
    EXPECT_EQ(last->flags & messageIconMask, unsigned(messageIconError));
}

} // namespace
