#pragma once
// starloom-cli: the command-line front end. It drives the same workspace, nodes and update
// engine as the desktop program, for batch work and for the end-to-end tests, which call it in
// the test process.
//
// Threading: one call at a time per process (the workspace, the image store and the node kinds
// are process-wide); the update engine's workers run inside the call.
#include <ostream>

// Runs the command line (argv[0] is the program name) with its results on `out` and its
// messages and progress on `err`. progressInPlace rewrites one progress line (a terminal);
// otherwise every step gets a line of its own. Returns the exit code: 0 on success, 1 when the
// command failed, 2 for a command line that cannot be understood.
int RunStarloomCli(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                   bool progressInPlace = false);
