#pragma once
// starloom-cli: the command-line front end. It drives the same workspace, nodes and update
// engine as the desktop program, for batch work and for the end-to-end tests, which call it in
// the test process.
//
// Threading: one call at a time per process (the workspace, the image store and the node kinds
// are process-wide); the update engine's workers run inside the call.
#include <ostream>
#include <string>

// The exit codes of starloom-cli, as its --help and the README document them.
constexpr int kExitDone = 0;    // the command did everything it was asked
constexpr int kExitFailed = 1;  // the command failed; the workspace is as it was
constexpr int kExitUsage = 2;   // the command line cannot be understood
constexpr int kExitPartial = 3; // done, but something was left out (frames that did not align)

// Runs the command line (argv[0] is the program name) with its results on `out` and its
// messages and progress on `err`. progressInPlace rewrites one progress line (a terminal);
// otherwise every step gets a line of its own. Returns one of the exit codes above.
int RunStarloomCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                   bool progressInPlace = false);

// "starloom-cli 0.6 (workspace file version 55)": what --version prints.
std::string GetStarloomVersionText();
