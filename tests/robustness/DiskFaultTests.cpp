// Faults of the disk and the file system while the program works: a full disk or a read-only
// folder at save time, a cache folder that is deleted, missing or unwritable, and image files
// moved away between two runs.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/StarloomApp.h"
#include "fits/FITSImage.h"
#include "image/DisplayBitmap.h"
#include "tests/robustness/FaultInjection.h"
#include "tests/robustness/RobustnessSupport.h"
#include "tests/robustness/StarFrames.h"
#include "tests/robustness/WorkspaceFrames.h"

namespace {

// Frames and workspaces live in two separate folders, so a fault scope set on m_folder does not
// name the folder the frames are read from. Tests that need a file system of their own mount it on
// a directory inside m_folder.
class DiskFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRobustnessCore();
        WriteWorkspaceFrames(CString(m_frames.GetPath()));
    }

    // Frames with long file names, so that few of them make a workspace that takes several
    // writes of the file stream's buffer.
    void AddFrames(CWorkspaceDoc& doc, int count) {
        // The name has 204 characters, 200 plus the extension. The copy is made on the first call
        // and reused by later ones, because copy_file throws when the target exists.
        const std::string longName = m_frames.File(std::string(200, 'f') + ".fts");
        if (!std::filesystem::exists(longName)) std::filesystem::copy_file(m_frames.File("a.fts"), longName);
        // Even indices take the long name and odd ones c.fts. A call with 2 adds one of each, and
        // a call with 600 adds the long name 300 times, which is over 61,000 characters of file
        // names alone.
        for (int i = 0; i < count; ++i)
            doc.AddNode(nullptr, CreateImageNode(doc.TakeNextNodeId(),
                                                 CString(i % 2 ? m_frames.File("c.fts") : longName)));
    }

    // A failing save: code 5 naming the workspace, the previous file unchanged and still
    // opening, no temporary file left. Returns a description of what went wrong, "" when all held.
    std::string CheckFailedSave(CWorkspaceDoc& doc, const std::vector<uint8_t>& previous) {
        // The document must have been saved once with exactly two frames, and `previous` must hold
        // the bytes of that file. The document itself may have grown since; its unsaved frames are
        // what the failing save tries to write.
        const std::string path = doc.GetPath().Std();
        const std::string folder = GetFolderPart(doc.GetPath()).Std();
        // The listing is taken before the save, so a leftover is noticed whatever its name is.
        // Other files in the folder, such as the filler of the full-disk test, are in both
        // listings and do not disturb the comparison.
        const std::set<std::string> entries = FolderEntries(folder);
        try {
            doc.Save();
            return "the save succeeded";
        } catch (const CException& e) {
            if (e.GetCode() != errorSaveFile)
                return "code " + std::to_string(e.GetCode()) + ": " + MessageText(e);
            if (MessageText(e) != "Unable to save file: \"" + path + "\"") return "message " + MessageText(e);
        }
        if (ReadFileBytes(path) != previous) return "the previous workspace file changed";
        if (FolderEntries(folder) != entries) return "a file was left beside the workspace";
        // A second document reads the file back from disk. Its two frames show that the old state
        // is there, while `doc` still holds the larger list in memory.
        CWorkspaceDoc reopened;
        const std::string opened = OpenFailure(reopened, path);
        if (opened != "<opened>") return "the previous workspace does not open: " + opened;
        if (reopened.GetRoot().GetChildCount() != 2) return "the previous workspace lost its frames";
        return "";
    }

    static std::string MessageText(const CException& e) { return e.GetErrorMessage().Std(); }

    // Members are destroyed in reverse order, so the folders go first and m_reset last.
    CStoreReset m_reset;
    CMemoryFolder m_frames{"frames"};
    CMemoryFolder m_folder{"disk"};
};

// Runs `body` in a child process that has a mount namespace of its own in which `folder` is a
// tmpfs of `size` bytes. The child's answer is what `body` returns ("" for success); an empty
// optional means that this machine does not allow mounting.
std::optional<std::string> RunOnSmallTmpfs(const std::string& folder, size_t size,
                                           const std::function<std::string()>& body) {
    // The pipe is made before the fork so that both processes hold its ends. It carries the answer
    // as text, which an exit status of eight bits could not.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::string("no pipe");
    const pid_t child = fork();
    if (child < 0) return std::string("no fork");
    if (child == 0) {
        close(pipeFds[0]);
        const std::string options = "size=" + std::to_string(size);
        // The order matters. The child first gets its own mount table, then marks all mounts
        // private so that nothing it mounts spreads back to the parent, and then mounts the tmpfs.
        // If one step is refused, for example for lack of privileges, status 77 tells the parent
        // that mounting is not possible here.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            _exit(77);
        std::string answer;
        // An exception of the program becomes a readable answer. One of another type would end the
        // child by a signal, which the parent reports as such.
        try {
            answer = body();
        } catch (const CException& e) {
            answer = "exception: " + e.GetErrorMessage().Std();
        }
        // _exit leaves without running static destructors or exit handlers and without unwinding
        // the stack. The child holds a copy of the test fixture and of the test program's state,
        // and their clean-up belongs to the parent.
        if (!answer.empty() && write(pipeFds[1], answer.data(), answer.size()) < 0) _exit(2);
        _exit(answer.empty() ? 0 : 1);
    }
    // The parent has to give up its own write end. As long as one is open anywhere, read does not
    // report the end of the data and the loop below would wait forever.
    close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    ssize_t n;
    // The answer is read to its end before waitpid. With the order reversed, an answer larger than
    // the pipe's buffer would block the child in write while the parent waits for it to exit.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Status 77 is looked at before anything else, because a refused mount sends no text and would
    // otherwise look like the empty answer of a success.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    if (!WIFEXITED(status))
        return std::string("the child ended by signal ") + std::to_string(WTERMSIG(status));
    return answer;
}

} // namespace

// One document of 602 frames goes through four failing saves in turn, while the file on disk has
// to stay the one with two frames. Since each case must leave that file untouched, the next case
// can start from the same `previous` bytes.
TEST_F(DiskFaultTest, AFailedSaveReportsCode5AndKeepsThePreviousWorkspace) {
    const std::string path = m_folder.File("sky.starloom");
    CWorkspaceDoc doc;
    doc.New(CString(path));
    AddFrames(doc, 2);
    doc.Save();
    const std::vector<uint8_t> previous = ReadFileBytes(path);
    // Enough new frames for the file stream to write more than once; the writes and the sync of
    // one save are counted on a save whose file is then put back.
    AddFrames(doc, 600);
    int calls;
    {
        // The first failing call is set to 1 << 30, about a thousand million, which a save does
        // not come near, so this scope counts without failing anything. The count is read before
        // WriteFileBytes puts the two-frame file back, so the restoring writes are not part of it.
        CFaultScope counting(m_folder.GetPath(), 1 << 30);
        doc.Save();
        calls = CFaultScope::GetCalls();
        WriteFileBytes(path, previous);
    }
    // Three calls are the least that keeps the cases below distinct: a first write, a second write
    // and the sync. With two, the disk that fills up after the first write would hit the sync
    // instead.
    ASSERT_GE(calls, 3) << "writes and the sync of one save";

    struct SCase {
        const char* what;
        int first;
        bool every;
    };
    // `first` is the number of the call that fails, and `every` tells whether the later ones fail
    // too. If the counted save made 5 calls, the last case lets four writes through and fails the
    // fifth, the sync.
    const SCase cases[] = {
        {"a full disk from the first write", 1, true},
        {"a disk filling up after the first write", 2, true},
        {"only the first write failing", 1, false},
        {"a failing sync", calls, false},
    };
    for (const SCase& c : cases) {
        // The scope ends with each turn of the loop, so the next case starts without the fault of
        // the one before.
        CFaultScope fault(m_folder.GetPath(), c.first, c.every);
        EXPECT_EQ(CheckFailedSave(doc, previous), "") << c.what;
    }
    // With the fault gone the same workspace saves.
    EXPECT_NO_THROW(doc.Save());
    // The file now holds the 2 frames of the first save and the 600 added later, which shows that
    // the failed attempts did not harm the document in memory.
    CWorkspaceDoc reopened;
    OpenWorkspace(reopened, path);
    EXPECT_EQ(reopened.GetRoot().GetChildCount(), 602);
}

TEST_F(DiskFaultTest, AFullOrReadOnlyFileSystemFailsTheSaveAndKeepsThePreviousWorkspace) {
    // The mount point has to exist before the child mounts on it. The tmpfs is visible in the
    // child's namespace and vanishes with it, so the parent keeps an empty directory.
    const std::string mountPoint = m_folder.File("small");
    std::filesystem::create_directory(mountPoint);
    // This runs in the forked child, where a failed EXPECT would be recorded in the child's memory
    // and lost to the parent. Failures are therefore returned as text and compared once in the
    // parent.
    auto body = [&]() -> std::string {
        const std::string path = mountPoint + "/sky.starloom";
        CWorkspaceDoc doc;
        doc.New(CString(path));
        AddFrames(doc, 2);
        doc.Save();
        const std::vector<uint8_t> previous = ReadFileBytes(path);
        // The document now needs much more room than the saved file with two frames, so its save
        // cannot fit once the filler has taken the rest.
        AddFrames(doc, 600);

        // Fill the file system to the last byte.
        const std::string filler = mountPoint + "/filler";
        FILE* file = std::fopen(filler.c_str(), "wb");
        if (!file) return "no filler file";
        std::vector<char> block(4096, 'x');
        // A short count from fwrite means that the disk is full. The file system holds 64 KiB,
        // which is 16 blocks of 4096 bytes, so the loop ends quickly.
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
        }
        std::fclose(file);
        std::string failure = CheckFailedSave(doc, previous);
        if (!failure.empty()) return "full disk: " + failure;

        // With the filler gone there is room again, so the read-only mount is left as the reason
        // for the second failure. The filler was closed above, which matters because a file still
        // open for writing makes a read-only remount fail as busy.
        std::filesystem::remove(filler);
        if (mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("remount read-only: ") + std::strerror(errno);
        failure = CheckFailedSave(doc, previous);
        if (!failure.empty()) return "read-only file system: " + failure;
        return "";
    };
    // An empty optional skips the test, so a machine without the right to mount does not count as
    // a failure. An empty string is the success answer of the body.
    const std::optional<std::string> answer = RunOnSmallTmpfs(mountPoint, 64 * 1024, body);
    if (!answer) GTEST_SKIP() << "this machine does not allow mounting a small file system";
    EXPECT_EQ(*answer, "");
}

TEST_F(DiskFaultTest, ColourFramesWorkWhateverHappensToTheCacheFolder) {
    const std::string cache = m_folder.File("Starloom Cache");
    // A regular file is placed where a parent directory would be needed. No directory can be made
    // beneath it, even by a user to whom folder permissions do not apply.
    std::filesystem::create_directory(m_folder.File("blocked"));
    WriteFileBytes(m_folder.File("blocked/file"), {1});
    std::unique_ptr<IImageNode> node(CreateImageNode(2, CString(m_frames.File("c.fts"))));
    auto* frame = dynamic_cast<CFITSImage*>(node.get());
    ASSERT_TRUE(frame && frame->IsOneShotColor());

    // Freeing the store first means that the channel cannot simply come from memory, so each call
    // goes through the cache folder or the conversion. The pixels are copied before the plane is
    // handed back, and the copy can be compared after later calls have freed the store again.
    auto convert = [&](const std::string& what) {
        GetImageStore().FreeAll();
        CImagePlane16 plane;
        EXPECT_NO_THROW(node->GetChannelImage(1, plane)) << what;
        EXPECT_FALSE(plane.IsEmpty()) << what << ": the green channel is there";
        const std::vector<uint16_t> pixels(plane.pixels, plane.pixels + plane.GetPixelCount());
        node->ReleaseChannelImage(plane);
        // The channel's cache file is written behind the conversion; the checks look at the disk.
        GetImageStore().FlushCacheWrites();
        return pixels;
    };
    // The number at the end of the id is the channel index, the same 1 that `convert` asks for.
    const CString channelId = frame->GetColorBaseId() + "-1";

    GetImageStore().SetCacheFolder(CString(cache));
    // This first conversion is the reference: each later state of the cache folder has to give the
    // same pixels.
    const std::vector<uint16_t> green = convert("with a cache folder");
    const std::string cacheFile = GetImageStore().GetCacheFilePath(channelId).Std();
    EXPECT_TRUE(std::filesystem::exists(cacheFile)) << "the converted channel is cached";

    // Neither memory nor disk holds the channel now, so it has to be converted again from the
    // frame's own file.
    std::filesystem::remove_all(cache);
    EXPECT_EQ(convert("after the cache folder was deleted"), green);
    EXPECT_TRUE(std::filesystem::exists(cacheFile))
        << "the cache folder is made again and the channel cached";

    {
        CFaultScope fault(cache, 1, true);
        // The step before has written this file again. It is removed so that the conversion cannot
        // read it, and so that its absence afterwards shows that the write was refused.
        std::filesystem::remove(cacheFile);
        EXPECT_EQ(convert("with an unwritable cache folder"), green);
        EXPECT_FALSE(std::filesystem::exists(cacheFile));
    }

    GetImageStore().SetCacheFolder(CString(m_folder.File("blocked/file/Starloom Cache")));
    EXPECT_EQ(convert("with a cache folder that cannot be made"), green);
}

TEST_F(DiskFaultTest, FramesMovedAwayBetweenTwoRunsAreMissingUntilLocated) {
    const std::string night = m_folder.File("night1");
    std::filesystem::create_directory(night);
    for (const char* name : {"a.fts", "c.fts"})
        std::filesystem::copy_file(m_frames.File(name), night + "/" + name);
    const std::string path = m_folder.File("sky.starloom");
    {
        // The first run has a block of its own, so that its program object is destroyed before the
        // folder is renamed.
        CStarloomApp app(nullptr, 1);
        app.SetAutoStartEngine(false);
        app.NewWorkspace(CString(path));
        TArray<CString> paths;
        paths.Add(CString(night + "/a.fts"));
        paths.Add(CString(night + "/c.fts"));
        app.AddImages(nullptr, paths);
        app.Shutdown();
    }
    const std::string moved = m_folder.File("night1-moved");
    std::filesystem::rename(night, moved);

    std::vector<std::string> prompts;
    // Builds the callback that stands for the user. It notes each prompt and fills in the new
    // folder in both cases, so with the answer false the loader must ignore `located`. `answer`
    // and `moved` are captured by value because the callback outlives this call.
    auto locate = [&](bool answer) {
        return [&prompts, answer, moved](const CString& prompt, const CString&, CString& located) {
            prompts.push_back(prompt.Std());
            located = CString(moved);
            return answer;
        };
    };
    CStarloomApp app(nullptr, 1);
    app.SetAutoStartEngine(false);
    app.LoadWorkspace(CString(path), locate(false));
    // Both frames lie in the same folder, and one question has to cover them.
    ASSERT_EQ(prompts, std::vector<std::string>({"Please locate: '" + night + "/'"}));
    CImageFolder& root = app.GetDocument().GetRoot();
    ASSERT_EQ(root.GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
        // The frames stay in the tree under their old names and paths, each with its own message.
        // Drawing such a frame must not throw although it has no pixels.
        IImageNode* frame = root.GetChild(i);
        const std::string file = night + "/" + frame->GetName().Std();
        EXPECT_EQ(frame->GetMessageText(), CString("Unable to load " + file)) << "frame " << i;
        EXPECT_EQ(frame->GetChannelCount(), 0) << "a missing frame lends no channels";
        std::unique_ptr<CDisplayBitmap> bitmap;
        EXPECT_NO_THROW(frame->RenderView(1.0f, 1.0f, bitmap));
    }

    // The next run finds them through the relocation step.
    prompts.clear();
    app.LoadWorkspace(CString(path), locate(true));
    EXPECT_EQ(prompts.size(), 1u);
    // The root is fetched again after the load instead of reusing `root`, which was taken from the
    // workspace loaded before.
    CImageFolder& found = app.GetDocument().GetRoot();
    for (int i = 0; i < found.GetChildCount(); ++i) {
        IImageNode* frame = found.GetChild(i);
        EXPECT_TRUE(frame->GetMessageText().IsEmpty())
            << "frame " << i << ": " << frame->GetMessageText().Std();
        ASSERT_GT(frame->GetChannelCount(), 0) << "frame " << i;
        CImagePlane16 plane;
        frame->GetChannelImage(0, plane);
        EXPECT_FALSE(plane.IsEmpty()) << "frame " << i << " reads its pixels from the new folder";
        frame->ReleaseChannelImage(plane);
    }
    // Saved with the new paths, the workspace opens without a question.
    app.SaveIfOpen();
    // The list is emptied so that a prompt of the earlier load is not mistaken for a new one. The
    // callback would still answer, so it is the empty list that shows the new paths were saved.
    prompts.clear();
    app.LoadWorkspace(CString(path), locate(true));
    EXPECT_TRUE(prompts.empty());
    app.CloseWorkspace();
}

namespace {

// The final images of every channel of a node.
std::vector<std::vector<uint16_t>> FinalImages(IImageNode* node) {
    // The position in the result is the channel index. Pixels are copied while the plane is held,
    // and each plane is released before the next is fetched, so the images outlive the workspace
    // they came from.
    std::vector<std::vector<uint16_t>> images;
    for (int i = 0; i < node->GetChannelCount(); ++i) {
        CImagePlane16 plane;
        node->GetChannelImage(i, plane);
        images.emplace_back(plane.pixels, plane.pixels + plane.GetPixelCount());
        node->ReleaseChannelImage(plane);
    }
    return images;
}

size_t CountFiles(const std::string& folder) {
    // A missing folder, or a regular file in its place, counts as 0; the iterator would throw on
    // either.
    if (!std::filesystem::is_directory(folder)) return 0;
    return size_t(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// A workspace with one luminance stack of four star frames, computed by the engine.
class CStackWorkspace {
public:
    // `folder` must end with a separator because the names are appended directly. The engine is
    // stopped right after the workspace is made, so the stack receives its four frames without
    // being computed until Settle starts the engine.
    CStackWorkspace(const std::string& folder, const std::string& frames) : m_app(nullptr, 2) {
        m_path = folder + "stack.starloom";
        m_cache = folder + "Starloom Cache";
        m_app.NewWorkspace(CString(m_path));
        m_app.StopEngine();
        m_stack = m_app.NewLuminanceStack(nullptr);
        TArray<CString> paths;
        for (int i = 0; i < 4; ++i)
            paths.Add(CString(StarFramePath(frames, i)));
        m_app.AddImages(m_stack, paths);
    }
    ~CStackWorkspace() { m_app.CloseWorkspace(); }

    // Runs the engine until everything is computed.
    bool Settle() {
        // The result is false when the engine is still busy at the time limit, so callers assert
        // on it before they read images.
        m_app.StartEngine();
        return m_app.GetEngine().WaitForIdle(60000);
    }
    // Closes the workspace and opens it again.
    void Reopen() {
        // Closing ends the life of the old nodes. The stack is therefore looked up again as the
        // first child of the root, and a pointer obtained from Stack() before this call must not
        // be used after it.
        m_app.CloseWorkspace();
        m_app.LoadWorkspace(CString(m_path));
        m_stack = m_app.GetDocument().GetRoot().GetChild(0);
    }

    CStarloomApp& App() { return m_app; }
    IImageNode* Stack() { return m_stack; }
    const std::string& CacheFolder() const { return m_cache; }

private:
    CStarloomApp m_app;
    std::string m_path;
    std::string m_cache;
    // Points into the document held by m_app and is not owned here.
    IImageNode* m_stack = nullptr;
};

} // namespace

TEST_F(DiskFaultTest, StacksComputeAgainWhenTheCacheFolderIsDeleted) {
    WriteStarFrames(m_frames.GetPath());
    CStackWorkspace workspace(m_folder.GetPath(), m_frames.GetPath());
    ASSERT_TRUE(workspace.Settle());
    // These images are the reference for both recoveries below. The checks that they are not empty
    // matter, since two empty results would also compare equal.
    const auto images = FinalImages(workspace.Stack());
    ASSERT_FALSE(images.empty());
    ASSERT_FALSE(images[0].empty()) << "the stack has its final image";
    ASSERT_GT(CountFiles(workspace.CacheFolder()), 0u);

    // Deleted while the program runs, with the buffers gone from memory too: a change makes the
    // stack compute again, and its results are cached again.
    std::filesystem::remove_all(workspace.CacheFolder());
    // The engine is stopped before the buffers are freed. No worker can then be using them, and
    // NeedsUpdate is asked before a new computation could change the answer.
    workspace.App().StopEngine();
    GetImageStore().FreeAll();
    EXPECT_TRUE(workspace.Stack()->NeedsUpdate()) << "the stacked planes are gone";
    workspace.App().Refresh(workspace.Stack());
    ASSERT_TRUE(workspace.Settle());
    EXPECT_EQ(FinalImages(workspace.Stack()), images);
    EXPECT_TRUE(workspace.Stack()->GetMessageText().IsEmpty()) << workspace.Stack()->GetMessageText().Std();
    EXPECT_GT(CountFiles(workspace.CacheFolder()), 0u) << "the cache folder is made again";

    // Deleted between two runs of the program.
    workspace.App().StopEngine();
    // The stack is opened from disk and the engine stopped, then cache folder and memory are
    // emptied while no worker can write results back. The second Reopen therefore finds the
    // workspace file and the frames but no earlier results.
    workspace.Reopen();
    workspace.App().StopEngine();
    std::filesystem::remove_all(workspace.CacheFolder());
    GetImageStore().FreeAll();
    workspace.Reopen();
    ASSERT_TRUE(workspace.Settle());
    EXPECT_EQ(FinalImages(workspace.Stack()), images);
    EXPECT_TRUE(workspace.Stack()->GetMessageText().IsEmpty()) << workspace.Stack()->GetMessageText().Std();
}

TEST_F(DiskFaultTest, AStackWorksWithoutAWritableCacheFolder) {
    WriteStarFrames(m_frames.GetPath());
    std::vector<std::vector<uint16_t>> expected;
    {
        // The expected images come from a workspace with a working cache in its own folder, which
        // is closed before the faults begin.
        CMemoryFolder clean("clean");
        CStackWorkspace workspace(clean.GetPath(), m_frames.GetPath());
        ASSERT_TRUE(workspace.Settle());
        expected = FinalImages(workspace.Stack());
    }
    for (bool folderIsAFile : {false, true}) {
        const std::string what =
            folderIsAFile ? "a cache folder that cannot be made" : "a cache folder refusing writes";
        CMemoryFolder place("nocache");
        CStackWorkspace workspace(place.GetPath(), m_frames.GetPath());
        // Declared after the workspace, the fault scope is destroyed before it, so closing the
        // workspace runs without the fault. The pointer lets the scope live past the branch that
        // creates it.
        std::unique_ptr<CFaultScope> fault;
        if (folderIsAFile) {
            // Whatever stands at the cache path is replaced by a regular file of the same name, so
            // a directory cannot be made there.
            std::filesystem::remove_all(workspace.CacheFolder());
            WriteFileBytes(workspace.CacheFolder(), {1});
        } else {
            fault = std::make_unique<CFaultScope>(workspace.CacheFolder(), 1, true);
        }
        ASSERT_TRUE(workspace.Settle()) << what;
        // A result that could not be cached still counts as computed; the stack must not stay
        // marked as out of date.
        EXPECT_FALSE(workspace.Stack()->NeedsUpdate()) << what;
        EXPECT_EQ(FinalImages(workspace.Stack()), expected)
            << what << ": the stack computes its images anyway";
        const std::string message = workspace.Stack()->GetMessageText().Std();
        // The slash after the folder's name means that the message must name a file inside the
        // cache folder, not the folder alone.
        EXPECT_NE(message.find("Unable to save file: \"" + workspace.CacheFolder() + "/"), std::string::npos)
            << what << ": the stack's message tells that its results are not cached; it is \"" << message
            << "\"";
        // The count says nothing in the other case, because CountFiles returns 0 for a regular
        // file anyway.
        if (!folderIsAFile) {
            EXPECT_EQ(CountFiles(workspace.CacheFolder()), 0u) << what << ": nothing is cached";
        }
        // The workers are stopped before the end of the turn lifts the fault and removes the
        // folder.
        workspace.App().StopEngine();
    }
}

TEST_F(DiskFaultTest, AStackOfFramesMovedAwayComesBackThroughRelocation) {
    // The name ends with a slash because StarFramePath is given folders in that form, as with
    // m_frames.GetPath().
    const std::string night = m_folder.File("night1/");
    std::filesystem::create_directory(night);
    WriteStarFrames(night);
    const std::string path = m_folder.File("sky.starloom");
    std::vector<std::vector<uint16_t>> images;
    {
        // Automatic engine start is left on here, so the stack is computed without a call of
        // StartEngine.
        CStarloomApp app(nullptr, 2);
        app.NewWorkspace(CString(path));
        IImageNode* stack = app.NewLuminanceStack(nullptr);
        TArray<CString> paths;
        for (int i = 0; i < 4; ++i)
            paths.Add(CString(StarFramePath(night, i)));
        app.AddImages(stack, paths);
        ASSERT_TRUE(app.GetEngine().WaitForIdle(60000));
        images = FinalImages(stack);
        ASSERT_FALSE(images.empty());
        ASSERT_FALSE(images[0].empty()) << "the stack has its final image";
        app.Shutdown();
    }
    const std::string moved = m_folder.File("elsewhere/");
    std::filesystem::rename(night, moved);

    CStarloomApp app(nullptr, 2);
    // The user does not locate the folder: the frames are missing and the stack stays usable.
    app.LoadWorkspace(CString(path), [](const CString&, const CString&, CString&) { return false; });
    // The stack keeps its four children although their files are gone, and the messages name the
    // old paths.
    IImageNode* stack = app.GetDocument().GetRoot().GetChild(0);
    ASSERT_EQ(stack->GetChildCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stack->GetChild(i)->GetMessageText(), CString("Unable to load " + StarFramePath(night, i)));
    EXPECT_TRUE(app.GetEngine().WaitForIdle(60000)) << "the engine settles with the frames missing";
    std::unique_ptr<CDisplayBitmap> bitmap;
    EXPECT_NO_THROW(stack->RenderView(1.0f, 1.0f, bitmap));

    // Located: the frames are found and the stack has its images again.
    app.LoadWorkspace(CString(path), [&](const CString&, const CString&, CString& located) {
        located = CString(moved);
        return true;
    });
    // The load has replaced the document, so the stack from before is looked up again.
    stack = app.GetDocument().GetRoot().GetChild(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(stack->GetChild(i)->GetMessageText().IsEmpty()) << "frame " << i;
    ASSERT_TRUE(app.GetEngine().WaitForIdle(60000));
    EXPECT_TRUE(stack->GetMessageText().IsEmpty()) << stack->GetMessageText().Std();
    // The relocated frames have the same content, so the images must equal those of the first run
    // bit for bit.
    EXPECT_EQ(FinalImages(stack), images);
    app.CloseWorkspace();
}
