#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <new>
#include <tuple>

#include "app/StarloomCore.h"
#include "base/Exception.h"
#include "base/Library.h"
#include "cli/CliCommands.h"
#include "image/ImageStore.h"

namespace {

// Library start and stop around one run, also when the run throws.
class CLibraryScope {
public:
    CLibraryScope() : m_started(StartLibrary()) {}
    ~CLibraryScope() {
        if (m_started) ShutdownLibrary();
    }
    bool IsStarted() const { return m_started; }

private:
    bool m_started;
};

class CStoreScope {
public:
    CStoreScope() { Reset(); }
    ~CStoreScope() { Reset(); }

private:
    static void Reset() {
        CImageStore& store = GetImageStore();
        store.FreeAll();
        store.SetCacheFolder(CString());
    }
};

const std::vector<std::string> kStackKinds = {"luminance", "red", "green", "blue", "color"};
const std::vector<std::string> kAddKinds = {"luminance", "red",   "green", "blue", "rgb",
                                            "lrgb",      "color", "flats", "bias", "darks"};

} // namespace

int RunStarloomCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                   bool progressInPlace) {
    CLI::App app{"Starloom: aligns, stacks and processes astronomical camera frames.", "starloom-cli"};
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    std::function<void(SCliOutput&)> run;

    SStackArgs stack;
    CLI::App* stackCmd = app.add_subcommand(
        "stack", "Stack FITS frames into a new workspace and export the result as a TIFF file.");
    stackCmd->add_option("-o,--output", stack.output, "TIFF file to write")->required();
    stackCmd->add_option("--workspace", stack.workspace,
                         "workspace file to create (default: a temporary one)");
    stackCmd->add_option("--kind", stack.kind, "kind of stack (default: by the first frame)")
        ->check(CLI::IsMember(kStackKinds));
    stackCmd->add_flag("--drizzle", stack.drizzle, "stack at doubled resolution");
    stackCmd->add_flag("--fix-gradients", stack.fixGradients, "even out the sky background");
    stackCmd->add_flag("--hdr,!--no-hdr", stack.hdr, "HDR brighten (off unless asked)");
    stackCmd->add_flag("--rl,!--no-rl", stack.rl, "RL sharpen (off unless asked)");
    // Each occurrence takes one path, so the frames after it stay frames.
    for (auto [name, paths, what] :
         {std::tuple{"--bias", &stack.bias, "bias"}, std::tuple{"--darks", &stack.darks, "dark"},
          std::tuple{"--flats", &stack.flats, "flat"}})
        stackCmd
            ->add_option(name, *paths,
                         std::string(what) + " frames: a FITS file or a folder of them (repeatable)")
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    stackCmd->add_option("files", stack.files, "FITS frames")->required();
    stackCmd->callback([&] { run = [&](SCliOutput& io) { RunStackCommand(stack, io); }; });

    std::string newWorkspace;
    CLI::App* newCmd = app.add_subcommand("new", "Create an empty workspace.");
    newCmd->add_option("workspace", newWorkspace, "workspace file to create")->required();
    newCmd->callback([&] { run = [&](SCliOutput& io) { RunNewCommand(newWorkspace, io); }; });

    SAddArgs add;
    CLI::App* addCmd =
        app.add_subcommand("add", "Add a stack or a flat-frame group; prints the new node ids.");
    addCmd->add_option("workspace", add.workspace, "workspace file")->required();
    addCmd->add_option("--parent", add.parent, "node to add it to (default: the workspace itself)");
    addCmd->add_option("--stack", add.stack, "what to add")->required()->check(CLI::IsMember(kAddKinds));
    addCmd->callback([&] { run = [&](SCliOutput& io) { RunAddCommand(add, io); }; });

    SAddImagesArgs addImages;
    CLI::App* addImagesCmd =
        app.add_subcommand("add-images", "Add FITS frames to a node; prints the new node ids.");
    addImagesCmd->add_option("workspace", addImages.workspace, "workspace file")->required();
    addImagesCmd->add_option("--parent", addImages.parent,
                             "node to add them to (default: the workspace itself)");
    addImagesCmd->add_option("files", addImages.files, "FITS frames")->required();
    addImagesCmd->callback([&] { run = [&](SCliOutput& io) { RunAddImagesCommand(addImages, io); }; });

    SSetArgs set;
    CLI::App* setCmd = app.add_subcommand("set", "Set named properties of a node.");
    setCmd->add_option("workspace", set.workspace, "workspace file")->required();
    setCmd->add_option("--node", set.node, "node id")->required();
    setCmd->add_option("assignments", set.assignments, "NAME=VALUE (true/false, integers, numbers, text)")
        ->required();
    setCmd->callback([&] { run = [&](SCliOutput& io) { RunSetCommand(set, io); }; });

    SNodeArgs remove;
    CLI::App* deleteCmd = app.add_subcommand("delete", "Delete a node and everything below it.");
    deleteCmd->add_option("workspace", remove.workspace, "workspace file")->required();
    deleteCmd->add_option("--node", remove.node, "node id")->required();
    deleteCmd->callback([&] { run = [&](SCliOutput& io) { RunDeleteCommand(remove, io); }; });

    std::string updateWorkspace;
    CLI::App* updateCmd = app.add_subcommand("update", "Compute whatever is out of date and save.");
    updateCmd->add_option("workspace", updateWorkspace, "workspace file")->required();
    updateCmd->callback([&] { run = [&](SCliOutput& io) { RunUpdateCommand(updateWorkspace, io); }; });

    SNodeArgs exportArgs;
    CLI::App* exportCmd =
        app.add_subcommand("export", "Update if needed, then save a node's picture as TIFF.");
    exportCmd->add_option("workspace", exportArgs.workspace, "workspace file")->required();
    exportCmd->add_option("--node", exportArgs.node, "node id")->required();
    exportCmd->add_option("-o,--output", exportArgs.output, "TIFF file to write")->required();
    exportCmd->callback([&] { run = [&](SCliOutput& io) { RunExportCommand(exportArgs, io); }; });

    SRenderArgs render;
    CLI::App* renderCmd =
        app.add_subcommand("render", "Draw a node or a FITS file at a display scale into a PNG.");
    renderCmd->add_option("input", render.input, "workspace file (with --node) or FITS file")->required();
    renderCmd->add_option("--node", render.node, "node id (with a workspace)");
    renderCmd->add_option("--zoom", render.zoom, "display scale (default 1)");
    renderCmd->add_option("-o,--output", render.output, "PNG file to write")->required();
    renderCmd->callback([&] { run = [&](SCliOutput& io) { RunRenderCommand(render, io); }; });

    SFileArgs info;
    CLI::App* infoCmd = app.add_subcommand("info", "Describe a workspace and its nodes.");
    infoCmd->add_option("workspace", info.path, "workspace file")->required();
    infoCmd->add_flag("--json", info.json, "one JSON object");
    infoCmd->callback([&] { run = [&](SCliOutput& io) { RunInfoCommand(info, io); }; });

    SFileArgs header;
    CLI::App* headerCmd = app.add_subcommand("header", "List the header keywords of a FITS file.");
    headerCmd->add_option("file", header.path, "FITS file")->required();
    headerCmd->add_flag("--json", header.json, "one JSON object");
    headerCmd->callback([&] { run = [&](SCliOutput& io) { RunHeaderCommand(header, io); }; });

    SFileArgs stars;
    CLI::App* starsCmd = app.add_subcommand("stars", "List the stars found in a FITS file, in plane pixels.");
    starsCmd->add_option("file", stars.path, "FITS file")->required();
    starsCmd->add_flag("--json", stars.json, "one JSON object");
    starsCmd->callback([&] { run = [&](SCliOutput& io) { RunStarsCommand(stars, io); }; });

    SSampleArgs sample;
    CLI::App* sampleCmd = app.add_subcommand("sample", "Write synthetic FITS frames and truth.json.");
    sampleCmd->add_option("folder", sample.folder, "folder to write into")->required();
    sampleCmd->add_option("--camera", sample.camera, "camera short name, or none (default DSI-Pro-III)");
    sampleCmd->add_option("--frames", sample.frames, "number of frames (default 10)");
    sampleCmd->add_option("--seed", sample.seed, "seed of the generated sky (default 1)");
    sampleCmd->add_option("--size", sample.size, "WxH, for --camera none");
    sampleCmd->callback([&] { run = [&](SCliOutput& io) { RunSampleCommand(sample, io); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        return code == 0 ? 0 : 2;
    }

    CLibraryScope library;
    if (!library.IsStarted()) {
        err << "starloom-cli: Unable to initialize Corvessa." << std::endl;
        return 1;
    }
    SCliOutput io{out, err, progressInPlace};
    // Each run starts from an empty image store without a cache folder and leaves it so, so that
    // runs in one process (the tests) never write into another workspace's cache.
    CStoreScope store;
    try {
        InitStarloomCore();
        run(io);
    } catch (const CException& e) {
        err << "starloom-cli: " << e.GetErrorMessage().Std() << std::endl;
        return 1;
    } catch (const std::bad_alloc&) {
        err << "starloom-cli: Out of memory" << std::endl;
        return 1;
    } catch (const std::exception& e) {
        err << "starloom-cli: " << e.what() << std::endl;
        return 1;
    }
    out.flush();
    return 0;
}
