// Saving under faults: a save killed at any moment leaves the old or the new workspace, never
// neither; what the program saves it reads back and saves to the same bytes; a TIFF export that
// fails part-way leaves no file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/WorkspaceBytes.h"
#include "tests/robustness/FaultInjection.h"
#include "tests/robustness/RichWorkspace.h"
#include "tests/robustness/RobustnessSupport.h"
#include "tests/robustness/WorkspaceFrames.h"

namespace {

// Puts workspace saves and TIFF exports through kills, failing writes and repeated round trips in
// a throwaway folder, then compares the bytes left on disk. The kill test forks children that save
// their own copy of the parent's document, so a killed child can affect the files but not the
// parent's memory. The kill and export tests first run once under a CFaultScope with an
// unreachable limit to count writes and syncs, then aim faults at call 1 up to that count.
// Workspace comparisons go through WithoutStampCounter, because saving alone already changes those
// four bytes.
class SaveUnderFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRobustnessCore();
        // AddFrames names a.fts and c.fts in this folder, so both must exist before a test body
        // runs.
        WriteWorkspaceFrames(CString(m_folder.GetPath()));
    }

    // Adds `count` frames (alternately monochrome and colour) under the root.
    void AddFrames(CWorkspaceDoc& doc, int count) {
        for (int i = 0; i < count; ++i)
            doc.AddNode(nullptr, CreateImageNode(doc.TakeNextNodeId(),
                                                 CString(m_folder.File(i % 2 ? "c.fts" : "a.fts"))));
    }

    // Members are destroyed in reverse order: the folder goes first, then the store drops its
    // buffers and its cache folder setting.
    CStoreReset m_reset;
    CMemoryFolder m_folder{"faults"};
};

// The values double as indices into the outcomes array of the kill test, so they must stay 0 to 2.
enum EOutcome { outcomeOld, outcomeNew, outcomeNeither };

} // namespace

// Both reference images are taken before the loop. From then on the parent's document holds the
// new workspace, so a child that completes its save writes newBytes apart from the stamp counter.
TEST_F(SaveUnderFaultsTest, AKilledSaveLeavesTheOldOrTheNewWorkspace) {
    const std::string path = m_folder.File("sky.starloom");
    CWorkspaceDoc doc;
    doc.New(CString(path));
    AddFrames(doc, 3);
    doc.Save();
    const std::vector<uint8_t> oldBytes = WithoutStampCounter(ReadFileBytes(path));

    // The new workspace is large enough to take several writes of the file stream's buffer;
    // long file names keep the frames few, so that each reopening is quick.
    const std::string longName = m_folder.File(std::string(200, 'f') + ".fts");
    // The name is 204 characters long, below the usual 255-byte limit of a file name. The size
    // assertion below asks for more than 196,608 bytes from 503 frames, about 391 bytes a frame.
    std::filesystem::copy_file(m_folder.File("a.fts"), longName);
    for (int i = 0; i < 500; ++i)
        doc.AddNode(nullptr, CreateImageNode(doc.TakeNextNodeId(), CString(longName)));
    doc.Save();
    const std::vector<uint8_t> newBytes = WithoutStampCounter(ReadFileBytes(path));
    ASSERT_GT(newBytes.size(), 3u * 65536u);
    int fileCalls;
    {
        // The limit of 1 << 30 calls is never reached, so this scope only counts. The count has to
        // be read before the scope ends.
        CFaultScope counting(m_folder.GetPath(), 1 << 30);
        doc.Save();
        fileCalls = CFaultScope::GetCalls();
    }
    ASSERT_GE(fileCalls, 3) << "writes and syncs of one save";

    // Random kills are spread over the time a child takes to save and end.
    const auto started = std::chrono::steady_clock::now();
    const pid_t timed = fork();
    ASSERT_GE(timed, 0);
    // The child leaves through _exit, which skips destructors. A normal return would run the
    // fixture's clean-up in the child and remove the folder the parent still uses.
    if (timed == 0) {
        doc.Save();
        _exit(0);
    }
    ASSERT_EQ(waitpid(timed, nullptr, 0), timed);
    const long childTime =
        long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                 .count());
    // A child time of 1000 µs gives 1501, so delays run from 0 to 1500 µs and about a third fall
    // after the usual end of a save. The final 1 keeps the modulo below from dividing by zero.
    const long maxDelay = childTime + childTime / 2 + 1;
    std::mt19937 random(14);
    int outcomes[3] = {0, 0, 0};
    // The time limit only guards against a hang: a loaded machine takes longer per run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int runs = 0;
    for (; runs < 120 && std::chrono::steady_clock::now() < deadline; ++runs) {
        // A killed save may leave its temporary file; it is never taken for the workspace.
        for (const std::string& name : FolderEntries(m_folder.GetPath()))
            if (name.rfind(".sky.starloom.tmp", 0) == 0) std::filesystem::remove(m_folder.File(name));
        WriteFileBytes(path, oldBytes);
        // Half the runs die at an exact write or sync of the save, the others at a random time.
        const bool atWrite = runs % 2 == 0;
        // With five calls, runs 0, 2, 4, 6 and 8 kill at calls 1 to 5, and run 10 starts again at
        // 1.
        const int killAt = 1 + runs / 2 % fileCalls;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (atWrite) {
                // The scope is set up in the child, so the kill hits the child's save and the
                // parent's own file access stays undisturbed.
                CFaultScope kill(m_folder.GetPath(), killAt, false, CFaultScope::actionKill);
                doc.Save();
            } else {
                SetFileFaultHook(nullptr);
                doc.Save();
            }
            _exit(0);
        }
        if (!atWrite) {
            // A child that has already ended stays a zombie until waitpid, so its process id
            // cannot be reused and the late signal has no effect.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % maxDelay));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (atWrite) {
            // A child that got through its save would reach _exit and not count as signalled,
            // which would mean that killAt was never hit.
            ASSERT_TRUE(WIFSIGNALED(status)) << "the save was killed at its call " << killAt;
        }

        CWorkspaceDoc reopened;
        const std::string opened = OpenFailure(reopened, path);
        const std::vector<uint8_t> bytes = WithoutStampCounter(ReadFileBytes(path));
        // A partly written file matches neither reference and lands in outcomeNeither, even if it
        // happens to open.
        const EOutcome outcome = bytes == oldBytes   ? outcomeOld
                                 : bytes == newBytes ? outcomeNew
                                                     : outcomeNeither;
        ++outcomes[outcome];
        EXPECT_EQ(opened, "<opened>")
            << "run " << runs << (atWrite ? ": killed at call " : ": killed after a delay")
            << (atWrite ? killAt : 0);
        EXPECT_NE(outcome, outcomeNeither)
            << "run " << runs << ": the file is neither the old nor the new workspace (" << bytes.size()
            << " bytes)";
        reopened.Reset();
    }
    EXPECT_GE(runs, 100) << "killed saves in the time allowed";
    EXPECT_GT(outcomes[outcomeOld], 0) << "some saves were killed before the new file replaced the old";
    EXPECT_GT(outcomes[outcomeNew], 0) << "some saves completed before they were killed";
}

// Each case goes through open and save twice, and the two saved files are compared with each
// other, not with the input. The first save may rewrite an older version in the current format;
// the second must then change nothing.
TEST_F(SaveUnderFaultsTest, SaveOpenSaveGivesTheSameBytes) {
    struct SCase {
        std::string what;
        std::vector<uint8_t> file;
    };
    std::vector<SCase> cases;
    {
        const std::string path = m_folder.File("made.starloom");
        CWorkspaceDoc doc;
        doc.New(CString(path));
        AddFrames(doc, 4);
        doc.SetSelection(doc.GetRoot().GetChild(2));
        doc.SetZoom(25);
        doc.SetTemperatureUnit(unitFahrenheit);
        doc.Save();
        cases.push_back({"a workspace of frames", ReadFileBytes(path)});
    }
    {
        WriteStarFrames(m_folder.GetPath());
        const std::string path = m_folder.File("rich.starloom");
        CStarloomApp app(nullptr, 1);
        app.SetAutoStartEngine(false);
        app.NewWorkspace(CString(path));
        BuildRichWorkspace(app, m_folder.GetPath());
        app.CloseWorkspace();
        cases.push_back({"a computed workspace of every node kind", ReadFileBytes(path)});
    }
    // Built by hand, because saving writes the current version. Its one frame names a.fts relative
    // to the workspace, hence the 6 by 4 size and the shared folder.
    CWorkspaceBytes v38;
    v38.Header({.version = 38, .nextNodeId = 3}, "old").Folder(1, 1).Envelope(typeFITSImage, 2);
    v38.String("a.fts").String("a.fts").Int32(0).Int32(6).Int32(4).Int32(1).Int32(30).String("");
    v38.Float(1.0f).Float(1.0f);
    cases.push_back({"a version 38 workspace", v38.Bytes()});

    const std::string path = m_folder.File("again.starloom");
    for (const SCase& c : cases) {
        WriteFileBytes(path, c.file);
        CWorkspaceDoc doc;
        OpenWorkspace(doc, path);
        doc.Save();
        const std::vector<uint8_t> first = ReadFileBytes(path);
        OpenWorkspace(doc, path);
        doc.Save();
        const std::vector<uint8_t> second = ReadFileBytes(path);
        // The header's stamp counter is the stamp taken while saving: one more at each save.
        EXPECT_EQ(WithoutStampCounter(second), WithoutStampCounter(first)) << c.what;
        ASSERT_GE(first.size(), 20u);
        // Only the lowest byte of the counter is compared, and the cast lets 255 be followed by 0.
        EXPECT_EQ(second[16], uint8_t(first[16] + 1)) << c.what << ": the stamp counter moves on by one";
    }
}

// A first export without faults gives the number of calls; the export is then repeated with each
// call failing in turn, once into an empty folder and once over an existing file.
TEST_F(SaveUnderFaultsTest, AFailedTiffExportLeavesNoPartialFile) {
    // A frame big enough for its TIFF file to take several writes.
    const int width = 160, height = 120;
    std::vector<uint16_t> words(size_t(width * height));
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(i * 37);
    CFitsWriter(16, width, height)
        .SetWordSamples(words.data(), int64_t(words.size()))
        .WriteFile(CString(m_folder.File("big.fts")));
    GetImageStore().SetCacheFolder(CString(m_folder.File("Starloom Cache")));
    std::unique_ptr<IImageNode> node(CreateImageNode(2, CString(m_folder.File("big.fts"))));

    // The exports get a folder of their own, so files written to the cache folder are neither
    // counted nor failed.
    CMemoryFolder exports("export");
    const std::string target = exports.File("out.tif");
    int calls;
    {
        CFaultScope counting(exports.GetPath(), 1 << 30);
        node->SaveImageAs(CString(target));
        calls = CFaultScope::GetCalls();
    }
    const std::vector<uint8_t> good = ReadFileBytes(target);
    // 204 bytes plus six for each of the 19,200 pixels make 115,404.
    ASSERT_EQ(good.size(), size_t(204 + width * height * 6));
    ASSERT_GE(calls, 3) << "writes and syncs of one export";

    for (bool earlierFile : {false, true}) {
        for (int failAt = 1; failAt <= calls; ++failAt) {
            std::filesystem::remove(target);
            if (earlierFile) WriteFileBytes(target, {1, 2, 3});
            // Taken after the earlier file is in place, so the same comparison serves both rounds:
            // no names before, or just out.tif.
            const std::set<std::string> before = FolderEntries(exports.GetPath());
            CFaultScope fault(exports.GetPath(), failAt);
            const std::string what = std::string(earlierFile ? "over an earlier file" : "new file") +
                                     ", failing write or sync " + std::to_string(failAt) + " of " +
                                     std::to_string(calls);
            try {
                node->SaveImageAs(CString(target));
                ADD_FAILURE() << what << ": the export succeeded";
            } catch (const CException& e) {
                EXPECT_EQ(e.GetCode(), errorSaveFile) << what;
                EXPECT_EQ(e.GetErrorMessage(), CString("Unable to save file: \"" + target + "\"")) << what;
            }
            EXPECT_EQ(FolderEntries(exports.GetPath()), before)
                << what << ": no partial or temporary file is left";
            if (earlierFile) {
                // The listing shows only that a file of that name exists; the content shows that
                // the failed export did not overwrite it.
                EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({1, 2, 3})) << what;
            }
        }
    }
}
