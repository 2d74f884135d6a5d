#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    return RunStarloomCli(argc, argv, std::cout, std::cerr, isatty(fileno(stderr)) != 0);
}
