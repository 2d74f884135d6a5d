/*
 * Carries one command from opening or creating a workspace to its exit state. The constructor
 * keeps the engine idle, so nodes can be added and configured before Update starts it, polls
 * progress until it is idle or cancelled, stops it and then inspects the nodes for failures.
 * Failures leave as exceptions, while files that were merely left out set the shared `partial`
 * flag that Finish turns into the reported exit code. Nothing here saves after computing, so a
 * command that wants its results kept calls Save itself.
 */
#include "cli/CliSession.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/MenuRules.h"
#include "image/ImageStore.h"
#include "app/OutputGuard.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "cli/Cli.h"

// Both settings are made before a workspace is opened or created, because they govern how that
// happens and whether computing begins on its own.
CCliSession::CCliSession(SCliOutput& io) : m_io(io), m_progress(io.err, io.progressInPlace, io.verbosity) {
    m_app.SetAutoStartEngine(false);
    m_app.SetWorkspaceLocking(true, io.lockWaitMs);
}

// An exception inside Update can skip its own StopEngine; stopping here covers that path while the
// members are still alive.
CCliSession::~CCliSession() {
    m_app.StopEngine();
}

void CCliSession::Open(const std::string& path) {
    // There is nobody to ask for another folder, so the callback warns and answers false.
    m_app.LoadWorkspace(CString(path), [this](const CString&, const CString& folder, CString&) {
        Warn("the image folder " + folder.Std() + " no longer exists; its frames are missing.");
        return false;
    });
}

void CCliSession::OpenToRead(const std::string& path) {
    // Must come before the load. Nothing turns locking on again, so it stays off for the rest of
    // the session.
    m_app.SetWorkspaceLocking(false, 0);
    Open(path);
}

void CCliSession::Warn(const std::string& text) {
    if (!m_io.IsQuiet()) m_io.err << "starloom-cli: warning: " << text << '\n';
}

namespace {

// The file starts with the magic number of a workspace file.
bool IsWorkspaceFile(const std::string& path) {
    // A file that cannot be opened or holds fewer than four bytes counts as no workspace, so
    // Create refuses to replace it.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char magic[4] = {};
    const bool read = std::fread(magic, 1, 4, file) == 4;
    std::fclose(file);
    return read && magic[0] == 0x57 && magic[1] == 0x4C && magic[2] == 0x54 && magic[3] == 0x53;
}

} // namespace

// All checks run before NewWorkspace, so a refusal leaves an existing file untouched.
void CCliSession::Create(const std::string& path, bool force, bool createFolders, bool saveNow) {
    if (PathExists(CString(path))) {
        if (!force) ThrowMessage(FormatString("%s already exists; --force replaces it.", CString(path)));
        // The file type is tested first, so a folder or device is refused without being opened for
        // its magic number.
        if (!std::filesystem::is_regular_file(path) || !IsWorkspaceFile(path))
            ThrowMessage(FormatString("%s is not a Starloom workspace; --force replaces only workspaces.",
                                      CString(path)));
    }
    CheckNewFileFolder(CString(path), createFolders);
    m_app.NewWorkspace(CString(path), saveNow);
}

std::string CCliSession::Describe(IImageNode* node) {
    // Null and the root read the same, because Target returns null for commands on the root.
    if (!node || !node->GetParent()) return "the workspace";
    return "node " + std::to_string(node->GetId()) + " (\"" + node->GetName().Std() + "\")";
}

IImageNode* CCliSession::Node(int id, bool allowRoot) {
    IImageNode* node = Doc().GetRoot().FindNodeById(id);
    if (!node) ThrowMessage(FormatString("There is no node %d in %s.", id, GetFilenamePart(Doc().GetPath())));
    // The root is recognised by its address, so the check does not depend on its id.
    if (node == &Doc().GetRoot() && !allowRoot)
        ThrowMessage("Node 1 is the workspace itself; name one of its nodes.");
    return node;
}

IImageNode* CCliSession::Target(int id) {
    // An omitted id (0) and the root's id (1) mean the same here; a negative or unknown id goes on
    // to Node, which throws.
    return id == 0 || id == 1 ? nullptr : Node(id);
}

void CCliSession::Require(IImageNode* target, int commandId, const char* what) {
    // Uses the same menu state as the menus, so a command line cannot do what they would grey out
    // for this target.
    if (!IsMenuItemEnabled(GetImageMenuState(m_app.IsOpen(), target), commandId))
        ThrowMessage(CString(what) + " is not possible for " + Describe(target) + ".");
}

namespace {

// How often the progress is read while the engine computes.
constexpr int kPollMs = 100;

// The first node (children before parents) that still needs an update, preferring one that
// reports why.
void FindUnfinished(IImageNode& node, IImageNode*& unfinished, IImageNode*& failed) {
    // Children are visited first: when a stack waits only because frame 5 under it is unfinished,
    // frame 5 is the one named. The root has no parent and is never reported itself.
    const int count = node.GetChildCount();
    for (int i = 0; i < count; ++i)
        FindUnfinished(*node.GetChild(i), unfinished, failed);
    if (node.GetParent() && node.NeedsUpdate()) {
        if (!unfinished) unfinished = &node;
        // Tracked apart from `unfinished`, since the first unfinished node may carry no reason
        // while a later one does; Update reports the one with a reason first.
        if (!failed && !node.GetUpdateFailure().IsEmpty()) failed = &node;
    }
}

} // namespace

bool CCliSession::Update(const std::atomic<bool>* cancel) {
    IImageNode& root = Doc().GetRoot();
    // Cleared on every call, so Cancelled() speaks of the latest run only, also when that run
    // finds nothing to do.
    m_cancelled = false;
    if (!root.NeedsUpdate()) return false;
    Timed("update", [&] {
        m_app.StartEngine();
        // WaitForIdle returns false when its 100 ms pass with work left, so progress and a cancel
        // request are each looked at about ten times a second.
        while (!m_app.GetEngine().WaitForIdle(kPollMs)) {
            m_progress.Poll(root);
            if (cancel && cancel->load()) {
                m_cancelled = true;
                break;
            }
        }
        // The engine may go idle after the last poll in the loop; this one shows the final state
        // before the progress line is closed.
        m_progress.Poll(root);
        m_progress.Finish();
        // Stopped before the checks below, so they read nodes that no worker is still changing.
        m_app.StopEngine();
    });
    // Unfinished nodes are expected after a cancel, so the failure checks are skipped. The result
    // is still true because work was started; callers tell the cases apart with Cancelled().
    if (m_cancelled) return true;
    if (m_io.IsVerbose()) PrintFigures();

    IImageNode* unfinished = nullptr;
    IImageNode* failed = nullptr;
    FindUnfinished(root, unfinished, failed);
    if (failed)
        ThrowMessage(CString("The update of ") + Describe(failed) + " failed: " + failed->GetUpdateFailure());
    if (unfinished) ThrowMessage(CString("The update of ") + Describe(unfinished) + " did not complete.");
    // A stack none of whose frames could be read made nothing: the run failed.
    std::vector<IImageNode*> stacks;
    CollectStacks(root, stacks);
    for (IImageNode* stack : stacks) {
        const std::string unreadable = DescribeUnreadableStack(*stack);
        if (!unreadable.empty())
            ThrowMessage(CString("No frame of " + Describe(stack) + " could be read: " + unreadable));
    }
    // Results that could not be cached (a full disk, a cache folder that cannot be written) are
    // good but will be computed again next time: said once per reason.
    const CString cacheFailure = CImageStore::TakeFirstCacheFailure();
    if (!cacheFailure.IsEmpty()) Warn("results could not be kept in the cache: " + cacheFailure.Std());
    return true;
}

void CCliSession::Save() {
    m_app.SaveIfOpen();
}

void CCliSession::PrintFigures() {
    std::vector<IImageNode*> stacks;
    CollectStacks(Doc().GetRoot(), stacks);
    for (IImageNode* stack : stacks) {
        // Indexing a const JSON object requires the key to exist, so the summary must hold
        // "leftOut" for every stack, if only as an empty array.
        const OrderedJson summary = StackSummaryToJson(*stack);
        m_progress.Detail(DescribeStack(*stack));
        for (const OrderedJson& frame : summary["leftOut"])
            m_progress.Detail("  left out: " + frame["file"].get<std::string>() + " (" +
                              frame["reason"].get<std::string>() + ")");
        const OrderedJson node = NodeToJson(*stack);
        // Stacks whose JSON has no frame list get only the lines above.
        if (!node.contains("frames")) continue;
        for (const OrderedJson& frame : node["frames"]) {
            char line[160];
            // A key missing from the frame prints as 0, and a line longer than the buffer is cut,
            // not overrun.
            std::snprintf(
                line, sizeof line, "  frame %d: %d stars, offset (%.2f, %.2f), rotation %.3f, level %.1f",
                frame.value("id", 0), frame.value("stars", 0), frame.value("offsetX", 0.0),
                frame.value("offsetY", 0.0), frame.value("rotation", 0.0), frame.value("histogramPeak", 0.0));
            m_progress.Detail(line);
        }
    }
}

bool CCliSession::Finish(const std::string& command, const std::string& workspace, const std::string& output,
                         bool updated, const std::vector<IImageNode*>& stacks) {
    // Only ever set, never cleared, so files refused earlier by AddFrames still count. It has to
    // precede the JSON below, which reports the exit code derived from it.
    if (HasUnplannedLeftOuts(stacks)) m_io.partial = true;
    if (!m_io.json) return false;
    m_io.out << JsonText(RunSummaryToJson(command, workspace, output, updated, stacks, m_timings, Seconds(),
                                          m_io.partial ? kExitPartial : kExitDone))
             << '\n';
    return true;
}

TArray<IImageNode*> CCliSession::AddFrames(IImageNode* target, const TArray<CString>& paths) {
    TArray<SRefusedFile> refused;
    // Refusals are collected instead of thrown, so one bad file does not stop the others.
    TArray<IImageNode*> added = m_app.AddImages(target, paths, &refused);
    for (const SRefusedFile& file : refused)
        m_io.err << "starloom-cli: " << GetFilenamePart(file.path).Std()
                 << " was not added: " << file.reason.Std() << '\n';
    if (!refused.IsEmpty()) m_io.partial = true;
    return added;
}

std::string CCliSession::KindOfFrames(const TArray<CString>& paths) {
    // Files that cannot be read are refused when they are added; the first readable one decides.
    CString firstFailure;
    for (const CString& path : paths) {
        try {
            std::unique_ptr<IImageNode> frame(CreateImageNode(0, path));
            // Returns at the first readable file; later frames of another kind do not change the
            // answer.
            return frame->GetPropertyBool("isCCDImage") ? "luminance" : "color";
        } catch (const CException& e) {
            // Running out of memory says nothing about the file, so it ends the search instead of
            // counting as a refusal.
            if (e.GetCode() == errorOutOfMemory) throw;
            if (firstFailure.IsEmpty()) firstFailure = GetFilenamePart(path) + ": " + e.GetErrorMessage();
        }
    }
    // An empty list leaves no failure recorded and gets the general message. No return follows, so
    // ThrowMessage must not come back.
    ThrowMessage(firstFailure.IsEmpty() ? CString("Name the FITS frames to stack.") : firstFailure);
}

IImageNode* CCliSession::NewStack(const std::string& kind) {
    IImageNode* stack = nullptr;
    if (kind == "luminance")
        stack = m_app.NewLuminanceStack(nullptr);
    else if (kind == "red")
        stack = m_app.NewRedStack(nullptr);
    else if (kind == "green")
        stack = m_app.NewGreenStack(nullptr);
    else if (kind == "blue")
        stack = m_app.NewBlueStack(nullptr);
    else if (kind == "color")
        stack = m_app.NewOneShotColorStack(nullptr);
    // Colour pictures in one go: the frames are sorted into the colour stacks by their filter.
    else if (kind == "rgb")
        stack = m_app.NewRGBStack(nullptr);
    else if (kind == "lrgb") {
        // The luminance stack is made first because NewLRGBStack takes it as its argument, and it
        // is also the node returned. If the second step fails, the pointer is cleared so the
        // shared check below throws.
        stack = m_app.NewLuminanceStack(nullptr);
        if (stack) stack->SetPropertyString("name", "LRGB");
        if (stack && !m_app.NewLRGBStack(stack)) stack = nullptr;
    } else
        ThrowMessage(CString("There is no kind of stack called \"" + kind + "\"."));
    if (!stack) ThrowMessage("The stack could not be created.");
    return stack;
}
