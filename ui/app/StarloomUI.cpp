/*
 * Connects the panes, menus and dialogs to m_app, which does the actual work on the document.
 * Commands enter through OnCommand, DispatchNodeCommand or OnNamedCommand and run inside Run,
 * which turns a failure into a message box; on the way they ask for the files, folders or
 * confirmation they need. In the other direction, OnSelectionChanged, OnRowsChanged and
 * OnWorkspaceReplaced bring the panes in line with the document. The panes hold plain node
 * pointers, so they have to let go of nodes before those are freed. OnCreate builds style, panes
 * and engine in that order, and the destructor stops the engine before it removes the panes.
 */
#include "ui/app/StarloomUI.h"

#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <new>
#include <optional>

#include "app/CommandIds.h"
#include "app/FramePaths.h"
#include "app/MenuRules.h"
#include "app/StarloomCore.h"
#include "base/ComputeThreads.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/Path.h"
#include "base/Text.h"
#include "fits/FITSImage.h"
#include "stacking/StackResume.h"
#include "stacking/SyntheticFlat.h"
#include "ui/app/Preferences.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/dialogs/DialogsPreferences.h"
#include "ui/dialogs/FileChoosers.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/PaneLayout.h"
#include "ui/framework/UserDialogs.h"
#include "ui/panes/CommandPane.h"
#include "ui/panes/ImagePane.h"
#include "ui/panes/Menus.h"
#include "ui/panes/StackOverlay.h"
#include "ui/panes/WorkspacePane.h"

namespace {

// In these filters "|" separates the choices, ";" separates a choice's label from its patterns,
// and "," separates the patterns.
const char* const kWorkspaceFilter = "Starloom Workspace;*.starloom";
const char* const kFitsFilter = kFrameFileFilter;
// Add Images offers FITS frames and, beside them, camera raw files.
CString FrameFilesFilter() {
    return CString(kFitsFilter) + "|Camera raw files;" + GetRawFramePatterns();
}
// The picture is saved in the format of the name chosen (see app/ImageExport.h).
const char* const kPictureFilter =
    "TIFF File;*.tif,*.tiff|FITS Image File (32-bit, linear);*.fits,*.fit,*.fts|PNG Picture;*.png";
const char* const kCaption = "Starloom";
// A provisional size for new panes; Layout moves them to their real places.
const SRect kPlaceholder(0, 0, 16, 16);

} // namespace

// Takes the path from the first line only. The text between the first two quotes wins, so open "/a
// b/x.starloom" -q gives /a b/x.starloom. With no closing quote the rest of the line is taken, and
// with no quote at all the whole line, trimmed.
CString ParseCommandLinePath(const CString& commandLine) {
    int end = commandLine.GetLength();
    for (int i = 0; i < commandLine.GetLength(); ++i) {
        if (commandLine[i] == '\n' || commandLine[i] == '\r') {
            end = i;
            break;
        }
    }
    const CString line = commandLine.Left(end);
    const int open = line.Find('"');
    if (open < 0) return Trim(line);
    const int close = line.Find('"', open + 1);
    // For "ab" the quotes stand at 0 and 3, so two characters are taken from position 1.
    return close < 0 ? line.Mid(open + 1) : line.Mid(open + 1, close - open - 1);
}

CStarloomUI::CStarloomUI(QWidget* mainWindow, QWidget* client, int workerCount)
    : m_mainWindow(mainWindow), m_client(client), m_app(this, workerCount) {}

CStarloomUI::~CStarloomUI() {
    // The engine stops first, so it is no longer at work while the panes are taken apart. m_app
    // itself is a member and outlives this body, so the nodes the panes still show remain valid
    // for ShowNothing.
    m_app.StopEngine();
    DestroyPanes();
}

void CStarloomUI::DestroyPanes() {
    try {
        // The panes release their nodes while their windows still exist. A failure is swallowed
        // because this runs from the destructor, which must not throw.
        ShowNothing();
    } catch (const CException&) {
    }
    // Each pane object is owned by its window.
    if (m_commandPane) m_commandPane->DestroyWindow();
    if (m_imagePane) m_imagePane->DestroyWindow();
    if (m_workspacePane) m_workspacePane->DestroyWindow();
    // The null pointers make the pane checks elsewhere, such as in RepaintAll and FocusMainWindow,
    // skip the destroyed panes.
    m_commandPane = nullptr;
    m_imagePane = nullptr;
    m_workspacePane = nullptr;
}

// Runs a command and shows a CException or a lack of memory to the user; other exception types
// pass through. The command ends where it threw, and what it had done by then is not rolled back
// here.
template <class F> void CStarloomUI::Run(F&& command) {
    try {
        command();
    } catch (const CException& error) {
        ReportException(error);
    } catch (const std::bad_alloc&) {
        ReportException(CException(errorOutOfMemory));
    }
}

void CStarloomUI::ReportException(const CException& error) {
    ShowMessageBox(m_mainWindow, error.GetErrorMessage(), kCaption, messageOk | messageIconError);
}

void CStarloomUI::OnCreate(const CString& commandLine) {
    m_commandLinePath = ParseCommandLinePath(commandLine);
    // The style is built before the panes because they receive a plain pointer to it, so it also
    // has to outlive them.
    m_style = std::make_unique<SVisualStyle>();
    m_style->Build();

    auto* workspace = new CWorkspacePaneUI;
    if (!CreateChildWindow(kPlaceholder, m_client, paneWorkspace, 0, workspace))
        ThrowMessage("The workspace pane cannot be created.");
    // The member is set only after the window was created, so DestroyPanes never calls
    // DestroyWindow on a pane whose creation failed. The same holds for the two panes below.
    m_workspacePane = workspace;
    m_workspacePane->SetStyle(m_style.get());
    m_workspacePane->SetDocument(&m_app.GetDocument());
    m_workspacePane->SetOwner(this);

    auto* image = new CImagePaneUI;
    if (!CreateChildWindow(kPlaceholder, m_client, paneImage, 0, image))
        ThrowMessage("The image pane cannot be created.");
    m_imagePane = image;
    m_imagePane->SetStyle(m_style.get());
    UpdateImageHint();

    auto* command = new CCommandPaneUI;
    if (!CreateChildWindow(kPlaceholder, m_client, paneCommand, 0, command))
        ThrowMessage("The command pane cannot be created.");
    m_commandPane = command;
    m_commandPane->SetStyle(m_style.get());
    m_commandPane->SetOwner(this);

    InitStarloomCore();
    InstallStackOverlay();
    // The user's thread count holds from the engine's first step on.
    SetComputeThreads(ReadThreadsPreference());
    m_app.StartEngine();
    m_workspacePane->SetFocus();
    m_created = true;
    // The named workspace opens once the window is on the screen.
    if (!m_commandLinePath.IsEmpty()) QTimer::singleShot(0, m_client, [this] { OpenCommandLineWorkspace(); });
}

void CStarloomUI::OpenCommandLineWorkspace() {
    if (m_commandLinePath.IsEmpty()) return;
    // The path is copied and the member emptied before loading, so a later call does nothing, even
    // when this load fails.
    const CString path = m_commandLinePath;
    m_commandLinePath.Empty();
    Run([&] { LoadWorkspace(path); });
}

void CStarloomUI::Layout(int width, int height) {
    m_clientRect = SRect(0, 0, width, height);
    if (!m_workspacePane) return;
    // The layout functions take the whole client rectangle and work out each pane's part. For the
    // workspace and command panes the result holds more than one value, and only its pane member
    // places the window.
    m_workspacePane->MoveWindow(GetWorkspacePaneRect(m_clientRect).pane);
    m_commandPane->MoveWindow(GetCommandPaneRect(m_clientRect).pane);
    m_imagePane->MoveWindow(GetImagePaneRect(m_clientRect));
}

// Handles the commands that belong to the window or the image pane itself; an id without a case
// here goes to RunNodeCommand with the current selection. The two extra arguments are ignored.
void CStarloomUI::OnCommand(int commandId, intptr_t, intptr_t) {
    Run([&] {
        switch (commandId) {
        case cmdNewWorkspace:
            NewWorkspace();
            break;
        case cmdOpenWorkspace:
            LoadWorkspaceCommand();
            break;
        case cmdCloseWorkspace:
            CloseWorkspace();
            break;
        case cmdExit:
            m_mainWindow->close();
            break;
        case cmdZoom25:
            m_imagePane->SetZoom(0.25f);
            break;
        case cmdZoom50:
            m_imagePane->SetZoom(0.5f);
            break;
        case cmdZoom100:
            m_imagePane->SetZoom(1.0f);
            break;
        case cmdZoom200:
            m_imagePane->SetZoom(2.0f);
            break;
        case cmdZoom400:
            m_imagePane->SetZoom(4.0f);
            break;
        case cmdZoomFit:
            m_imagePane->SetFit(true);
            break;
        case cmdInvertColors:
            m_imagePane->SetInvert(!m_imagePane->GetInvert());
            break;
        case cmdShowStars:
            m_imagePane->SetShowStars(!m_imagePane->GetShowStars());
            break;
        case cmdShowGradient:
            SetShowGradient(!GetShowGradient());
            // The selection is refreshed after the switch, so the refresh already works with the
            // new setting. With nothing selected only the setting changes.
            if (IImageNode* selection = GetDocument().GetSelection()) Refresh(selection);
            break;
        case cmdAbout:
            About();
            break;
        case cmdUndo:
            m_app.UndoDelete();
            break;
        case cmdPreferences:
            Preferences();
            break;
        default:
            RunNodeCommand(commandId, GetDocument().GetSelection());
            break;
        }
    });
}

// Acts on the node it is given, not on the selection as OnCommand does. Id 0 means that there is
// nothing to do.
void CStarloomUI::DispatchNodeCommand(int commandId, IImageNode* node) {
    if (commandId == 0) return;
    Run([&] { RunNodeCommand(commandId, node); });
}

// Has no handler of its own: an exception passes up to the Run around the call. An id that is
// disabled for this node, or that has no case below, does nothing.
void CStarloomUI::RunNodeCommand(int commandId, IImageNode* node) {
    // Keys reach the node commands without a menu: they obey the same rules the menus show.
    if (!IsMenuItemEnabled(GetImageMenuState(IsWorkspaceOpen(), node), commandId)) return;
    switch (commandId) {
    case cmdNewLuminanceStack:
        NewLuminanceStack(node);
        break;
    case cmdNewRedStack:
        NewRedStack(node);
        break;
    case cmdNewGreenStack:
        NewGreenStack(node);
        break;
    case cmdNewBlueStack:
        NewBlueStack(node);
        break;
    case cmdNewRGBStack:
        NewRGBStack(node);
        break;
    case cmdNewLRGBStack:
        NewLRGBStack(node);
        break;
    case cmdNewOneShotColorStack:
        NewOneShotColorStack(node);
        break;
    case cmdNewBiasGroup:
        m_app.NewBiasGroup(node);
        break;
    case cmdNewDarksGroup:
        m_app.NewDarksGroup(node);
        break;
    case cmdNewFlatFrame:
        NewFlatFrame(node);
        break;
    case cmdAddImages:
        AddImages(node);
        break;
    case cmdWatchFolder:
        WatchFolder(node);
        break;
    case cmdSaveImageAs:
        SaveImageAsCommand(node);
        break;
    case cmdDeleteImage:
        DeleteImage(node);
        break;
    case cmdRefresh:
        Refresh(node);
        break;
    case cmdProperties:
        Properties(node);
        break;
    default:
        break;
    }
}

// Names are compared without regard to case, and an unknown name is ignored. newBias, newDarks and
// newFlats go through RunNodeCommand and so obey the menu rules too, while the others call their
// method directly and rely on the checks made there.
void CStarloomUI::OnNamedCommand(const CString& name, IImageNode* node) {
    Run([&] {
        if (name.EqualsNoCase("addImages"))
            AddImages(node);
        else if (name.EqualsNoCase("newLuminance"))
            NewLuminanceStack(node);
        else if (name.EqualsNoCase("newRed"))
            NewRedStack(node);
        else if (name.EqualsNoCase("newGreen"))
            NewGreenStack(node);
        else if (name.EqualsNoCase("newBlue"))
            NewBlueStack(node);
        else if (name.EqualsNoCase("newRGB"))
            NewRGBStack(node);
        else if (name.EqualsNoCase("newOneShotColor"))
            NewOneShotColorStack(node);
        else if (name.EqualsNoCase("saveImageAs"))
            SaveImageAsCommand(node);
        else if (name.EqualsNoCase("newBias"))
            RunNodeCommand(cmdNewBiasGroup, node);
        else if (name.EqualsNoCase("newDarks"))
            RunNodeCommand(cmdNewDarksGroup, node);
        else if (name.EqualsNoCase("newFlats"))
            RunNodeCommand(cmdNewFlatFrame, node);
        else if (name.EqualsNoCase("selectNode"))
            Select(node); // a frame picked in its stack's table
    });
}

void CStarloomUI::UpdateMenu(int index, QMenu* popup) {
    switch (index) {
    case popupFile:
        UpdateFileMenu(popup, IsWorkspaceOpen());
        break;
    case popupEdit:
        UpdateEditMenu(popup, m_app.CanUndoDelete() ? m_app.GetUndoName() : CString());
        break;
    case popupView: {
        SViewMenuInput input;
        // Without an image pane the menu gets zoom 1.0 and every pane flag off.
        input.zoom = m_imagePane ? m_imagePane->GetZoom() : 1.0f;
        input.inverted = m_imagePane && m_imagePane->GetInvert();
        input.starsShown = m_imagePane && m_imagePane->GetShowStars();
        input.showGradient = GetShowGradient();
        input.fit = m_imagePane && m_imagePane->IsFit();
        // queryKeyboardModifiers asks the system for the keys held right now; keyboardModifiers
        // would give the state as of the last event Qt handled.
        input.shiftHeld = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
        UpdateViewMenu(popup, input);
        break;
    }
    case popupImage:
        UpdateImageMenu(popup, GetDocument().GetSelection());
        break;
    default:
        break;
    }
}

void CStarloomUI::UpdateImageMenu(QMenu* menu, IImageNode* node) {
    ::UpdateImageMenu(menu, IsWorkspaceOpen(), node);
    // The free function above is not told about the watch, so the check mark is added here. It
    // shows only when this very node is watched, not when another stack is.
    if (QAction* watch = FindMenuCommand(menu, cmdWatchFolder)) {
        watch->setCheckable(true);
        watch->setChecked(IsWatching(node));
    }
}

// Compares ids, not pointers, so the watch does not depend on a node object staying alive.
// m_watcher is tested first because m_watchedStack is 0 when there is no watch, and that must not
// match a node with id 0.
bool CStarloomUI::IsWatching(IImageNode* node) const {
    return m_watcher && node && node->GetId() == m_watchedStack;
}

// Works as a switch: on the watched stack it ends the watch, on another stack it moves the watch
// there. Only one stack is watched at a time, and cancelling the folder dialog leaves a running
// watch as it was.
void CStarloomUI::WatchFolder(IImageNode* node) {
    if (!IsWorkspaceOpen() || !node || node->GetNodeType() != typeStack) return;
    if (IsWatching(node)) {
        StopWatching();
        return;
    }
    CString folder;
    if (!ChooseFolder(m_mainWindow, "Choose the folder your capture program writes its frames into.",
                      GetDocument().GetFolder(), true, folder))
        return;
    // A capture program writes a frame in a few seconds at most; two seconds unchanged is complete.
    auto watcher = std::make_unique<CFolderWatcher>(folder.Std(), std::chrono::milliseconds(2000));
    // Frames already in the stack may lie in the chosen folder; ignoring them keeps the watcher
    // from adding them a second time.
    for (int i = 0; i < node->GetChildCount(); ++i)
        if (CFITSImage* frame = dynamic_cast<CFITSImage*>(node->GetChild(i)))
            watcher->Ignore(frame->GetPath().Std());
    // The old watch ends only once the new watcher is complete, so an exception up to this point
    // leaves it running. It has to come before the assignments below, since StopWatching clears
    // m_watcher and m_watchedStack and switches the kept sums off.
    StopWatching();
    m_watcher = std::move(watcher);
    m_watchedStack = node->GetId();
    // The id alone is not enough, as another workspace can have a node with the same id;
    // PollWatchedFolder compares this path as well.
    m_watchedWorkspace = GetDocument().GetPath();
    m_watchTimer = new QTimer(m_client);
    // The timer belongs to the client's thread, so the poll and the adding of frames run on the
    // user-interface thread.
    QObject::connect(m_watchTimer, &QTimer::timeout, m_client, [this] { PollWatchedFolder(); });
    m_watchTimer->start(1000);
    // New frames are added to the kept sums of the frames before instead of restacking them all.
    SetKeepStackSums(true);
}

// Does no harm when nothing is watched, which is why WatchFolder can call it before its first
// watch.
void CStarloomUI::StopWatching() {
    if (m_watchTimer) {
        m_watchTimer->stop();
        // PollWatchedFolder calls this from the timer's own timeout signal. Deleting the timer at
        // once would destroy the sender in the middle of its signal, so the deletion waits for the
        // event loop.
        m_watchTimer->deleteLater();
        m_watchTimer = nullptr;
    }
    m_watcher.reset();
    m_watchedStack = 0;
    SetKeepStackSums(false);
}

void CStarloomUI::PollWatchedFolder() {
    IImageNode* stack = nullptr;
    // The stack is looked up again at each tick, so no pointer is kept between ticks. If the stack
    // was deleted, or its workspace closed or replaced, the lookup finds nothing and the watch
    // ends itself.
    if (m_watcher && IsWorkspaceOpen() && GetDocument().GetPath() == m_watchedWorkspace)
        stack = GetDocument().GetRoot().FindNodeById(m_watchedStack);
    if (!stack || stack->GetNodeType() != typeStack) {
        StopWatching();
        return;
    }
    // Files are added one per call, so a frame that fails does not take the others of the same
    // poll with it.
    for (const std::string& file : m_watcher->Poll(std::chrono::milliseconds(0))) {
        TArray<CString> paths;
        paths.Add(CString(file));
        // A frame that cannot be added is left out and named; the watch goes on.
        TArray<SRefusedFile> refused;
        // A frame can be turned down in two ways, by an entry AddImages puts in refused or by an
        // exception. Both end in the same list, and so in the same kind of message below.
        try {
            m_app.AddImages(stack, paths, &refused);
        } catch (const CException& e) {
            refused.Add(SRefusedFile{CString(file), e.GetErrorMessage()});
        }
        for (const SRefusedFile& skipped : refused)
            ReportException(CException("Skipped " + GetFilenamePart(skipped.path) + ": " + skipped.reason));
    }
}

void CStarloomUI::OnClose() {
    Run([&] { m_app.Shutdown(); });
}

void CStarloomUI::SaveIfOpen() {
    m_app.SaveIfOpen();
}

void CStarloomUI::NewWorkspace() {
    CString path;
    if (!ChooseSaveFile(m_mainWindow, kWorkspaceFilter, CString(), path)) return;
    m_app.NewWorkspace(path);
}

void CStarloomUI::LoadWorkspaceCommand() {
    CString path;
    if (ChooseOpenFile(m_mainWindow, kWorkspaceFilter, CString(), path)) LoadWorkspace(path);
}

void CStarloomUI::LoadWorkspace(const CString& path) {
    // m_app calls this back when it needs a folder from the user. The answer goes into located,
    // and a cancelled dialog gives false. The second argument is not used.
    m_app.LoadWorkspace(path, [this](const CString& prompt, const CString&, CString& located) {
        return ChooseFolder(m_mainWindow, prompt, GetDocument().GetFolder(), true, located);
    });
}

void CStarloomUI::CloseWorkspace() {
    m_app.CloseWorkspace();
}

// Brings its own Run, so it can also be called from outside a command. When OnNamedCommand calls
// it, a failure is shown by this inner Run and does not reach the outer one.
void CStarloomUI::Select(IImageNode* node) {
    Run([&] { m_app.Select(node); });
}

void CStarloomUI::RefreshViews() {
    Run([&] { m_app.RefreshViews(); });
}

// This and the stack methods after it, up to NewFlatFrame, only pass the node on; their exceptions
// reach the Run around the command.
void CStarloomUI::NewLuminanceStack(IImageNode* node) {
    m_app.NewLuminanceStack(node);
}

void CStarloomUI::NewRedStack(IImageNode* node) {
    m_app.NewRedStack(node);
}

void CStarloomUI::NewGreenStack(IImageNode* node) {
    m_app.NewGreenStack(node);
}

void CStarloomUI::NewBlueStack(IImageNode* node) {
    m_app.NewBlueStack(node);
}

void CStarloomUI::NewRGBStack(IImageNode* node) {
    m_app.NewRGBStack(node);
}

void CStarloomUI::NewLRGBStack(IImageNode* node) {
    m_app.NewLRGBStack(node);
}

void CStarloomUI::NewOneShotColorStack(IImageNode* node) {
    m_app.NewOneShotColorStack(node);
}

void CStarloomUI::NewFlatFrame(IImageNode* node) {
    m_app.NewFlatFrame(node);
}

void CStarloomUI::AddImages(IImageNode* node) {
    // A null node is let through and handed to m_app as it is; a node that cannot have children is
    // refused before the dialog opens.
    if (!IsWorkspaceOpen() || (node && !node->CanHaveChildren())) return;
    CString folder;
    TArray<CString> names;
    // The dialog returns one folder and bare names, which are joined to full paths below.
    if (!ChooseOpenFiles(m_mainWindow, FrameFilesFilter(), GetDocument().GetFolder(), folder, names)) return;
    TArray<CString> paths;
    for (const CString& name : names)
        paths.Add(AppendPath(folder, name));
    m_app.AddImages(node, paths);
}

namespace {

// True for a one-shot colour frame; a file that cannot be read as a frame counts as grey, so
// that adding it reports it where Add Images would.
bool IsColourFrame(const CString& path) {
    try {
        // A temporary node with id 0 that never enters the document and is freed on return. It
        // exists only to ask the frame for isCCDImage, where false means colour.
        std::unique_ptr<IImageNode> probe(CreateImageNode(0, path));
        return probe && !probe->GetPropertyBool("isCCDImage");
    } catch (const CException&) {
        return false;
    }
}

} // namespace

void CStarloomUI::DropFrames(const TArray<CString>& dropped) {
    Run([&] {
        if (!IsWorkspaceOpen())
            ThrowMessage(
                "Frames go into a workspace: choose File > New Workspace first, then drop them again.");
        const TArray<CString> paths = ExpandFramePaths(dropped);
        IImageNode* selection = GetDocument().GetSelection();
        // A selection that takes images receives everything dropped, with no sorting by colour.
        // Otherwise new stacks are made: three grey and two colour frames give a luminance stack
        // of three and a one-shot colour stack of two.
        if (selection && selection->CanHaveChildren() && selection->GetPropertyBool("hasAddImagesButton")) {
            m_app.AddImages(selection, paths);
            return;
        }
        TArray<CString> grey, colour;
        // The name is tested first, so only files named like frames are opened. The rest join the
        // grey list, so that AddImages still gets to see them.
        for (const CString& path : paths)
            (IsFrameFileName(path) && IsColourFrame(path) ? colour : grey).Add(path);
        // An exception while the grey frames are added ends the whole command, and no colour stack
        // is made then.
        if (!grey.IsEmpty()) m_app.AddImages(m_app.NewLuminanceStack(nullptr), grey);
        if (!colour.IsEmpty()) m_app.AddImages(m_app.NewOneShotColorStack(nullptr), colour);
    });
}

void CStarloomUI::SaveImageAsCommand(IImageNode* node) {
    // A node without channels has no picture to save, so the dialog does not open.
    if (!node || node->GetChannelCount() <= 0) return;
    CString path;
    if (!ChooseSaveFile(m_mainWindow, kPictureFilter, CString(), path)) return;
    m_app.SaveImageAs(node, path);
}

namespace {

// Climbs from the shown node to the top. The root of the subtree counts as inside it, and a null
// shown gives false.
bool IsInSubtree(IImageNode* shown, IImageNode* root) {
    for (IImageNode* n = shown; n; n = n->GetParent())
        if (n == root) return true;
    return false;
}

} // namespace

namespace {

// The frames inside a node's subtree.
int CountFrames(IImageNode* node) {
    int frames = 0;
    for (int i = 0; i < node->GetChildCount(); ++i) {
        IImageNode* child = node->GetChild(i);
        // A child that can hold children is not counted itself, only its contents: 20 frames
        // beside a group of 5 give 25, and an empty group adds nothing.
        frames += child->CanHaveChildren() ? CountFrames(child) : 1;
    }
    return frames;
}

// The question asked before a stack or a group is deleted: "Delete stack "Luminance" and its
// 20 frames?".
CString DeleteQuestion(IImageNode* node) {
    const char* kind = node->GetNodeType() == typeStack ? "stack" : "group";
    const int frames = CountFrames(node);
    // An empty stack or group gets the short question instead of one about 0 frames. In the longer
    // one %p is FormatString's own code, not printf's pointer, and it takes no argument of its
    // own.
    if (frames == 0) return FormatString("Delete %s \"%s\"?", CString(kind), node->GetName());
    return FormatString("Delete %s \"%s\" and its %d frame%p?", CString(kind), node->GetName(), frames);
}

} // namespace

void CStarloomUI::DeleteImage(IImageNode* node) {
    // A node without a parent, such as the root of the document, cannot be deleted.
    if (!node || !node->GetParent()) return;
    // A stack or a group goes with everything in it: the user says so first. Edit > Undo
    // brings it back either way.
    if (node->CanHaveChildren() && ShowMessageBox(m_mainWindow, DeleteQuestion(node), "Starloom",
                                                  messageYesNo | messageIconQuestion) != resultYes)
        return;
    // A pane showing a node inside the removed subtree lets go of it first: the engine's next
    // rebuild, which may come at once, frees the subtree, and only the removed node itself
    // tells its listeners.
    if (m_imagePane && IsInSubtree(m_imagePane->GetNode(), node)) m_imagePane->SetNode(nullptr);
    if (m_commandPane && IsInSubtree(m_commandPane->GetNode(), node)) m_commandPane->SetNode(nullptr);
    m_app.DeleteImage(node);
}

void CStarloomUI::Refresh(IImageNode* node) {
    m_app.Refresh(node);
}

void CStarloomUI::Properties(IImageNode* node) {
    if (!IsWorkspaceOpen()) return;
    // The sheet gets RefreshViews as its callback, which shows its own failures instead of
    // throwing them back into the dialog.
    ShowPropertiesSheet(m_mainWindow, node, [this] { RefreshViews(); });
}

void CStarloomUI::Preferences() {
    int threads = GetComputeThreadsSetting();
    // The dialog changes a local copy, so cancelling leaves both the stored and the active count
    // untouched.
    if (!RunPreferencesDialog(m_mainWindow, threads)) return;
    WriteThreadsPreference(threads);
    // Every update step takes the count when it starts (a step in progress keeps its own).
    SetComputeThreads(threads);
}

void CStarloomUI::About() {
    ShowAboutDialog(m_mainWindow);
}

void CStarloomUI::FocusMainWindow() {
    if (m_workspacePane) m_workspacePane->SetFocus();
}

void CStarloomUI::RepaintAll() {
    if (m_client) m_client->update();
    if (m_workspacePane) m_workspacePane->Invalidate();
    if (m_imagePane) m_imagePane->Invalidate();
    if (m_commandPane) m_commandPane->Invalidate();
}

void CStarloomUI::ShowNothing() {
    if (m_imagePane) m_imagePane->SetNode(nullptr);
    if (m_commandPane) m_commandPane->SetNode(nullptr);
}

namespace {

// What the image pane shows while it shows no node.
const char* const kNoWorkspaceHint =
    "File > New Workspace, then add your frames.\nFITS frames and folders can also be dropped here.";
const char* const kOpenWorkspaceHint =
    "Image > New Luminance Stack, then Add Images... (Ctrl+I).\nFITS frames and folders can also be dropped "
    "here.";

// Runs one step of showing a node; its failure is kept (the first one only) instead of
// skipping the steps after it, so that every pane follows.
void KeepFailure(std::optional<CException>& failure, const std::function<void()>& step) {
    try {
        step();
    } catch (const CException& error) {
        if (!failure) failure = error;
    }
}

// The failure of showing a node, naming the node's file (a frame's path, else its name).
CException NodeShowFailure(IImageNode* node, const CException& error) {
    CString file;
    if (auto* frame = dynamic_cast<CFITSImage*>(node))
        file = frame->GetPath();
    else if (node)
        file = node->GetName();
    // With no node, or with an empty name, there is nothing to quote, and the error goes on
    // unchanged.
    if (file.IsEmpty()) return error;
    return CException(FormatString("\"%s\" cannot be shown: %s", file, error.GetErrorMessage()));
}

} // namespace

// The workspace pane is rebuilt even if the other two panes could not show the node. The failure
// is thrown only at the end; if both fail, it is the command pane's, as that one ran first.
void CStarloomUI::OnSelectionChanged(IImageNode* node) {
    std::optional<CException> failure;
    if (m_commandPane) KeepFailure(failure, [&] { m_commandPane->SetNode(node); });
    if (m_imagePane) KeepFailure(failure, [&] { m_imagePane->SetNode(node); });
    if (m_workspacePane) m_workspacePane->RebuildView();
    if (failure) throw NodeShowFailure(node, *failure);
}

void CStarloomUI::UpdateImageHint() {
    if (!m_imagePane) return;
    m_imagePane->SetHint(IsWorkspaceOpen() ? kOpenWorkspaceHint : kNoWorkspaceHint);
}

void CStarloomUI::OnRowsChanged() {
    if (m_workspacePane) m_workspacePane->RebuildView();
}

// The panes drop their nodes here, so they keep no pointers into a workspace that is being left.
void CStarloomUI::OnWorkspaceLeaving() {
    ShowNothing();
}

void CStarloomUI::OnWorkspaceReplaced() {
    IImageNode* selection = GetDocument().GetSelection();
    if (m_imagePane) {
        // The image pane is emptied before its remembered views are dropped and the zoom is set,
        // so the zoom is not applied to a node of the former workspace. The document keeps the
        // zoom in percent: 50 becomes 0.5.
        m_imagePane->SetNode(nullptr);
        m_imagePane->ForgetNodeViews();
        m_imagePane->SetZoom(float(GetDocument().GetZoom()) / 100.0f);
    }
    UpdateImageHint();
    std::optional<CException> failure;
    if (m_commandPane) KeepFailure(failure, [&] { m_commandPane->SetNode(selection); });
    if (m_workspacePane) m_workspacePane->RebuildView();
    RepaintAll();
    // The image pane takes the selection last, when the other panes already follow the new
    // workspace. As in OnSelectionChanged, a failure waits until every pane had its turn.
    if (m_imagePane) KeepFailure(failure, [&] { m_imagePane->SetNode(selection); });
    if (failure) throw NodeShowFailure(selection, *failure);
}

void CStarloomUI::OnRefreshViews() {
    if (m_workspacePane) m_workspacePane->Invalidate();
    // Each pane is handed the node it already shows. This refreshes it only as long as SetNode
    // does not skip an unchanged node.
    if (m_commandPane) m_commandPane->SetNode(m_commandPane->GetNode());
    if (m_imagePane) m_imagePane->SetNode(m_imagePane->GetNode());
}

int CStarloomUI::GetZoomPercent() {
    // Turns the factor into whole percent by rounding, not cutting off: 0.125 gives 12.5 and so
    // 13. Without an image pane the result is -1, which callers must not take for a zoom.
    return m_imagePane ? int(std::lround(m_imagePane->GetZoom() * 100.0f)) : -1;
}
