#pragma once
// The subcommands of starloom-cli, each given its parsed arguments. Every failure is a
// CException (the caller prints it and exits with 1); a command that fails leaves the workspace
// file as it was.
//
// Threading: the calling thread; commands that compute run the update engine until it is done.
#include <ostream>
#include <string>
#include <vector>

// How much a command says on the error stream: errors only, progress and warnings, or every
// step with its timing and the figures behind it.
enum class ECliVerbosity { quiet, normal, verbose };

// Where a command writes: results to out, messages and progress to err. A command that did its
// job but left something out (frames that could not be aligned) sets `partial`, which makes the
// exit code 3. With `json`, the computing commands print one summary object instead of text.
struct SCliOutput {
    std::ostream& out;
    std::ostream& err;
    bool progressInPlace = false;
    ECliVerbosity verbosity = ECliVerbosity::normal;
    bool json = false;
    bool partial = false;
    // How long a command waits for a workspace that another Starloom has open.
    int lockWaitMs = 10000;

    bool IsQuiet() const { return verbosity == ECliVerbosity::quiet; }
    bool IsVerbose() const { return verbosity == ECliVerbosity::verbose; }
};

struct SStackArgs {
    std::string output;
    std::string workspace; // empty: a temporary workspace, removed afterwards
    std::string kind;      // luminance, red, green, blue, color; empty: by the first frame
    bool drizzle = false;
    bool fixGradients = false;
    bool hdr = false;
    bool rl = false;
    std::string rejection = "none"; // none, sigma, winsorized, median
    std::string whiteBalance = "none"; // none, camera
    float kappa = 0.0f;             // both kappas of the clipping; 0: the stack's default
    bool processed = false;         // a FITS output holds the processed planes
    bool force = false;                // the workspace may replace an existing workspace file
    std::vector<std::string> settings; // NAME=VALUE for the stack, from the named options and --set
    bool parents = false; // create the workspace's missing folders
    std::vector<std::string> files;
    // Calibration frames: files, or folders standing for every FITS file in them.
    std::vector<std::string> bias;
    std::vector<std::string> darks;
    std::vector<std::string> flats;
};

struct SAddArgs {
    std::string workspace;
    int parent = 0; // 0 or 1: the root
    std::string stack;
};

struct SAddImagesArgs {
    std::string workspace;
    int parent = 0;
    std::vector<std::string> files;
};

struct SSetArgs {
    std::string workspace;
    int node = 0;
    bool list = false;                    // print the settable properties instead
    std::vector<std::string> assignments; // NAME=VALUE
};

struct SNodeArgs {
    std::string workspace;
    int node = 0;
    std::string output;
    bool processed = false; // export: a FITS output holds the processed planes
};

struct SRenderArgs {
    std::string input; // a workspace (with node) or a FITS file
    int node = 0;
    double zoom = 1.0;
    std::string output;
};

struct SFileArgs {
    std::string path;
    bool json = false;
};

struct SWatchArgs {
    std::string folder;
    std::string workspace; // opened when it exists (the watch continues it), else created
    std::string output;    // replaced after every frame
    std::string kind;      // of a new stack; empty: by the first frame
    int node = 0;          // the stack to add to; 0: the workspace's first stack
    int settleMs = 1000;   // a file is complete once unchanged this long (and whole)
    int pollMs = 500;
    int stopAfter = 0;       // stop after this many new frames; 0: never
    int idleExitSeconds = 0; // stop when no frame came for this long; 0: never
};

struct SSampleArgs {
    std::string folder;
    std::string camera = "DSI-Pro-III"; // "none": no camera, frames of `size`
    std::string size;                   // WxH
    int frames = 10;
    int64_t seed = 1;
};

void RunStackCommand(const SStackArgs& args, SCliOutput& io);
void RunNewCommand(const std::string& workspace, bool force, bool parents, SCliOutput& io);
void RunAddCommand(const SAddArgs& args, SCliOutput& io);
void RunAddImagesCommand(const SAddImagesArgs& args, SCliOutput& io);
void RunSetCommand(const SSetArgs& args, SCliOutput& io);
void RunDeleteCommand(const SNodeArgs& args, SCliOutput& io);
void RunUpdateCommand(const std::string& workspace, SCliOutput& io);
void RunExportCommand(const SNodeArgs& args, SCliOutput& io);
void RunRenderCommand(const SRenderArgs& args, SCliOutput& io);
void RunInfoCommand(const SFileArgs& args, SCliOutput& io);
void RunHeaderCommand(const SFileArgs& args, SCliOutput& io);
void RunStarsCommand(const SFileArgs& args, SCliOutput& io);
void RunSampleCommand(const SSampleArgs& args, SCliOutput& io);
void RunWatchCommand(const SWatchArgs& args, SCliOutput& io);
