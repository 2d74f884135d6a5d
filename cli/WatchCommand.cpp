// The watch subcommand: live stacking. Frames a capture program writes into a folder are added
// to a stack one by one as each becomes complete; after every frame the stack is brought up to
// date, the output picture replaced (the export writes a temporary file and renames it) and the
// workspace saved, so that the night's work is never more than one frame behind on disk.
// Ctrl+C (SIGINT) or SIGTERM stops the watch between steps, or the update part way; either way
// the workspace is saved consistent and the same command continues it.
#include <atomic>
#include <csignal>
#include <memory>

#include "base/Exception.h"
#include "base/Path.h"
#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "app/FolderWatcher.h"
#include "cli/LiveFigures.h"
#include "fits/FITSImage.h"
#include "stacking/StackResume.h"

namespace {

std::atomic<bool> g_stopWatching{false};

extern "C" void OnStopSignal(int) {
    g_stopWatching.store(true);
}

// Catches SIGINT and SIGTERM for the length of the watch (without SA_RESTART, so that a wait
// returns at once) and puts the previous handlers back afterwards.
class CStopSignals {
public:
    CStopSignals() {
        g_stopWatching.store(false);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~CStopSignals() {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
    }
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

// The first stack of the workspace, or the one the command line names.
IImageNode* FindStack(CCliSession& session, int id) {
    if (id != 0) {
        IImageNode* node = session.Node(id);
        if (node->GetNodeType() != typeStack)
            ThrowMessage(CString(CCliSession::Describe(node) + " is not a stack."));
        return node;
    }
    IImageNode& root = session.Doc().GetRoot();
    for (int i = 0; i < root.GetChildCount(); ++i)
        if (root.GetChild(i)->GetNodeType() == typeStack) return root.GetChild(i);
    return nullptr;
}

void IgnoreFramesOf(IImageNode& node, CFolderWatcher& watcher) {
    if (CFITSImage* fits = dynamic_cast<CFITSImage*>(&node)) watcher.Ignore(fits->GetPath().Std());
    for (int i = 0; i < node.GetChildCount(); ++i)
        IgnoreFramesOf(*node.GetChild(i), watcher);
}

// Each channel keeps its running sums while the watch lasts, so a new frame is added to them
// instead of restacking every frame before it.
class CKeepSumsScope {
public:
    CKeepSumsScope() { SetKeepStackSums(true); }
    ~CKeepSumsScope() { SetKeepStackSums(false); }
    CKeepSumsScope(const CKeepSumsScope&) = delete;
    CKeepSumsScope& operator=(const CKeepSumsScope&) = delete;
};

// Live stacking aligns on the night's first frame: a later frame with more stars would otherwise
// become the reference and move every frame before it, so each new frame could not simply be
// added. A stack that names its reference already keeps it.
void PinReference(IImageNode& stack) {
    if (!stack.GetPropertyString("referenceFrame").IsEmpty()) return;
    for (int i = 0; i < stack.GetChildCount(); ++i)
        if (dynamic_cast<CFITSImage*>(stack.GetChild(i))) {
            stack.SetPropertyString("referenceFrame", stack.GetChild(i)->GetName());
            return;
        }
}

bool StopRequested(const SWatchArgs& args, int added) {
    return g_stopWatching.load() || (args.stopAfter > 0 && added >= args.stopAfter);
}

} // namespace

void RunWatchCommand(const SWatchArgs& args, SCliOutput& io) {
    CStopSignals signals;
    CKeepSumsScope keepSums;
    const std::string folder = MakeAbsolutePath(CString(args.folder)).Std();
    const CString output = MakeAbsolutePath(CString(args.output));
    CCliSession session(io);
    const bool existing = PathExists(CString(args.workspace));
    if (existing)
        session.Open(args.workspace);
    else
        session.Create(args.workspace);
    IImageNode* stack = FindStack(session, args.node);
    if (stack) PinReference(*stack);

    CFolderWatcher watcher(folder, std::chrono::milliseconds(args.settleMs));
    IgnoreFramesOf(session.Doc().GetRoot(), watcher);
    session.Step("Watching " + folder);
    // A workspace continued after an interruption may have work left from its last frame.
    if (existing && stack && session.Update(&g_stopWatching) && !session.Cancelled() &&
        stack->GetChannelCount() > 0)
        session.App().SaveImageAs(stack, output);

    int added = 0;
    auto idleSince = std::chrono::steady_clock::now();
    while (!StopRequested(args, added)) {
        const std::vector<std::string> files = watcher.Poll(std::chrono::milliseconds(args.pollMs));
        if (files.empty()) {
            if (args.idleExitSeconds > 0 &&
                std::chrono::steady_clock::now() - idleSince >= std::chrono::seconds(args.idleExitSeconds))
                break;
            continue;
        }
        for (const std::string& file : files) {
            if (StopRequested(args, added)) break;
            idleSince = std::chrono::steady_clock::now();
            const CString path(file);
            // With -v each frame's step shows how long adding it took, from the file found
            // complete to its picture and workspace written.
            session.Step("Adding " + GetFilenamePart(path).Std());
            try {
                TArray<CString> paths;
                paths.Add(path);
                if (!stack)
                    stack =
                        session.NewStack(args.kind.empty() ? CCliSession::KindOfFrames(paths) : args.kind);
                TArray<SRefusedFile> refused;
                session.App().AddImages(stack, paths, &refused);
                if (!refused.IsEmpty()) ThrowMessage(refused[0].reason);
                PinReference(*stack);
            } catch (const CException& e) {
                // A frame that cannot be read is named and skipped; the night goes on.
                io.out << "skipped " << GetFilenamePart(path).Std() << ": " << e.GetErrorMessage().Std()
                       << '\n';
                io.out.flush();
                session.Step("Watching " + folder);
                continue;
            }
            ++added;
            IImageNode* frame = stack->FindImageByFilename(path);
            try {
                session.Update(&g_stopWatching);
            } catch (const CException& e) {
                io.out << "not stacked " << GetFilenamePart(path).Std() << ": " << e.GetErrorMessage().Std()
                       << '\n';
            }
            if (session.Cancelled()) break;
            if (stack->GetChannelCount() > 0) session.App().SaveImageAs(stack, output);
            session.Save();
            io.out << DescribeLiveFrame(*stack, frame) << '\n';
            io.out.flush();
            session.Step("Watching " + folder);
        }
    }
    // The running sums go to the cache, so that the next watch continues from them.
    WriteKeptStackSums();
    session.Save();
    session.Step("Watch stopped after " + std::to_string(added) + " new frame" + (added == 1 ? "" : "s"));
}
