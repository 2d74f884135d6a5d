// The stack subcommand: a workspace, a stack of the frames, the update, the TIFF export.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include "app/FramePaths.h"
#include "app/OutputGuard.h"
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "base/ReplaceFile.h"
#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "cli/NodeInfo.h"
#include "cli/PropertyAssignment.h"
#include "cli/StackInfo.h"
#include "image/ImageStore.h"
#include "stacking/ImageStack.h"
#include "stacking/StackRejectionMethod.h"

namespace {

// The process id in a name that starts with `prefix` and goes on with "<pid>" and then the end
// or `separator`; 0 for any other name.
int ProcessInName(const std::string& name, const std::string& prefix, char separator) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t end = prefix.size();
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    if (end == prefix.size() || end - prefix.size() > 9) return 0;
    if (end < name.size() && name[end] != separator) return 0;
    return std::stoi(name.substr(prefix.size(), end - prefix.size()));
}

// The entries of `folder` named `prefix` + "<pid>" (+ `separator` ...) of processes that no
// longer run.
std::vector<std::filesystem::path> LeftoversOfEndedProcesses(const std::filesystem::path& folder,
                                                             const std::string& prefix, char separator) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const int pid = ProcessInName(it->path().filename().string(), prefix, separator);
        if (pid > 0 && !IsProcessRunning(pid)) found.push_back(it->path());
    }
    return found;
}

// A new folder in the temporary folder, removed with everything in it at the end. Its name holds
// the process id, so that the folders of killed stack commands are removed by the next one.
class CTemporaryFolder {
public:
    CTemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string folder = base && *base ? base : "/tmp";
        if (folder.back() != '/') folder += '/';
        std::error_code error;
        for (const std::filesystem::path& leftover : LeftoversOfEndedProcesses(folder, kPrefix, '-'))
            std::filesystem::remove_all(leftover, error);
        std::string pattern = folder + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (!mkdtemp(pattern.data())) throw CException(errorInvalidPath, CString(pattern));
        m_path = pattern + "/";
    }
    ~CTemporaryFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    CTemporaryFolder(const CTemporaryFolder&) = delete;
    CTemporaryFolder& operator=(const CTemporaryFolder&) = delete;

    const std::string& GetPath() const { return m_path; }

private:
    static constexpr const char* kPrefix = "starloom-stack-";
    std::string m_path;
};

// While a stack command makes its workspace, a marker ".<name>.stack-<pid>" stands beside it.
// The workspace file is written only at the end, so a killed command leaves none, or (killed
// after that save) a finished one with the marker of a process that no longer runs: the same
// command run again may then replace it. The marker goes when the command ends.
class CStackMarker {
public:
    explicit CStackMarker(const std::string& workspace) {
        const std::filesystem::path path(workspace);
        m_prefix = "." + path.filename().string() + ".stack-";
        m_folder = path.parent_path();
    }
    ~CStackMarker() {
        if (m_path.empty()) return;
        std::error_code error;
        std::filesystem::remove(m_path, error);
    }
    CStackMarker(const CStackMarker&) = delete;
    CStackMarker& operator=(const CStackMarker&) = delete;

    // Removes the markers of killed stack commands; true when there was one.
    bool RemoveLeftovers() {
        bool found = false;
        std::error_code error;
        for (const std::filesystem::path& leftover : LeftoversOfEndedProcesses(m_folder, m_prefix, '\0'))
            found = std::filesystem::remove(leftover, error) || found;
        return found;
    }
    // Puts this command's marker beside the workspace.
    void Place() {
        m_path = (m_folder / (m_prefix + std::to_string(::getpid()))).string();
        std::ofstream(m_path) << ::getpid() << '\n';
    }

private:
    std::filesystem::path m_folder;
    std::string m_prefix;
    std::string m_path;
};

// Adds a calibration group of the given kind with the named frames under the stack.
void AddCalibrationFrames(CCliSession& session, IImageNode* stack, const std::vector<std::string>& items,
                          IImageNode* (CStarloomApp::*create)(IImageNode*)) {
    if (items.empty()) return;
    TArray<CString> named;
    for (const std::string& item : items)
        named.Add(MakeAbsolutePath(CString(item)));
    const TArray<CString> paths = ExpandFramePaths(named);
    IImageNode* group = (session.App().*create)(stack);
    if (!group) ThrowMessage("The calibration group could not be created.");
    session.AddFrames(group, paths);
}

// Keeps the image store from writing cache files only a later opening would read, while it lives.
class CCacheForThisRunOnly {
public:
    explicit CCacheForThisRunOnly(bool active) : m_active(active) {
        if (m_active) GetImageStore().SetCacheKeptForReopening(false);
    }
    ~CCacheForThisRunOnly() {
        if (m_active) GetImageStore().SetCacheKeptForReopening(true);
    }
    CCacheForThisRunOnly(const CCacheForThisRunOnly&) = delete;
    CCacheForThisRunOnly& operator=(const CCacheForThisRunOnly&) = delete;

private:
    bool m_active;
};

} // namespace

void RunStackCommand(const SStackArgs& args, SCliOutput& io) {
    if (args.files.empty()) ThrowMessage("Name the FITS frames to stack.");
    std::unique_ptr<CTemporaryFolder> temporary;
    std::string workspace = args.workspace;
    if (workspace.empty()) {
        temporary = std::make_unique<CTemporaryFolder>();
        workspace = temporary->GetPath() + "stack.starloom";
    }
    // Nobody opens a temporary workspace again: what its cache would keep for that is not written.
    const CCacheForThisRunOnly cacheForThisRun(temporary != nullptr);
    TArray<CString> named;
    for (const std::string& file : args.files)
        named.Add(MakeAbsolutePath(CString(file)));
    const TArray<CString> paths = ExpandFramePaths(named);
    const std::string kind = args.kind.empty() ? CCliSession::KindOfFrames(paths) : args.kind;

    // The output is checked before the workspace is created or replaced, so that a refused
    // request leaves every file as it was and computes nothing.
    const CString output = MakeAbsolutePath(CString(args.output));
    CheckOutputPath(output, nullptr, paths);
    if (IsSameFile(output, MakeAbsolutePath(CString(workspace))))
        ThrowMessage(FormatString("%s is the workspace of the stack; name another file to write.", output));

    CCliSession session(io);
    // The workspace of a stack command that was killed is made again by this one.
    CStackMarker marker(MakeAbsolutePath(CString(workspace)).Std());
    const bool leftover = !temporary && marker.RemoveLeftovers();
    // The file is first written at the end: a command that fails or is killed leaves none
    // (and the workspace it was to replace as it was).
    session.Create(workspace, args.force || leftover, args.parents, /*saveNow=*/false);
    if (!temporary) marker.Place();
    IImageNode* stack = session.NewStack(kind);
    if (session.AddFrames(stack, paths).IsEmpty()) ThrowMessage("None of the frames could be added.");
    AddCalibrationFrames(session, stack, args.bias, &CStarloomApp::NewBiasGroup);
    AddCalibrationFrames(session, stack, args.darks, &CStarloomApp::NewDarksGroup);
    AddCalibrationFrames(session, stack, args.flats, &CStarloomApp::NewFlatFrame);
    stack->SetPropertyBool("useDrizzle", args.drizzle);
    stack->SetPropertyBool("useSynthFlatField", args.fixGradients);
    stack->SetPropertyBool("hdrCurvesProcessEnabled", args.hdr);
    stack->SetPropertyBool("rlDeconvolutionProcessEnabled", args.rl);
    stack->SetPropertyInt("rejection", RejectionMethodFromName(args.rejection.c_str()));
    stack->SetPropertyInt("whiteBalance", args.whiteBalance == "camera" ? whiteBalanceCamera : whiteBalanceNone);
    if (args.kappa > 0.0f) {
        stack->SetPropertyFloat("kappaLow", args.kappa);
        stack->SetPropertyFloat("kappaHigh", args.kappa);
    }
    for (const std::string& setting : args.settings)
        ApplyPropertyAssignment(*stack, setting);
    // A reference that names no frame would silently align on another one.
    if (auto* imageStack = dynamic_cast<CImageStack*>(stack)) {
        const CString reference = imageStack->GetUnmatchedReference();
        if (!reference.IsEmpty())
            ThrowMessage(FormatString("The reference frame %s is not one of the frames to stack.", reference));
    }

    session.Update();
    // The stack is made when at least one frame went into it; the frames left out are named.
    int stacked = 0;
    const std::string alignment = DescribeAlignment(*stack, stacked);
    if (stacked == 0) ThrowMessage(CString("No frame could be stacked: " + alignment + "."));
    if (stack->GetChannelCount() <= 0) ThrowMessage("The stack has no image to save.");
    session.Step("Exporting " + GetFilenamePart(output).Std());
    SImageSaveOptions saveOptions;
    saveOptions.processed = args.processed;
    session.Timed("export", [&] { session.App().SaveImageAs(stack, output, saveOptions); });
    session.Step("Saving the workspace");
    session.Timed("save", [&] { session.Save(); });
    session.Step("Done");

    const std::string kept = temporary ? std::string() : session.Doc().GetPath().Std();
    if (session.Finish("stack", kept, output.Std(), true, {stack})) return;
    io.out << output.Std() << '\n' << DescribeStack(*stack) << '\n' << alignment << '\n';
    if (!temporary) io.out << "Workspace: " << kept << '\n';
}
