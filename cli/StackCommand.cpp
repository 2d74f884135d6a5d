// The stack subcommand: a workspace, a stack of the frames, the update, the TIFF export.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Path.h"
#include "cli/CliCommands.h"
#include "cli/CliSession.h"
#include "cli/NodeInfo.h"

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

// The stack kind the frames ask for: one-shot colour when the first frame is one.
std::string KindOfFrames(const std::string& firstFile) {
    const CString path = MakeAbsolutePath(CString(firstFile));
    std::unique_ptr<IImageNode> frame;
    try {
        frame.reset(CreateImageNode(0, path));
    } catch (const CException& e) {
        ThrowMessage(GetFilenamePart(path) + ": " + e.GetErrorMessage());
    }
    return frame->GetPropertyBool("isCCDImage") ? "luminance" : "color";
}

// Removes the workspace file the command created unless the command completes.
class CNewFileGuard {
public:
    explicit CNewFileGuard(const std::string& path) : m_path(path) {}
    ~CNewFileGuard() {
        if (!m_kept) std::remove(m_path.c_str());
    }
    CNewFileGuard(const CNewFileGuard&) = delete;
    CNewFileGuard& operator=(const CNewFileGuard&) = delete;
    void Keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

IImageNode* NewStack(CStarloomApp& app, const std::string& kind) {
    if (kind == "luminance") return app.NewLuminanceStack(nullptr);
    if (kind == "red") return app.NewRedStack(nullptr);
    if (kind == "green") return app.NewGreenStack(nullptr);
    if (kind == "blue") return app.NewBlueStack(nullptr);
    if (kind == "color") return app.NewOneShotColorStack(nullptr);
    ThrowMessage(CString("There is no kind of stack called \"" + kind + "\"."));
}

// The FITS files a calibration option names: a file as it is, a folder as every ".fts" and ".fit"
// file in it (not its sub-folders).
TArray<CString> ExpandFramePaths(const std::vector<std::string>& items) {
    TArray<CString> paths;
    for (const std::string& item : items) {
        const CString path = MakeAbsolutePath(CString(item));
        std::error_code error;
        if (!std::filesystem::is_directory(path.Std(), error)) {
            paths.Add(path);
            continue;
        }
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(path.Std(), error)) {
            if (!entry.is_regular_file(error)) continue;
            const CString extension = GetExtension(CString(entry.path().filename().string()));
            if (extension.EqualsNoCase("fts") || extension.EqualsNoCase("fit")) files.push_back(entry.path().string());
        }
        if (error) ThrowMessage(FormatString("Unable to read the folder %s.", path));
        if (files.empty()) ThrowMessage(FormatString("The folder %s holds no FITS frames.", path));
        std::sort(files.begin(), files.end());
        for (const std::string& file : files)
            paths.Add(CString(file));
    }
    return paths;
}

// Adds a calibration group of the given kind with the named frames under the stack.
void AddCalibrationFrames(CCliSession& session, IImageNode* stack, const std::vector<std::string>& items,
                          IImageNode* (CStarloomApp::*create)(IImageNode*)) {
    if (items.empty()) return;
    const TArray<CString> paths = ExpandFramePaths(items);
    IImageNode* group = (session.App().*create)(stack);
    if (!group) ThrowMessage("The calibration group could not be created.");
    CString failed;
    try {
        session.App().AddImages(group, paths, &failed);
    } catch (const CException& e) {
        ThrowMessage(GetFilenamePart(failed) + ": " + e.GetErrorMessage());
    }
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
    const std::string kind = args.kind.empty() ? KindOfFrames(args.files[0]) : args.kind;

    CCliSession session(io);
    session.Create(workspace);
    CNewFileGuard created(session.Doc().GetPath().Std());
    IImageNode* stack = NewStack(session.App(), kind);
    if (!stack) ThrowMessage("The stack could not be created.");
    TArray<CString> paths;
    for (const std::string& file : args.files)
        paths.Add(MakeAbsolutePath(CString(file)));
    CString failed;
    try {
        session.App().AddImages(stack, paths, &failed);
    } catch (const CException& e) {
        ThrowMessage(GetFilenamePart(failed) + ": " + e.GetErrorMessage());
    }
    AddCalibrationFrames(session, stack, args.bias, &CStarloomApp::NewBiasGroup);
    AddCalibrationFrames(session, stack, args.darks, &CStarloomApp::NewDarksGroup);
    AddCalibrationFrames(session, stack, args.flats, &CStarloomApp::NewFlatFrame);
    stack->SetPropertyBool("useDrizzle", args.drizzle);
    stack->SetPropertyBool("useSynthFlatField", args.fixGradients);
    stack->SetPropertyBool("hdrCurvesProcessEnabled", args.hdr);
    stack->SetPropertyBool("rlDeconvolutionProcessEnabled", args.rl);

    session.Update();
    const CString output = MakeAbsolutePath(CString(args.output));
    if (stack->GetChannelCount() <= 0) ThrowMessage("The stack has no image to save.");
    session.Step("Exporting " + GetFilenamePart(output).Std());
    session.App().SaveImageAs(stack, output);
    session.Step("Saving the workspace");
    session.Save();
    created.Keep();
    session.Step("Done");

    io.out << output.Std() << '\n' << DescribeStack(*stack) << '\n';
    if (!temporary) io.out << "Workspace: " << session.Doc().GetPath().Std() << '\n';
}
