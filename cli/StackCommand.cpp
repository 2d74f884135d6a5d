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
#include "cli/CliCommands.h"
#include "stacking/ImageStack.h"
#include "cli/CliSession.h"
#include "cli/NodeInfo.h"
#include "cli/PropertyAssignment.h"
#include "cli/StackInfo.h"
#include "stacking/StackRejectionMethod.h"

namespace {

// A new folder in the temporary folder, removed with everything in it at the end.
class CTemporaryFolder {
public:
    CTemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = base && *base ? base : "/tmp";
        if (pattern.back() != '/') pattern += '/';
        pattern += "starloom-stack-XXXXXX";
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
    std::string m_path;
};

// Removes the workspace file the command created unless the command completes.
// A workspace the command replaces on purpose (--force) gets its old bytes back instead.
class CNewFileGuard {
public:
    CNewFileGuard(const std::string& path, std::string oldBytes, bool replaced)
        : m_path(path), m_oldBytes(std::move(oldBytes)), m_replaced(replaced) {}
    ~CNewFileGuard() {
        if (m_kept) return;
        if (!m_replaced) {
            std::remove(m_path.c_str());
            return;
        }
        std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
        file.write(m_oldBytes.data(), std::streamsize(m_oldBytes.size()));
    }
    CNewFileGuard(const CNewFileGuard&) = delete;
    CNewFileGuard& operator=(const CNewFileGuard&) = delete;
    void Keep() { m_kept = true; }

private:
    std::string m_path;
    std::string m_oldBytes;
    bool m_replaced;
    bool m_kept = false;
};

// The bytes of the file, to put back if the command fails; empty when there is none.
std::string ReadOldWorkspace(const std::string& path, bool& exists) {
    std::ifstream file(path, std::ios::binary);
    exists = bool(file);
    return exists ? std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())
                  : std::string();
}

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

} // namespace

void RunStackCommand(const SStackArgs& args, SCliOutput& io) {
    if (args.files.empty()) ThrowMessage("Name the FITS frames to stack.");
    std::unique_ptr<CTemporaryFolder> temporary;
    std::string workspace = args.workspace;
    if (workspace.empty()) {
        temporary = std::make_unique<CTemporaryFolder>();
        workspace = temporary->GetPath() + "stack.starloom";
    }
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
    bool replacing = false;
    std::string oldBytes = args.force ? ReadOldWorkspace(MakeAbsolutePath(CString(workspace)).Std(), replacing)
                                      : std::string();
    session.Create(workspace, args.force, args.parents);
    CNewFileGuard created(session.Doc().GetPath().Std(), std::move(oldBytes), replacing);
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
    created.Keep();
    session.Step("Done");

    const std::string kept = temporary ? std::string() : session.Doc().GetPath().Std();
    if (session.Finish("stack", kept, output.Std(), true, {stack})) return;
    io.out << output.Std() << '\n' << DescribeStack(*stack) << '\n' << alignment << '\n';
    if (!temporary) io.out << "Workspace: " << kept << '\n';
}
