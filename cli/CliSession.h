#pragma once
// CCliSession: one command's use of a workspace: the application with the engine kept stopped
// until results are asked for, node lookup by id with clear messages, the menus' rules for what
// may be done to a node, the engine run to completion with progress, and the save.
//
// Threading: the controlling thread; Update runs the engine's workers while it waits.
#include <atomic>
#include <string>

#include "app/StarloomApp.h"
#include "cli/CliCommands.h"
#include "cli/ProgressPrinter.h"
#include "cli/RunSummary.h"

class CCliSession {
public:
    explicit CCliSession(SCliOutput& io);
    // Stops the engine; nothing is saved unless Save was called.
    ~CCliSession();
    CCliSession(const CCliSession&) = delete;
    CCliSession& operator=(const CCliSession&) = delete;

    CStarloomApp& App() { return m_app; }
    CWorkspaceDoc& Doc() { return m_app.GetDocument(); }

    // Opens an existing workspace file; image folders that no longer exist are reported on the
    // error stream (their frames stay missing).
    void Open(const std::string& path);
    // Opens it without taking its lock, for a command that never saves: it may run while
    // another Starloom edits the workspace.
    void OpenToRead(const std::string& path);
    // Creates and saves a new workspace; a file that exists already is refused, unless `force`
    // and it is a Starloom workspace (never a frame or any other file). A missing folder is
    // refused unless `createFolders`.
    // With `saveNow` false the file is first written by Save (see CStarloomApp::NewWorkspace).
    void Create(const std::string& path, bool force = false, bool createFolders = false, bool saveNow = true);

    // The node of that id; the root (id 1) only when allowRoot. Throws for any other id.
    IImageNode* Node(int id, bool allowRoot = false);
    // The target of a node command: null (the root's commands) for 0 and 1, else Node(id).
    IImageNode* Target(int id);
    // "the workspace" or "node 3 (\"Luminance\")", for messages.
    static std::string Describe(IImageNode* node);
    // Throws unless the menus offer the command for the target; `what` names it in the message.
    void Require(IImageNode* target, int commandId, const char* what);

    // Runs the engine until nothing needs an update, printing progress. Returns false (and
    // starts nothing) when everything was up to date; throws when something could not be
    // brought up to date, naming the nodes and their failures. When `cancel` turns true the
    // engine is stopped part way (what is done stays valid) and Cancelled() tells so.
    bool Update(const std::atomic<bool>* cancel = nullptr);
    bool Cancelled() const { return m_cancelled; }

    // Adds the frame files under the target as Add Images does. Each file that is refused is
    // named with its reason on the error stream (even when quiet) and makes the run partly done
    // (exit code 3); the frames that could be added come back.
    TArray<IImageNode*> AddFrames(IImageNode* target, const TArray<CString>& paths);

    // The stack kind the frames ask for: one-shot colour when the first frame that can be read is
    // one. Throws the first file's refusal when none can be read.
    static std::string KindOfFrames(const TArray<CString>& paths);
    // A new stack of that kind ("luminance", "red", "green", "blue", "color") under the root.
    IImageNode* NewStack(const std::string& kind);
    // Writes the workspace file.
    void Save();
    // Reports a step of the command on the progress stream.
    void Step(const std::string& text) { m_progress.Step(text); }
    // A warning on the error stream, unless quiet.
    void Warn(const std::string& text);

    // Runs `work` as the named step of the command and records how long it took.
    template <typename F> void Timed(const std::string& step, F&& work) {
        const double start = m_progress.Seconds();
        work();
        m_timings.emplace_back(step, m_progress.Seconds() - start);
    }
    const CRunTimings& Timings() const { return m_timings; }
    double Seconds() const { return m_progress.Seconds(); }

    // Ends a computing command: marks the run partly done when a stack among `stacks` left out
    // frames the user did not, and prints its summary object when the command line asked for
    // JSON. Returns true when the JSON object was printed (the text results are then not).
    // `workspace` empty: the workspace is not kept (a temporary one).
    bool Finish(const std::string& command, const std::string& workspace, const std::string& output,
                bool updated, const std::vector<IImageNode*>& stacks);

private:
    // With -v: the figures behind each stack's result, after an update.
    void PrintFigures();

    SCliOutput& m_io;
    CProgressPrinter m_progress;
    CStarloomApp m_app;
    CRunTimings m_timings;
    bool m_cancelled = false;
};
