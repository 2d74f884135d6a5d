/*
 * Checks that saving through a replacement stream is all or nothing. Data goes to a temporary file
 * beside the target, Commit puts it in the target's place, and destruction without Commit leaves
 * the old file as it was. Further tests cover the error raised for targets that cannot be saved
 * and the removal of temporary files whose process has ended. The inner scopes matter: the folder
 * is inspected after the stream's destructor has run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Path.h"
#include "base/ReplaceFile.h"
#include "tests/fixtures/ChildProcess.h"

namespace {

TEST(ReplaceFile, CommitReplacesTheTarget) {
    CTempFolder temp;
    std::string target = temp.File("work.starloom");
    CTempFolder::WriteBytes(target, "old contents");
    // An unusual mode is set so that the check at the end can tell kept permissions from default
    // ones.
    chmod(target.c_str(), 0640);
    std::string big(100000, 'n');
    {
        CReplaceFileStream stream(target.c_str());
        EXPECT_EQ(GetFolderPart(stream.GetTempPath()), CString(temp.Path().c_str()))
            << "temporary file elsewhere";
        stream.Write("new ", 4);
        stream.Write(big.data(), int64_t(big.size()));
        EXPECT_EQ(stream.GetPos(), int64_t(big.size()) + 4);
        EXPECT_EQ(CTempFolder::ReadBytes(target), "old contents") << "target changed before Commit";
        stream.Commit();
        EXPECT_TRUE(stream.IsCommitted());
        // A second Commit must do no harm: the contents and the folder's entries are checked after
        // it.
        stream.Commit();
    }
    EXPECT_EQ(CTempFolder::ReadBytes(target), "new " + big);
    EXPECT_EQ(temp.Entries(), std::vector<std::string>{"work.starloom"}) << "temporary file left behind";
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "permissions of the replaced file";
}

TEST(ReplaceFile, CreatesANewTarget) {
    CTempFolder temp;
    std::string target = temp.File("fresh.tif");
    {
        CReplaceFileStream stream(target.c_str());
        // The length is passed explicitly because the fourth byte is a zero, which would end a C
        // string; the comparison below builds its string the same way.
        stream.Write("II*\0", 4);
        stream.Commit();
    }
    EXPECT_EQ(CTempFolder::ReadBytes(target), std::string("II*\0", 4));
}

TEST(ReplaceFile, WithoutCommitTheOldFileStaysByteIdentical) {
    CTempFolder temp;
    std::string target = temp.File("work.starloom");
    std::string old(70000, 'o');
    CTempFolder::WriteBytes(target, old);
    {
        CReplaceFileStream stream(target.c_str());
        std::string partial(150000, 'p');
        stream.Write(partial.data(), int64_t(partial.size()));
        // Two entries are the old target and the temporary file, seen while the stream is still
        // open.
        EXPECT_EQ(temp.Entries().size(), 2u) << "the temporary file sits beside the target";
        // A save that fails midway ends here, by an exception, without Commit.
    }
    EXPECT_TRUE(CTempFolder::ReadBytes(target) == old) << "previous file damaged by an uncommitted save";
    EXPECT_EQ(temp.Entries(), std::vector<std::string>{"work.starloom"}) << "temporary file left behind";
}

TEST(ReplaceFile, FailuresReportTheTargetPath) {
    CTempFolder temp;
    CTempFolder::WriteBytes(temp.File("plain"), "x");
    CreateFolderTree(temp.File("folder").c_str());
    // The four targets fail for different reasons: the parent folder is missing, the parent is a
    // regular file, the target is itself a folder, and the path ends in '/' with no file name.
    std::string cases[] = {temp.File("missing/a.starloom"), temp.File("plain/a.starloom"),
                           temp.File("folder"), temp.Path()};
    for (const std::string& target : cases) {
        // Construction, writing and Commit share one try block, so the test accepts the failure at
        // whichever step it shows, as long as code and message are the same.
        try {
            CReplaceFileStream stream(target.c_str());
            stream.Write("x", 1);
            stream.Commit();
            ADD_FAILURE() << "saved " << target;
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), errorSaveFile) << target;
            EXPECT_EQ(e.GetErrorMessage(), CString("Unable to save file: \"" + target + "\""));
        }
    }
    // The two entries are "plain" and "folder", made above.
    EXPECT_EQ(temp.Entries().size(), 2u) << "something was created while failing";
}

TEST(ReplaceFile, LeftoversOfEndedProcessesAreRemovedAndNothingElse) {
    CTempFolder temp;
    // Temporary names carry the id of the process that wrote them. One id belongs to a process
    // that has ended, the other to this running test, so the two kinds of leftover can be told
    // apart.
    const std::string dead = std::to_string(EndedProcessId());
    const std::string alive = std::to_string(getpid());
    const std::vector<std::string> names = {
        ".work.starloom.tmp-" + dead + "-0",  // a killed save: removed
        ".a-1.pbuffer.tmp-" + dead + "-17",   // a killed cache write: removed
        ".work.starloom.tmp-" + alive + "-1", // a save in progress: stays
        "work.starloom.tmp-" + dead + "-0",   // not a temporary name: stays
        ".work.starloom.tmp-" + dead + "-x",  // not a temporary name: stays
        "work.starloom",
    };
    for (const std::string& name : names)
        CTempFolder::WriteBytes(temp.File(name), "x");
    // The process id is read back out of the name; a name without the leading dot yields 0,
    // meaning it is not a temporary file.
    EXPECT_EQ(TempFileProcess(CString(names[0].c_str())), std::stoi(dead));
    EXPECT_EQ(TempFileProcess(CString(names[3].c_str())), 0);

    // Only one target's leftovers, as a save of that target removes them.
    EXPECT_EQ(RemoveLeftoverTempFiles(CString(temp.Path().c_str()), "a-1.pbuffer"), 1);
    // The count is 1 because the call before has already removed the a-1.pbuffer leftover, leaving
    // one file of the ended process.
    EXPECT_EQ(RemoveLeftoverTempFiles(CString(temp.Path().c_str())), 1);
    // The first two names are the ones removed, so the order of the list above matters here.
    std::vector<std::string> expected(names.begin() + 2, names.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> entries = temp.Entries();
    // A directory listing comes in no particular order, so both lists are sorted before they are
    // compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected) << "what stays after the leftovers of the ended process went";

    // A save of a target removes what a killed save of it left.
    CTempFolder::WriteBytes(temp.File(".out.tif.tmp-" + dead + "-3"), "partial");
    {
        CReplaceFileStream stream(temp.File("out.tif").c_str());
        stream.Write("tiff", 4);
        stream.Commit();
    }
    EXPECT_FALSE(PathExists(CString(temp.File(".out.tif.tmp-" + dead + "-3").c_str())));
}

} // namespace
