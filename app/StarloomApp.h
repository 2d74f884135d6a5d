#pragma once
// CStarloomApp: the application logic of the controller without any window. It owns the open
// workspace (CWorkspaceDoc) and the update engine, replaces the workspace with the engine
// stopped (new, open, close) and saves the workspace whenever it is left, and turns the node
// commands (new stacks, flat frames, adding images, deleting, refreshing, saving pictures) into
// changes of the tree. The desktop program and the command line both drive it; the desktop
// program learns through IAppViews what its panes must show.
//
// Commands act on a target node: the selection, or null for the root. Creating commands take the
// document's next node id for every node they create, in creation order, and do nothing while no
// workspace is open. A CException thrown by a command ends it; what it did before stays done.
//
// Threading: the user-interface thread (one controlling thread). The engine's workers run
// concurrently with the node commands, which only attach and detach nodes (removed nodes are
// deleted by the engine's next rebuild); every command that saves, resets, creates or loads the
// document runs with the engine stopped.
#include <functional>
#include <memory>
#include <vector>

#include "app/ImageExport.h"
#include "app/WorkspaceLock.h"
#include "base/Array.h"
#include "base/CString.h"
#include "workspace/UpdateEngine.h"
#include "workspace/WorkspaceDoc.h"

// What the views of the program do when the application changes the workspace. Every default
// does nothing, which is what the command line needs.
// A file Add Images did not add, with the reason (the message of its refusal).
struct SRefusedFile {
    CString path;
    CString reason;
};
// The refusals as one message: "<file name>: <reason>" for each, one a line.
CString DescribeRefusedFiles(const TArray<SRefusedFile>& refused);

class IAppViews {
public:
    virtual ~IAppViews() = default;
    // The selection became `node` (the document holds it already): the panes show it.
    virtual void OnSelectionChanged(IImageNode* /*node*/) {}
    // The rows of the tree changed: the workspace pane rebuilds its view.
    virtual void OnRowsChanged() {}
    // The workspace is about to be saved and left: the panes let go of every node.
    virtual void OnWorkspaceLeaving() {}
    // A workspace was created, opened or closed: the panes show the document's selection at the
    // document's zoom (nothing when there is no selection), and everything repaints.
    virtual void OnWorkspaceReplaced() {}
    // The workspace pane repaints; the other panes show their node again.
    virtual void OnRefreshViews() {}
    // The image pane's zoom in percent, stored in the workspace when it is saved; -1 keeps the
    // document's zoom.
    virtual int GetZoomPercent() { return -1; }
};

// Asks the user for the new folder of a missing image folder: `prompt` is "Please locate: '%s'"
// with the folder. True with the chosen folder; false when the user chose none.
using FLocateFolder =
    std::function<bool(const CString& prompt, const CString& missingFolder, CString& located)>;

class CStarloomApp {
public:
    // Views may be null. workerCount 0 starts one engine worker per processor.
    explicit CStarloomApp(IAppViews* views = nullptr, int workerCount = 0);
    // Stops the engine; the caller saves first (Shutdown) when the workspace must be kept.
    ~CStarloomApp();
    CStarloomApp(const CStarloomApp&) = delete;
    CStarloomApp& operator=(const CStarloomApp&) = delete;

    CWorkspaceDoc& GetDocument() { return m_doc; }
    CUpdateEngine& GetEngine() { return m_engine; }
    bool IsOpen() const { return m_doc.IsOpen(); }

    // Whether the workspace commands start the engine once the new workspace is in place (true
    // at first). The command line turns it off and runs the engine only when it asks for results.
    void SetAutoStartEngine(bool autoStart) { m_autoStart = autoStart; }
    // Starts the engine on the document's root (stopping it first when it runs).
    void StartEngine();
    void StopEngine();

    // Whether opening or creating a workspace takes its lock (true at first; a command that
    // only reads turns it off), and how long it waits for another holder to let go. The lock
    // is held until the workspace is closed, replaced or the application ends.
    void SetWorkspaceLocking(bool lock, int waitMs);

    // Workspace commands. Each stops the engine, saves the open workspace, changes the document
    // and starts the engine again.
    // Creates and saves a new workspace at `path`. When it cannot be written the document is
    // reset, the engine stays stopped and the failure passes on. With `saveNow` false the file
    // is first written by the next save: a command that makes a whole workspace in one go
    // leaves none behind when it is killed part way.
    void NewWorkspace(const CString& path, bool saveNow = true);
    // Opens the workspace file at `path`, then asks `locate` (when given) for every missing
    // image folder and moves the images of each located one. A failure leaves the document
    // reset and the engine stopped.
    void LoadWorkspace(const CString& path, const FLocateFolder& locate = {});
    void CloseWorkspace();
    // Saves the open workspace (the engine is stopped for the save and started again when it
    // ran). Nothing happens while no workspace is open.
    void SaveIfOpen();
    // Stops the engine for good and saves the open workspace: leaving the program.
    void Shutdown();

    // Makes node the selection unless it is already; the views show it.
    void Select(IImageNode* node);
    void RefreshViews();

    // Node commands. The creating ones return the node they select (NewFlatFrame: the flats
    // node, which it does not select), or null when no workspace is open.
    IImageNode* NewLuminanceStack(IImageNode* target);
    IImageNode* NewRedStack(IImageNode* target);
    IImageNode* NewGreenStack(IImageNode* target);
    IImageNode* NewBlueStack(IImageNode* target);
    IImageNode* NewRGBStack(IImageNode* target);
    IImageNode* NewLRGBStack(IImageNode* target);
    IImageNode* NewOneShotColorStack(IImageNode* target);
    IImageNode* NewFlatFrame(IImageNode* target);
    // A Bias or Darks calibration group under the target stack (nothing for other targets),
    // selected; its frames are added with AddImages.
    IImageNode* NewBiasGroup(IImageNode* target);
    IImageNode* NewDarksGroup(IImageNode* target);
    // An RGB stack holding a red, a green and a blue stack, not yet in the tree.
    IImageNode* CreateRGBStack();
    // Adds an image node for every path under the target (null or a node that can have children;
    // otherwise nothing happens), in ascending order of the file names ignoring case, and selects
    // the first one. An LRGB or RGB arrangement (FilterSorting.h) puts each frame whose filter
    // names a colour into that colour's stack; the others stay under the target, except that an
    // RGB stack refuses them. The nodes come back in the order added. Each file is checked as it
    // is added (its header and the size of its image data, not its pixels): a file that cannot be
    // added is refused and the others are still added. The refusals go to `refused` when given;
    // without it they are thrown after the others were added, as one CException naming each file
    // with its reason (DescribeRefusedFiles).
    TArray<IImageNode*> AddImages(IImageNode* target, const TArray<CString>& paths,
                                  TArray<SRefusedFile>* refused = nullptr);
    // Removes the node from its parent and selects the node that takes its place; a node without
    // a parent (the root) stays. The node with its subtree and settings is kept (as the bytes it
    // saves) so that UndoDelete can bring it back; only the last deletion is kept.
    void DeleteImage(IImageNode* node);
    // True while a deleted node can be brought back.
    bool CanUndoDelete() const { return !m_deleted.bytes.empty(); }
    // The name of the node UndoDelete brings back (empty when none).
    const CString& GetUndoName() const { return m_deleted.name; }
    // Puts the last deleted node back where it was (under the root when its parent has gone
    // since), selects it and forgets it. Returns the node, or null when there is none.
    IImageNode* UndoDelete();
    // The node's Refresh, then the views show it again.
    void Refresh(IImageNode* node);
    // Writes the node's picture in the format of the file name (TIFF, FITS or PNG, see
    // ImageExport.h); a node without channels writes nothing.
    void SaveImageAs(IImageNode* node, const CString& path,
                     const SImageSaveOptions& options = SImageSaveOptions());

private:
    // Takes the next id and creates a stack of that name with the given flag set.
    IImageNode* CreateStack(const char* name, int filter, const char* flag);
    IImageNode* NewColourStack(IImageNode* target, const char* name, int filter, const char* flag);
    // Adds the node under the target, rebuilds the rows and selects it.
    IImageNode* AddAndSelect(IImageNode* target, std::unique_ptr<IImageNode> node);
    IImageNode* NewCalibrationGroup(IImageNode* target, const char* name);
    void SaveOpenWorkspace();
    // Stops the engine and saves the open workspace before it is replaced.
    void LeaveWorkspace();
    // Starts the engine after a workspace command when the engine starts automatically.
    void RestartEngine();
    void LocateMissingFolders(CWorkspaceIO& io, const FLocateFolder& locate);
    // Takes the lock of the workspace about to be opened or created (unless it is the one held),
    // then leaves the open one; a refusal throws and leaves everything as it was.
    void LeaveForWorkspace(const CString& fullPath);
    // With the workspace's lock held: removes the temporary files that killed Starloom processes
    // left beside the workspace and in its cache folder.
    void RemoveLeftovers(const CString& fullPath);
    IAppViews& Views() { return m_views ? *m_views : m_noViews; }

    // The last deleted node: its saved bytes, its parent (0: the root) and its place there.
    struct SDeletedNode {
        std::vector<uint8_t> bytes;
        NodeId parent = 0;
        int index = -1;
        CString name;
    };

    IAppViews* m_views;
    IAppViews m_noViews;
    SDeletedNode m_deleted;
    int m_workerCount;
    bool m_autoStart = true;
    CWorkspaceDoc m_doc;
    CUpdateEngine m_engine;
    CWorkspaceLock m_lock;
    bool m_lockWorkspaces = true;
    int m_lockWaitMs = 3000;
};
