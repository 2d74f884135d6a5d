/*
 * Runs the command line on the standard streams, noting whether stderr is a terminal.
 */
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "base/ComputeThreads.h"
#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    UsePassiveOpenMPWait(argv);
    return RunStarloomCli(argc, argv, std::cout, std::cerr, isatty(fileno(stderr)) != 0);
}
