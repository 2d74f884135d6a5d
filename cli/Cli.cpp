/*
 * Turns a command line into one command's run and an exit code. Each subcommand binds its options
 * to an argument struct, and its callback only stores a closure in `run` while the line is parsed.
 * The closure is called later, once parsing has succeeded, the library has started, and the scope
 * objects have emptied the image store and applied the thread and memory settings. Those scopes
 * undo their work on every way out, so several runs can follow each other in one process. Errors
 * become a message on the error stream and a code, and a command that left something out reports
 * this through the `partial` flag of its output object.
 */
#include "cli/Cli.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <functional>
#include <new>
#include <tuple>

#include "app/StarloomCore.h"
#include "base/ComputeThreads.h"
#include "base/Exception.h"
#include "base/Library.h"
#include "cli/CliCommands.h"
#include "image/ImageStore.h"
#include "stacking/StackRejectionMethod.h"
#include "workspace/WorkspaceIO.h"

namespace {

// Library start and stop around one run, also when the run throws.
class CLibraryScope {
public:
    // The result is kept because the destructor needs it, and because the caller has to ask
    // IsStarted before it uses the library.
    CLibraryScope() : m_started(StartLibrary()) {}
    ~CLibraryScope() {
        // A start that failed is not paired with a shutdown.
        if (m_started) ShutdownLibrary();
    }
    bool IsStarted() const { return m_started; }

private:
    bool m_started;
};

// Empties the image store and clears its cache folder both on entry and on exit, so neither an
// earlier run's state nor this run's is carried over.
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

// One instance serves whichever command was chosen. Commands without these options leave both at
// 0, which selects the defaults.
struct SComputeArgs {
    int threads = 0;      // 0: one per processor
    int64_t memoryMB = 0; // image store budget; 0: the default
};

// The thread count and memory budget of one run, put back to the defaults at its end so that
// runs in one process (the tests) do not inherit them.
class CComputeScope {
public:
    explicit CComputeScope(const SComputeArgs& args) {
        SetComputeThreads(args.threads);
        ApplyComputeThreads();
        // Megabytes to bytes: 16 becomes 16777216. The largest accepted value, 2^30, becomes 2^50
        // and still fits in 64 bits, and 0 stays 0 and so keeps its meaning of the default.
        GetImageStore().SetMemoryBudget(args.memoryMB << 20);
    }
    ~CComputeScope() {
        // SetComputeThreads is followed by ApplyComputeThreads here as in the constructor; keep
        // the two calls together and in this order.
        SetComputeThreads(0);
        ApplyComputeThreads();
        GetImageStore().SetMemoryBudget(0);
    }
    // A copy would put the defaults back when it is destroyed, while the run still relies on its
    // own settings.
    CComputeScope(const CComputeScope&) = delete;
    CComputeScope& operator=(const CComputeScope&) = delete;
};

// --threads and --memory on a command that computes.
void AddComputeOptions(CLI::App& command, SComputeArgs& args) {
    command.add_option("--threads", args.threads, "threads to compute with (default 0: one per processor)")
        ->check(CLI::Range(0, kMaxComputeThreads));
    // The help text shifts the default back from bytes to megabytes, the reverse of what
    // CComputeScope does. The bounds are 64-bit like the field, and the lower one means that 0
    // cannot be typed: it only stands for an option not given.
    command
        .add_option("--memory", args.memoryMB,
                    "megabytes of decoded frames and images kept in memory (default " +
                        std::to_string(CImageStore::kDefaultMemoryBudget >> 20) + ")")
        ->check(CLI::Range(int64_t(16), int64_t(1) << 30));
}

// The parser compares --rejection with this list, so another name ends as a usage error before any
// command starts.
const std::vector<std::string> kRejectionMethods = {"none", "sigma", "winsorized", "median"};

// Shown below the help of the program. Keep the numbers in step with the codes RunStarloomCli
// returns.
const char* const kExitCodesHelp =
    "Exit codes: 0 done; 1 failed (the workspace is left as it was); 2 the command line cannot be\n"
    "understood; 3 done, but something was left out (files that could not be added or read, frames\n"
    "that could not be aligned).";

// A named option of `stack` for one setting of the new stack.
struct SStackSettingOption {
    // `option` is what the user types and `property` is the name written before the equals sign.
    // `help` is text only: a range given there is not enforced by the parser.
    const char* option;
    const char* property;
    const char* help;
};

// A new row is enough to add an option, since AddStackSettingOptions walks the whole table. The
// order of the rows decides the order of the resulting settings, whatever order the user typed
// them in.
const SStackSettingOption kStackSettingOptions[] = {
    {"--hdr-intensity", "hdrCurvesIntensity", "HDR brightening strength, 0 to 100"},
    {"--hdr-light", "hdrCurvesLightAdj", "HDR adjustment of the bright parts, -50 to 50"},
    {"--hdr-dark", "hdrCurvesDarkAdj", "HDR adjustment of the dark parts, -50 to 50"},
    {"--hdr-red", "hdrCurvesColorAdjRed", "HDR colour adjustment of red, -100 to 100"},
    {"--hdr-green", "hdrCurvesColorAdjGreen", "HDR colour adjustment of green, -100 to 100"},
    {"--hdr-blue", "hdrCurvesColorAdjBlue", "HDR colour adjustment of blue, -100 to 100"},
    {"--rl-radius", "rlDeconvolutionRadius", "RL sharpening radius in pixels, 0 to 25"},
    {"--rl-iterations", "rlDeconvolutionIterations", "RL sharpening iterations, 1 to 100"},
    {"--rl-relax", "rlDeconvolutionRelaxAdj", "how much RL spares bright stars, -50 to 50"},
    {"--mosaic", "isMosaic", "true: the canvas covers every frame (a mosaic)"},
    {"--max-fwhm", "maxFwhm", "leave out frames whose stars are wider than this FWHM, in pixels"},
    {"--keep-best", "keepBest", "stack only this percentage of the frames, the sharpest first"},
    {"--reference", "referenceFrame", "the frame (file name) the others are aligned to"},
};

// Adds the named setting options and --set to `stack`; each given one becomes NAME=VALUE in
// `settings`, in the order of the table, then the --set ones as written. Values are checked as
// `set` checks them, when the stack is made.
void AddStackSettingOptions(CLI::App& command, std::vector<std::string>& settings) {
    for (const SStackSettingOption& o : kStackSettingOptions) {
        // Copied so that the callback can own its string. It runs during parsing, long after this
        // loop has ended, and a reference to the local would dangle. `settings` is captured by
        // reference instead, so the caller's vector has to outlive the parse.
        const std::string property = o.property;
        command.add_option_function<std::string>(
            o.option,
            [&settings, property](const std::string& value) { settings.push_back(property + "=" + value); },
            o.help);
    }
    // Each --set takes a single value, so in `--set maxFwhm=4 a.fits` the second word stays a
    // frame. Declared after the table's options, it also has its callback run after theirs: `--set
    // maxFwhm=4 --keep-best 80` gives keepBest=80, then maxFwhm=4.
    command
        .add_option_function<std::vector<std::string>>(
            "--set",
            [&settings](const std::vector<std::string>& values) {
                // Appends rather than assigns, because the named options may already have put
                // entries there.
                settings.insert(settings.end(), values.begin(), values.end());
            },
            "NAME=VALUE: any setting of the stack, as `set` takes it (see `set --list`); repeatable")
        ->allow_extra_args(false);
}

// The kinds `watch` accepts for a new stack. It refuses rgb and lrgb, which `stack` and `add`
// take.
const std::vector<std::string> kStackKinds = {"luminance", "red", "green", "blue", "color"};
// The stack command also builds colour pictures from frames sorted by their filter.
const std::vector<std::string> kStackCommandKinds = {"luminance", "red", "green", "blue",
                                                     "color",     "rgb", "lrgb"};
// `add` also creates calibration groups, hence the flats, bias and darks, which are no kinds for
// `stack` or `watch`.
const std::vector<std::string> kAddKinds = {"luminance", "red",   "green", "blue", "rgb",
                                            "lrgb",      "color", "flats", "bias", "darks"};

} // namespace

// The options write into locals of this function, and the stored closures refer to the same
// locals, so both the parse and the run have to happen before it returns. Text goes to the two
// streams passed in, which lets a caller collect it.
int RunStarloomCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                   bool progressInPlace) {
    CLI::App app{"Starloom: aligns, stacks and processes astronomical camera frames.", "starloom-cli"};
    // Exactly one subcommand is required, and each one's callback sets `run`, so `run` is filled
    // whenever the parse succeeds. A new subcommand without such a callback would leave it empty,
    // and calling it would throw std::bad_function_call.
    app.require_subcommand(1, 1);
    // Options of the program (-q, -v) may also follow the subcommand.
    app.fallthrough(true);
    app.set_version_flag("--version", GetStarloomVersionText());
    app.footer(kExitCodesHelp);
    // `json` is shared by stack, update and export and reaches them through the output object.
    // info, header and stars keep the flag in their own arguments.
    bool quiet = false, verbose = false, json = false;
    SComputeArgs compute;
    app.add_flag("-q,--quiet", quiet, "print errors only");
    // Fractions of a second are allowed; the value is turned into milliseconds once the line is
    // parsed.
    double lockWait = 10.0;
    app.add_option("--wait", lockWait, "seconds to wait for a workspace another Starloom has open (default 10)")
        ->check(CLI::Range(0.0, 3600.0));
    app.add_flag("-v,--verbose", verbose, "print each step with its timing and the figures behind it");
    // Filled during the parse and called once near the end, so no command starts working on a line
    // that later proves to be wrong.
    std::function<void(SCliOutput&)> run;

    SStackArgs stack;
    CLI::App* stackCmd = app.add_subcommand(
        "stack", "Stack FITS frames into a new workspace and export the result as TIFF, FITS or PNG.");
    stackCmd->add_option("-o,--output", stack.output, "picture to write: .tif, .fits (32-bit float, linear) or .png")
        ->required();
    stackCmd->add_option("--workspace", stack.workspace,
                         "workspace file to create (default: a temporary one)");
    stackCmd
        ->add_option("--kind", stack.kind,
                     "luminance, red, green, blue, color, rgb or lrgb (default: by the first frame)")
        ->check(CLI::IsMember(kStackCommandKinds));
    stackCmd->add_flag("--drizzle", stack.drizzle, "stack at doubled resolution");
    stackCmd->add_flag("--fix-gradients", stack.fixGradients, "even out the sky background");
    // The exclamation mark makes --no-hdr the negative form of the same flag, so both spellings
    // write to one field. The RL flag below works likewise.
    stackCmd->add_flag("--hdr,!--no-hdr", stack.hdr, "HDR brighten (off unless asked)");
    stackCmd->add_flag("--rl,!--no-rl", stack.rl, "RL sharpen (off unless asked)");
    stackCmd->add_option("--rejection", stack.rejection, "pixel rejection: none, sigma, winsorized, median")
        ->check(CLI::IsMember(kRejectionMethods));
    stackCmd->add_option("--white-balance", stack.whiteBalance,
                         "colour stacks: none, or camera (the first frame's as-shot white balance)")
        ->check(CLI::IsMember({"none", "camera"}));
    // Checks the text itself, before it is converted for the field.
    stackCmd->add_option("--kappa", stack.kappa, "low and high kappa of the clipping (default 3)")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const float kappa = std::strtof(text.c_str(), &end);
                // strtof gives 0 for empty text and leaves `end` at the terminator, so that case
                // needs its own test. For "3x" `end` stops at the x, and the value is refused.
                // Words that strtof accepts, such as "nan", are left to IsUsableKappa.
                if (text.empty() || *end != '\0' || !IsUsableKappa(kappa))
                    return "a kappa is a number from " + std::to_string(kMinKappa) + " to " +
                           std::to_string(kMaxKappa);
                // For a CLI11 validator an empty string means accepted; other text is the error
                // message.
                return std::string();
            },
            "KAPPA"));
    stackCmd->add_flag("--parents", stack.parents, "create the workspace's folder when it is missing");
    stackCmd->add_flag("--force", stack.force, "replace the --workspace file if it is a workspace already");
    AddStackSettingOptions(*stackCmd, stack.settings);
    stackCmd->add_flag("--processed", stack.processed,
                       "a .fits output holds the processed planes (HDR, RL) instead of the linear stack");
    stackCmd->add_flag("--json", json, "print one JSON summary object instead of text");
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
    stackCmd->add_option("files", stack.files, "FITS frames, or folders of them")->required();
    AddComputeOptions(*stackCmd, compute);
    // The outer lambda runs during the parse and the inner one afterwards. The inner one captures
    // the function's local `stack`, not something belonging to the outer lambda, so it stays valid
    // once the callback has returned. The other subcommands follow the same pattern.
    stackCmd->callback([&] { run = [&](SCliOutput& io) { RunStackCommand(stack, io); }; });

    std::string newWorkspace;
    bool newForce = false;
    bool newParents = false;
    CLI::App* newCmd = app.add_subcommand("new", "Create an empty workspace.");
    newCmd->add_option("workspace", newWorkspace, "workspace file to create")->required();
    newCmd->add_flag("--force", newForce, "replace the file if it is a workspace already");
    newCmd->add_flag("--parents", newParents, "create the workspace's folder when it is missing");
    newCmd->callback(
        [&] { run = [&](SCliOutput& io) { RunNewCommand(newWorkspace, newForce, newParents, io); }; });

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
    addImagesCmd->add_option("files", addImages.files, "FITS frames, or folders of them")->required();
    addImagesCmd->callback([&] { run = [&](SCliOutput& io) { RunAddImagesCommand(addImages, io); }; });

    SSetArgs set;
    CLI::App* setCmd = app.add_subcommand("set", "Set named properties of a node.");
    setCmd->add_option("workspace", set.workspace, "workspace file")->required();
    setCmd->add_option("--node", set.node, "node id")->required();
    // The returned option is kept so that the assignments can exclude it: giving both --list and
    // NAME=VALUE is a usage error.
    CLI::Option* list = setCmd->add_flag(
        "--list", set.list, "list the node's settable properties with their values and meanings");
    setCmd->add_option("assignments", set.assignments, "NAME=VALUE (true/false, integers, numbers, text)")
        ->excludes(list);
    setCmd->callback([&] {
        // The assignments cannot be marked as required, since --list does without them, so the
        // case of neither is caught here. The callback runs inside app.parse, so the exception
        // reaches the ParseError handler below and ends with kExitUsage.
        if (!set.list && set.assignments.empty())
            throw CLI::RequiredError("NAME=VALUE assignments (or --list)");
        run = [&](SCliOutput& io) { RunSetCommand(set, io); };
    });

    // The same struct serves `export`; here only the workspace and the node are filled, and the
    // picture settings keep their initial values.
    SNodeArgs remove;
    CLI::App* deleteCmd = app.add_subcommand("delete", "Delete a node and everything below it.");
    deleteCmd->add_option("workspace", remove.workspace, "workspace file")->required();
    deleteCmd->add_option("--node", remove.node, "node id")->required();
    deleteCmd->callback([&] { run = [&](SCliOutput& io) { RunDeleteCommand(remove, io); }; });

    std::string updateWorkspace;
    CLI::App* updateCmd = app.add_subcommand("update", "Compute whatever is out of date and save.");
    updateCmd->add_option("workspace", updateWorkspace, "workspace file")->required();
    updateCmd->add_flag("--json", json, "print one JSON summary object instead of text");
    // Binds to the same `compute` as the other computing commands. Only one subcommand can be
    // given, so they cannot overwrite each other's values.
    AddComputeOptions(*updateCmd, compute);
    updateCmd->callback([&] { run = [&](SCliOutput& io) { RunUpdateCommand(updateWorkspace, io); }; });

    SNodeArgs exportArgs;
    CLI::App* exportCmd =
        app.add_subcommand("export", "Update if needed, then save a node's picture as TIFF.");
    exportCmd->add_option("workspace", exportArgs.workspace, "workspace file")->required();
    exportCmd->add_option("--node", exportArgs.node, "node id")->required();
    exportCmd->add_option("-o,--output", exportArgs.output, "picture to write: .tif, .fits (32-bit float) or .png")
        ->required();
    exportCmd->add_flag("--processed", exportArgs.processed,
                        "a .fits output holds the processed planes (HDR, RL) instead of the linear stack");
    exportCmd->add_flag("--json", json, "print one JSON summary object instead of text");
    AddComputeOptions(*exportCmd, compute);
    exportCmd->callback([&] { run = [&](SCliOutput& io) { RunExportCommand(exportArgs, io); }; });

    SRenderArgs render;
    CLI::App* renderCmd =
        app.add_subcommand("render", "Draw a node or a FITS file at a display scale into a PNG.");
    renderCmd->add_option("input", render.input, "workspace file (with --node) or FITS file")->required();
    // Not marked as required, because a FITS file as input has no nodes; the parser therefore
    // accepts a workspace without it too.
    renderCmd->add_option("--node", render.node, "node id (with a workspace)");
    renderCmd->add_option("--zoom", render.zoom, "display scale (default 1)");
    renderCmd->add_option("-o,--output", render.output, "PNG file to write")->required();
    AddComputeOptions(*renderCmd, compute);
    renderCmd->callback([&] { run = [&](SCliOutput& io) { RunRenderCommand(render, io); }; });

    SFileArgs info;
    CLI::App* infoCmd = app.add_subcommand("info", "Describe a workspace and its nodes.");
    infoCmd->add_option("workspace", info.path, "workspace file")->required();
    infoCmd->add_flag("--json", info.json, "one JSON object");
    infoCmd->callback([&] { run = [&](SCliOutput& io) { RunInfoCommand(info, io); }; });

    SFileArgs header;
    CLI::App* headerCmd = app.add_subcommand("header", "List the header keywords of a FITS file, or the metadata of a camera raw file.");
    headerCmd->add_option("file", header.path, "FITS file")->required();
    headerCmd->add_flag("--json", header.json, "one JSON object");
    headerCmd->callback([&] { run = [&](SCliOutput& io) { RunHeaderCommand(header, io); }; });

    SFileArgs stars;
    CLI::App* starsCmd = app.add_subcommand("stars", "List the stars found in a FITS file, in plane pixels.");
    starsCmd->add_option("file", stars.path, "FITS file")->required();
    starsCmd->add_flag("--json", stars.json, "one JSON object");
    AddComputeOptions(*starsCmd, compute);
    starsCmd->callback([&] { run = [&](SCliOutput& io) { RunStarsCommand(stars, io); }; });

    // Has no --threads or --memory, so a watch runs with the default thread count and memory
    // budget.
    SWatchArgs watch;
    CLI::App* watchCmd = app.add_subcommand(
        "watch", "Live stacking: add each new frame of a folder to a stack as it is written, and keep the "
                 "output picture up to date.");
    watchCmd->add_option("folder", watch.folder, "folder the capture program writes its frames into")
        ->required();
    watchCmd
        ->add_option("--workspace", watch.workspace, "workspace file: continued when it exists, else created")
        ->required();
    watchCmd->add_option("-o,--output", watch.output, "picture to replace after every frame")->required();
    watchCmd->add_option("--kind", watch.kind, "kind of a new stack (default: by the first frame)")
        ->check(CLI::IsMember(kStackKinds));
    watchCmd->add_option("--node", watch.node, "stack to add the frames to (default: the first stack)");
    // At most 600000 ms, which is ten minutes.
    watchCmd->add_option("--settle", watch.settleMs, "milliseconds a file must stay unchanged (default 1000)")
        ->check(CLI::Range(0, 600000));
    watchCmd->add_option("--stop-after", watch.stopAfter, "stop after this many new frames (default: never)")
        ->check(CLI::NonNegativeNumber);
    watchCmd
        ->add_option("--idle-exit", watch.idleExitSeconds,
                     "stop when no new frame came for this many seconds (default: never)")
        ->check(CLI::NonNegativeNumber);
    watchCmd->callback([&] { run = [&](SCliOutput& io) { RunWatchCommand(watch, io); }; });

    SSampleArgs sample;
    CLI::App* sampleCmd = app.add_subcommand("sample", "Write synthetic FITS frames and truth.json.");
    sampleCmd->add_option("folder", sample.folder, "folder to write into")->required();
    sampleCmd->add_option("--camera", sample.camera, "camera short name, or none (default DSI-Pro-III)");
    // No check is attached to the number of frames, the seed or the size, so RunSampleCommand
    // receives whatever converts to the type of the field.
    sampleCmd->add_option("--frames", sample.frames, "number of frames (default 10)");
    sampleCmd->add_option("--seed", sample.seed, "seed of the generated sky (default 1)");
    sampleCmd->add_option("--size", sample.size, "WxH, for --camera none");
    sampleCmd->callback([&] { run = [&](SCliOutput& io) { RunSampleCommand(sample, io); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Requests for help or the version arrive as a ParseError as well. exit prints their text
        // and returns 0, which becomes kExitDone. Real errors have various codes of CLI11's own,
        // and these are all folded into kExitUsage.
        const int code = app.exit(e, out, err);
        return code == 0 ? kExitDone : kExitUsage;
    }
    // Tested by hand after the parse and before the library starts, so this error needs no
    // cleaning up.
    if (quiet && verbose) {
        err << "starloom-cli: --quiet and --verbose exclude each other." << std::endl;
        return kExitUsage;
    }

    // Declared before the store and compute scopes and therefore destroyed after them: the thread
    // count, the budget and the image store are reset while the library is still running. Moving
    // it below them would reverse that.
    CLibraryScope library;
    if (!library.IsStarted()) {
        err << "starloom-cli: Unable to initialize Corvessa." << std::endl;
        return kExitFailed;
    }
    SCliOutput io{out, err, progressInPlace};
    // Both flags at once were refused above, so the order of the two tests does not matter.
    io.verbosity = quiet ? ECliVerbosity::quiet : verbose ? ECliVerbosity::verbose : ECliVerbosity::normal;
    io.json = json;
    // 0.25 s becomes 250 ms, and the upper limit of 3600 s becomes 3600000, which fits in an int.
    io.lockWaitMs = int(lockWait * 1000.0);
    // Each run starts from an empty image store without a cache folder and leaves it so, so that
    // runs in one process (the tests) never write into another workspace's cache.
    CStoreScope store;
    CComputeScope computeScope(compute);
    try {
        // Inside the try block, so that a failure to set up the core is reported like a failure of
        // the command.
        InitStarloomCore();
        run(io);
    } catch (const CException& e) {
        err << "starloom-cli: " << e.GetFullMessage().Std() << std::endl;
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come before the general one
        // for this wording to be used.
        err << "starloom-cli: Out of memory" << std::endl;
        return kExitFailed;
    } catch (const std::exception& e) {
        err << "starloom-cli: " << e.what() << std::endl;
        return kExitFailed;
    }
    out.flush();
    // `partial` is set by the command through the reference it was given. A command that throws
    // never gets here, so kExitPartial is returned only for a run that came to its end.
    return io.partial ? kExitPartial : kExitDone;
}

std::string GetStarloomVersionText() {
    // Starting from a std::string makes each + a concatenation of strings. The workspace file
    // version comes from the constant, so the text follows it when the format changes.
    return std::string("starloom-cli ") + STARLOOM_VERSION + " (workspace file version " +
           std::to_string(kWorkspaceVersion) + ")";
}
