/*
 * Carries out the application's commands on one open workspace, held in m_doc, which the
 * background engine works on through a pointer to the document's root. Commands that switch
 * workspace first take the next lock, stop the engine, and write the kept sums and the open
 * document; then they replace the document, start the engine again if auto-start is on, and tell
 * the views. Commands that add nodes build them detached, hand them to the document, report the
 * changed rows and usually select the result. A deletion keeps the node's saved bytes in
 * m_deleted, from which one undo can rebuild it.
 */
#include "app/StarloomApp.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/FilterSorting.h"
#include "app/FramePaths.h"
#include "app/OutputGuard.h"
#include "base/FileBlock.h"
#include "base/Format.h"
#include "base/MemoryStream.h"
#include "base/Path.h"
#include "base/ReplaceFile.h"
#include "base/WORM.h"
#include "stacking/StackResume.h"
#include "workspace/NodeFactory.h"
#include "workspace/WorkspaceIO.h"

CStarloomApp::CStarloomApp(IAppViews* views, int workerCount) : m_views(views), m_workerCount(workerCount) {}

CStarloomApp::~CStarloomApp() {
    // The engine was given a pointer into m_doc, so it must stop while the document still exists.
    // Nothing is saved here; that is Shutdown's work.
    m_engine.Stop();
}

void CStarloomApp::StartEngine() {
    m_engine.Start(&m_doc.GetRoot(), m_workerCount);
}

void CStarloomApp::StopEngine() {
    m_engine.Stop();
}

// Used after a workspace change, where m_autoStart decides. SaveIfOpen calls StartEngine directly
// instead, because it restores a state it has seen running.
void CStarloomApp::RestartEngine() {
    if (m_autoStart) StartEngine();
}

void CStarloomApp::SaveOpenWorkspace() {
    if (!m_doc.IsOpen()) return;
    const int zoom = Views().GetZoomPercent();
    // A negative zoom leaves the document's stored value alone. The zoom has to be set before Save
    // to be part of what is written.
    if (zoom >= 0) m_doc.SetZoom(zoom);
    m_doc.Save();
    Views().OnWorkspaceLeaving();
}

// Saves and detaches from the open workspace but does not reset m_doc; the caller replaces it. If
// saving throws, the caller must not go on, since the document is still the open one.
void CStarloomApp::LeaveWorkspace() {
    StopEngine();
    // Running sums of a live mode go to this workspace's cache while it is still the store's.
    WriteKeptStackSums();
    try {
        SaveOpenWorkspace();
    } catch (...) {
        // The open workspace could not be written: it stays open and working.
        RestartEngine();
        throw;
    }
    m_deleted = SDeletedNode{}; // a deletion is undone only in its own workspace
}

void CStarloomApp::LeaveForWorkspace(const CString& fullPath) {
    // The next workspace's lock is taken before the open one is left, so that a refusal leaves
    // the open workspace as it was. Reopening the workspace held keeps its lock.
    const bool held = m_lock.IsHeld() && m_lock.GetWorkspacePath() == fullPath;
    // If LeaveWorkspace throws below, m_lock has not been touched yet and still covers the
    // workspace that stays open.
    CWorkspaceLock fresh;
    if (m_lockWorkspaces && !held) fresh.Acquire(fullPath, m_lockWaitMs);
    LeaveWorkspace();
    if (!held) m_lock.TakeFrom(fresh);
}

// Takes effect at the next workspace change; a lock already held is neither dropped nor taken
// here.
void CStarloomApp::SetWorkspaceLocking(bool lock, int waitMs) {
    m_lockWorkspaces = lock;
    m_lockWaitMs = waitMs;
}

void CStarloomApp::RemoveLeftovers(const CString& fullPath) {
    // Without the lock, another instance could be working in this folder, and its temporary files
    // would look like leftovers.
    if (!m_lock.IsHeld()) return;
    const CString folder = GetFolderPart(fullPath);
    RemoveLeftoverTempFiles(folder);
    RemoveLeftoverTempFiles(AppendPath(folder, kCacheFolderName));
}

// Once the old workspace has been left there is no way back to it: a failure in New or Save ends
// with no lock, an empty document and a stopped engine. Without saveNow, this command does not
// call Save, so the first save comes from a later one.
void CStarloomApp::NewWorkspace(const CString& path, bool saveNow) {
    const CString fullPath = MakeAbsolutePath(path);
    LeaveForWorkspace(fullPath);
    RemoveLeftovers(fullPath);
    try {
        m_doc.New(fullPath);
        if (saveNow) m_doc.Save();
    } catch (...) {
        m_lock.Release();
        m_doc.Reset();
        Views().OnWorkspaceReplaced();
        throw;
    }
    RestartEngine();
    Views().OnWorkspaceReplaced();
}

void CStarloomApp::LoadWorkspace(const CString& path, const FLocateFolder& locate) {
    const CString fullPath = MakeAbsolutePath(path);
    // Taken before the file is read: what is read is what the last holder saved.
    LeaveForWorkspace(fullPath);
    RemoveLeftovers(fullPath);
    CFileBlock block(fullPath);
    CWorkspaceIO io(&block, kWorkspaceVersion, GetFolderPart(fullPath));
    try {
        m_doc.Load(io, fullPath);
    } catch (...) {
        m_lock.Release();
        // Load has reset the document; the engine stays stopped until the next workspace command.
        Views().OnWorkspaceReplaced();
        throw;
    }
    // The document is fully loaded by now, so an error while asking for folders still leaves it
    // open, locked and with its engine restarted, although the caller sees the exception.
    try {
        LocateMissingFolders(io, locate);
    } catch (...) {
        RestartEngine();
        Views().OnWorkspaceReplaced();
        throw;
    }
    RestartEngine();
    Views().OnWorkspaceReplaced();
}

// Works in two passes: the first asks for each missing folder and stores the answer as its map
// value, the second relocates the files. An exception from the callback therefore comes before any
// file has been relocated. Folders the user declined keep their value and are skipped if it is
// empty.
void CStarloomApp::LocateMissingFolders(CWorkspaceIO& io, const FLocateFolder& locate) {
    TMap<CString>& missing = io.GetMissingFolders();
    if (missing.GetCount() == 0 || !locate) return;
    bool located = false;
    missing.ForEach([&](const CString& folder, CString& value) {
        CString chosen;
        if (locate(FormatString("Please locate: '%s'", folder), folder, chosen)) {
            value = chosen;
            located = true;
        }
    });
    if (!located) return;
    missing.ForEach([&](const CString& folder, CString& value) {
        if (!value.IsEmpty()) m_doc.GetRoot().RelocateFiles(folder, value);
    });
}

// The lock is released only after the save has succeeded; if LeaveWorkspace throws, the workspace
// stays open and locked.
void CStarloomApp::CloseWorkspace() {
    LeaveWorkspace();
    m_lock.Release();
    m_doc.Reset();
    RestartEngine();
    Views().OnWorkspaceReplaced();
}

// Saves in place, with the engine stopped so that it does not work on the tree meanwhile. The lock
// and the pending undo are kept, unlike when the workspace is left.
void CStarloomApp::SaveIfOpen() {
    if (!m_doc.IsOpen()) return;
    const bool wasRunning = m_engine.IsRunning();
    StopEngine();
    try {
        SaveOpenWorkspace();
    } catch (...) {
        if (wasRunning) StartEngine();
        throw;
    }
    if (wasRunning) StartEngine();
}

// The sums and the workspace are written while the lock is still held, so no other holder can come
// between.
void CStarloomApp::Shutdown() {
    StopEngine();
    WriteKeptStackSums();
    SaveOpenWorkspace();
    m_lock.Release();
}

// An unchanged selection sends no notification. DeleteImage depends on knowing this and notifies
// the views itself.
void CStarloomApp::Select(IImageNode* node) {
    if (node == m_doc.GetSelection()) return;
    m_doc.SetSelection(node);
    Views().OnSelectionChanged(node);
}

void CStarloomApp::RefreshViews() {
    Views().OnRefreshViews();
}

namespace {

// A node is added under the root (null) or a container; anything else would drop it.
bool AcceptsChildren(IImageNode* target) {
    return !target || target->CanHaveChildren();
}

} // namespace

// The id is only looked at before the node is created and taken afterwards, so a failed creation
// uses up no id. A filter of 0 or a null flag leaves that property unset. The caller owns the
// result.
IImageNode* CStarloomApp::CreateStack(const char* name, int filter, const char* flag) {
    IImageNode* stack = CreateStackNode(m_doc.GetNextNodeId(), name);
    m_doc.TakeNextNodeId();
    if (filter != 0) stack->SetPropertyInt("filter", filter);
    if (flag) stack->SetPropertyBool(flag, true);
    return stack;
}

IImageNode* CStarloomApp::AddAndSelect(IImageNode* target, std::unique_ptr<IImageNode> node) {
    m_doc.AddNode(target, node.get());
    // Ownership is given up only after AddNode has returned; if it throws, the unique_ptr still
    // frees the node.
    IImageNode* added = node.release();
    Views().OnRowsChanged();
    Select(added);
    return added;
}

IImageNode* CStarloomApp::NewLuminanceStack(IImageNode* target) {
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return nullptr;
    return AddAndSelect(target,
                        std::unique_ptr<IImageNode>(CreateStack("Luminance", 0, "hasNewLuminanceButton")));
}

namespace {

// Arguments for CreateStack, shared by the single-colour commands and CreateRGBStack so that both
// make identical colour stacks.
struct SColourStack {
    const char* name;
    int filter;
    const char* flag;
};
const SColourStack kRed{"Red", channelRed, "hasNewRedButton"};
const SColourStack kGreen{"Green", channelGreen, "hasNewGreenButton"};
const SColourStack kBlue{"Blue", channelBlue, "hasNewBlueButton"};

} // namespace

IImageNode* CStarloomApp::NewColourStack(IImageNode* target, const char* name, int filter, const char* flag) {
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return nullptr;
    return AddAndSelect(target, std::unique_ptr<IImageNode>(CreateStack(name, filter, flag)));
}

IImageNode* CStarloomApp::NewRedStack(IImageNode* target) {
    return NewColourStack(target, kRed.name, kRed.filter, kRed.flag);
}

IImageNode* CStarloomApp::NewGreenStack(IImageNode* target) {
    return NewColourStack(target, kGreen.name, kGreen.filter, kGreen.flag);
}

IImageNode* CStarloomApp::NewBlueStack(IImageNode* target) {
    return NewColourStack(target, kBlue.name, kBlue.filter, kBlue.flag);
}

// Builds the whole group detached from the document, taking ids for the parent first, then red,
// green and blue. The caller adds it with a single AddNode.
IImageNode* CStarloomApp::CreateRGBStack() {
    std::unique_ptr<IImageNode> rgb(CreateStack("RGB", 0, nullptr));
    rgb->SetPropertyBool("hasAddImagesButton", false);
    rgb->SetPropertyBool("hasNewRedButton", true);
    rgb->SetPropertyBool("hasNewGreenButton", true);
    rgb->SetPropertyBool("hasNewBlueButton", true);
    for (const SColourStack* colour : {&kRed, &kGreen, &kBlue}) {
        std::unique_ptr<IImageNode> child(CreateStack(colour->name, colour->filter, colour->flag));
        rgb->AddChild(child.get(), -1);
        child.release();
    }
    return rgb.release();
}

IImageNode* CStarloomApp::NewRGBStack(IImageNode* target) {
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return nullptr;
    return AddAndSelect(target, std::unique_ptr<IImageNode>(CreateRGBStack()));
}

// Adds two siblings under the target, a luminance stack and an RGB group, and selects the
// luminance stack.
IImageNode* CStarloomApp::NewLRGBStack(IImageNode* target) {
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return nullptr;
    std::unique_ptr<IImageNode> luminance(CreateStack("Luminance", 0, "hasNewLuminanceButton"));
    m_doc.AddNode(target, luminance.get());
    IImageNode* node = luminance.release();
    try {
        std::unique_ptr<IImageNode> rgb(CreateRGBStack());
        m_doc.AddNode(target, rgb.get());
        rgb.release();
    } catch (...) {
        // The luminance stack is already in the tree and stays there, so the views must hear of it
        // even though the command fails.
        Views().OnRowsChanged();
        throw;
    }
    Views().OnRowsChanged();
    Select(node);
    return node;
}

IImageNode* CStarloomApp::NewOneShotColorStack(IImageNode* target) {
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return nullptr;
    return AddAndSelect(
        target, std::unique_ptr<IImageNode>(CreateStack("Color Image", 0, "hasNewOneShotColorButton")));
}

IImageNode* CStarloomApp::NewFlatFrame(IImageNode* target) {
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return nullptr;
    std::unique_ptr<IImageNode> flats(CreateFlatsNode(m_doc.GetNextNodeId(), "Flats"));
    m_doc.TakeNextNodeId();
    m_doc.AddNode(target, flats.get());
    IImageNode* node = flats.release();
    Views().OnRowsChanged();
    // The selection stays where it was, which is why AddAndSelect is not used here.
    return node;
}

// Needs a stack as target, so null does not stand for the root here. Bias and darks groups are
// both made as flats nodes and differ in the name passed.
IImageNode* CStarloomApp::NewCalibrationGroup(IImageNode* target, const char* name) {
    if (!m_doc.IsOpen() || !target || target->GetNodeType() != typeStack) return nullptr;
    std::unique_ptr<IImageNode> group(CreateFlatsNode(m_doc.GetNextNodeId(), name));
    m_doc.TakeNextNodeId();
    return AddAndSelect(target, std::move(group));
}

IImageNode* CStarloomApp::NewBiasGroup(IImageNode* target) {
    return NewCalibrationGroup(target, "Bias");
}

IImageNode* CStarloomApp::NewDarksGroup(IImageNode* target) {
    return NewCalibrationGroup(target, "Darks");
}

CString DescribeRefusedFiles(const TArray<SRefusedFile>& refused) {
    CString text;
    for (const SRefusedFile& file : refused) {
        if (!text.IsEmpty()) text += "\n";
        text += GetFilenamePart(file.path) + ": " + file.reason;
    }
    return text;
}

// Adds the files in sorted order and collects those that cannot be used instead of stopping at the
// first. Without a `refused` list, refusals are thrown as one message at the end, after the good
// frames were added, so an exception does not mean that nothing changed.
TArray<IImageNode*> CStarloomApp::AddImages(IImageNode* target, const TArray<CString>& paths,
                                            TArray<SRefusedFile>* refused) {
    TArray<IImageNode*> added;
    if (!m_doc.IsOpen() || !AcceptsChildren(target)) return added;

    TArray<CString> sorted = paths;
    SortAsAddImages(sorted);
    // An LRGB or RGB arrangement takes each frame into the stack of its filter's colour.
    SColourStacks colours;
    const bool sortByFilter = FindColourStacks(target, colours);
    // With an RGB stack as target, a frame without a matching colour stack is refused; in any
    // other arrangement it goes into the target itself. A red frame goes to the red stack in both
    // cases.
    const bool coloursOnly = sortByFilter && IsRGBStack(target);
    TArray<SRefusedFile> refusals;
    try {
        for (const CString& path : sorted) {
            std::unique_ptr<IImageNode> node;
            IImageNode* destination = target;
            try {
                node.reset(CreateImageNode(m_doc.GetNextNodeId(), path));
                if (sortByFilter) {
                    const int colour = GetFilterColour(node->GetPropertyString("filterName"));
                    if (colour != channelNone && colours.stacks[colour])
                        destination = colours.stacks[colour];
                    else if (coloursOnly)
                        ThrowMessage(
                            FormatString("%s names no red, green or blue filter (FILTER); an RGB stack "
                                         "takes only frames of those colours.",
                                         GetFilenamePart(path)));
                }
            } catch (const CException& e) {
                // A file that cannot be a frame is left out; running out of memory ends the command.
                if (e.GetCode() == errorOutOfMemory) throw;
                refusals.Add(SRefusedFile{path, e.GetErrorMessage()});
                continue;
            }
            // Reached only by accepted files, so a refused one leaves its id for the next. AddNode
            // lies outside the inner try: its failure ends the command and is not counted as a
            // refusal.
            m_doc.TakeNextNodeId();
            m_doc.AddNode(destination, node.get());
            added.Add(node.release());
        }
    } catch (...) {
        if (!added.IsEmpty()) Views().OnRowsChanged();
        throw;
    }
    Views().OnRowsChanged();
    if (!added.IsEmpty()) Select(added[0]);
    if (refused)
        *refused = std::move(refusals);
    else if (!refusals.IsEmpty())
        ThrowMessage(DescribeRefusedFiles(refusals));
    return added;
}

namespace {

// What a node saves (its envelope with its children), as the workspace file holds it.
std::vector<uint8_t> SaveNodeBytes(IImageNode& node, const CString& folder) {
    constexpr int64_t kReserve = int64_t(1) << 30; // address space only; pages are committed as written
    CWORM memory(kReserve);
    // UndoDelete reads the bytes back with the same version and the document's folder, so both
    // sides must stay in step.
    CWorkspaceIO io(&memory, kWorkspaceVersion, folder);
    node.SaveNode(io);
    return std::vector<uint8_t>(memory.GetPointer(), memory.GetPointer() + memory.GetLength());
}

} // namespace

// The root has no parent and cannot be deleted. Each deletion overwrites the previous one, so undo
// reaches back one step.
void CStarloomApp::DeleteImage(IImageNode* node) {
    if (!node || !node->GetParent()) return;
    IImageNode* parent = node->GetParent();
    SDeletedNode deleted;
    // The bytes, parent and index must be recorded before DeleteNode, while the node is still in
    // the tree.
    deleted.bytes = SaveNodeBytes(*node, m_doc.GetFolder());
    deleted.parent = parent == &m_doc.GetRoot() ? 0 : parent->GetId();
    for (int i = 0; i < parent->GetChildCount(); ++i)
        if (parent->GetChild(i) == node) deleted.index = i;
    deleted.name = node->GetName();
    m_deleted = std::move(deleted);
    IImageNode* next = m_doc.DeleteNode(node->GetParent(), node);
    Views().OnRowsChanged();
    // DeleteNode may already have moved the selection off the removed subtree; the views follow.
    m_doc.SetSelection(next);
    // Select would return early if DeleteNode had already set this selection, and the views would
    // never be told.
    Views().OnSelectionChanged(next);
}

IImageNode* CStarloomApp::UndoDelete() {
    if (!m_doc.IsOpen() || m_deleted.bytes.empty()) return nullptr;
    // The parent is found by id because it may have been deleted or rebuilt since; 0 stands for
    // the root, which also serves when the id is no longer found.
    IImageNode* parent = m_deleted.parent != 0 ? m_doc.GetRoot().FindNodeById(m_deleted.parent) : nullptr;
    if (!parent) parent = &m_doc.GetRoot();
    CMemoryStream stream(m_deleted.bytes.data(), int64_t(m_deleted.bytes.size()));
    CWorkspaceIO io(&stream, kWorkspaceVersion, m_doc.GetFolder());
    std::unique_ptr<IImageNode> node(CreateNodeFromStream(io));
    // The parent may have fewer children now: an index of 5 with 3 children left becomes 3, the
    // end of the list.
    const int index = std::min(m_deleted.index, parent->GetChildCount());
    parent->AddChild(node.get(), index < 0 ? -1 : index);
    IImageNode* restored = node.release();
    // Cleared only once the node is back in the tree, so a failed read keeps the deletion
    // available for another try.
    m_deleted = SDeletedNode{};
    // The node was added to its parent directly, not through m_doc.AddNode, so the row list has to
    // be rebuilt here.
    m_doc.RebuildRows();
    Views().OnRowsChanged();
    Select(restored);
    return restored;
}

void CStarloomApp::Refresh(IImageNode* node) {
    if (!node) return;
    node->Refresh();
    RefreshViews();
}

void CStarloomApp::SaveImageAs(IImageNode* node, const CString& path, const SImageSaveOptions& options) {
    // A node without channels has no image to write, and the command returns without an error; a
    // refused path, in contrast, throws.
    if (!node || node->GetChannelCount() <= 0) return;
    CheckOutputPath(path, &m_doc);
    SaveImageFile(*node, path, options);
}
