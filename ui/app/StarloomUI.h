#pragma once
// CStarloomUI: the application controller of the desktop program. It owns the shared visual
// style, the three panes (workspace, image, command) and the application logic CStarloomApp
// (which owns the workspace document and the update engine); it lays out the main window,
// turns menu commands, context-menu commands and the command pane's named commands into the
// application's operations, asks the user for files and folders, and shows every CException
// of a command in a message box captioned "Starloom" (what the command did before the
// failure stays done).
//
// The workspace logic itself (which node is created where, what is saved when, the engine
// stopped while the workspace is replaced) is CStarloomApp's; the controller adds the
// dialogs and tells the panes what to show through IAppViews.
//
// Threading: the user-interface thread only; the engine's workers never call the controller.
#include <QMenu>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "app/FolderWatcher.h"
#include "app/StarloomApp.h"
#include "base/CString.h"
#include "ui/framework/CommandHandler.h"
#include "ui/framework/Geometry.h"
#include "ui/framework/VisualStyle.h"
#include "ui/panes/PaneOwner.h"

class CException;
class CWorkspacePaneUI;
class CImagePaneUI;
class CCommandPaneUI;

// Child ids of the panes.
enum EPaneId {
    paneCommand = 101,
    paneImage = 102,
    paneWorkspace = 103,
};

// The workspace path of a command line: the text between the first pair of double quotes, or
// the whole (trimmed) text when it has no quote; empty when there is none.
CString ParseCommandLinePath(const CString& commandLine);

class QTimer;

class CStarloomUI : public ICommandHandler, public IAppViews, public IPaneOwner {
public:
    // `mainWindow` is the top-level window (owner of dialogs), `client` the widget whose client
    // area holds the panes. workerCount 0 runs one engine worker per processor.
    CStarloomUI(QWidget* mainWindow, QWidget* client, int workerCount = 0);
    // Lets the panes go first, then stops the engine, frees the document and the style.
    ~CStarloomUI() override;
    CStarloomUI(const CStarloomUI&) = delete;
    CStarloomUI& operator=(const CStarloomUI&) = delete;

    // Builds the style and the panes, starts the engine and, when the command line names a
    // workspace, opens it once the message loop runs (its failure is reported like a
    // command's). A CException here means the window cannot be created.
    void OnCreate(const CString& commandLine);
    // Opens the workspace the command line named, if any (OnCreate queues it).
    void OpenCommandLineWorkspace();
    bool IsCreated() const { return m_created; }

    // Places the panes in a client area of width x height.
    void Layout(int width, int height);
    SRect GetClientRect() const { return m_clientRect; }

    // Main menu commands; a CException is reported.
    void OnCommand(int commandId, intptr_t code = 0, intptr_t extra = 0) override;
    // A node command (context menu, keys) on `node`; 0 does nothing; a CException is reported.
    void DispatchNodeCommand(int commandId, IImageNode* node) override;
    // A named command of a command group ("addImages", "newLuminance", ...; ignoring case) on
    // the group's node; unknown names do nothing; a CException is reported.
    void OnNamedCommand(const CString& name, IImageNode* node) override;

    // Prepares main menu popup `index` (EMainMenuPopup) as it opens.
    void UpdateMenu(int index, QMenu* popup);
    // Prepares the Image popup or the node context menu for the node.
    void UpdateImageMenu(QMenu* menu, IImageNode* node) override;

    // Closing the main window: stops the engine for good and saves the open workspace (a
    // failure to save is reported; the window closes anyway).
    void OnClose();

    // Workspace operations.
    void SaveIfOpen();
    void NewWorkspace();
    void LoadWorkspaceCommand();
    void LoadWorkspace(const CString& path);
    void CloseWorkspace();
    // From the panes and dialogs; a CException (a picture that cannot be shown) is reported.
    void Select(IImageNode* node) override;
    void RefreshViews();

    // Node commands on a target (null: the root).
    void NewLuminanceStack(IImageNode* node);
    void NewRedStack(IImageNode* node);
    void NewGreenStack(IImageNode* node);
    void NewBlueStack(IImageNode* node);
    void NewRGBStack(IImageNode* node);
    void NewLRGBStack(IImageNode* node);
    void NewOneShotColorStack(IImageNode* node);
    void NewFlatFrame(IImageNode* node);
    void AddImages(IImageNode* node);
    // Files and folders dropped on the window: the frames (a folder stands for the frames in
    // it) go to the selected stack, or, with no stack selected, to a new luminance stack (grey
    // frames) and a new colour stack (one-shot colour frames); sorted and reported as Add
    // Images sorts and reports.
    void DropFrames(const TArray<CString>& paths);
    void SaveImageAsCommand(IImageNode* node);
    void DeleteImage(IImageNode* node);
    void Refresh(IImageNode* node);
    void Properties(IImageNode* node);
    // Edit > Preferences...: the thread count of the computation; OK stores it in the user's
    // settings and applies it (the program applies the stored count at start too).
    void Preferences();
    void About();

    // The keyboard focus goes back to the main window, which hands it to the workspace pane.
    void FocusMainWindow() override;
    // Repaints the main window's background and every pane.
    void RepaintAll();
    // Shows the exception's message under "Starloom" with an error icon.
    void ReportException(const CException& error);

    bool IsWorkspaceOpen() const override { return m_app.IsOpen(); }
    CStarloomApp& GetApp() { return m_app; }
    CWorkspaceDoc& GetDocument() override { return m_app.GetDocument(); }
    const SVisualStyle* GetStyle() const { return m_style.get(); }
    QWidget* GetMainWindow() const { return m_mainWindow; }
    QWidget* GetClient() const { return m_client; }
    CWorkspacePaneUI* GetWorkspacePane() const { return m_workspacePane; }
    CImagePaneUI* GetImagePane() const { return m_imagePane; }
    CCommandPaneUI* GetCommandPane() const { return m_commandPane; }

    // IAppViews: what the panes show when the application changes the workspace.
    void OnSelectionChanged(IImageNode* node) override;
    void OnRowsChanged() override;
    void OnWorkspaceLeaving() override;
    void OnWorkspaceReplaced() override;
    void OnRefreshViews() override;
    // The image pane's hint for the state of the workspace.
    void UpdateImageHint();
    int GetZoomPercent() override;

    // Watch Folder: while a stack watches a folder, every frame file that appears in it and is
    // complete is added to the stack (once); choosing the command again on that stack stops it.
    // Replacing the workspace or deleting the stack stops it too.
    void WatchFolder(IImageNode* node);
    void StopWatching();
    bool IsWatching(IImageNode* node) const;

private:
    void PollWatchedFolder();

    // Runs a command, reporting its CException.
    template <class F> void Run(F&& command);
    void RunNodeCommand(int commandId, IImageNode* node);
    void ShowNothing();
    void DestroyPanes();

    QWidget* m_mainWindow;
    QWidget* m_client;
    std::unique_ptr<SVisualStyle> m_style;
    CWorkspacePaneUI* m_workspacePane = nullptr; // owned by their windows
    CImagePaneUI* m_imagePane = nullptr;
    CCommandPaneUI* m_commandPane = nullptr;
    bool m_created = false;
    SRect m_clientRect;
    CString m_commandLinePath;
    CStarloomApp m_app;
    std::unique_ptr<CFolderWatcher> m_watcher;
    NodeId m_watchedStack = 0;
    CString m_watchedWorkspace;
    QTimer* m_watchTimer = nullptr;
};
