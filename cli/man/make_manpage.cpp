// Writes the manual page of starloom-cli (roff, section 1) from the program's own command
// definitions: the help texts of the program and of each subcommand, so the page never drifts
// from what the command line accepts. Run at build time; the page is installed with the program.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace {

std::string Help(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"starloom-cli"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    RunStarloomCli(int(argv.size()), argv.data(), out, err);
    return out.str();
}

// Text safe for roff: backslashes escaped, lines starting with a control character guarded.
std::string Roff(const std::string& text) {
    std::string result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string escaped;
        for (char c : line) {
            if (c == '\\')
                escaped += "\\e";
            else if (c == '-')
                escaped += "\\-";
            else
                escaped += c;
        }
        if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
        result += escaped + '\n';
    }
    return result;
}

// The lines of `help` between the heading and the next blank line.
std::vector<std::string> Section(const std::string& help, const std::string& heading) {
    std::vector<std::string> section;
    std::istringstream lines(help);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == heading) {
            inside = true;
            continue;
        }
        if (inside && line.empty()) break;
        if (inside) section.push_back(line);
    }
    return section;
}

// The help text without its first line (the description) and without the exit-code footer.
std::string Body(const std::string& help) {
    const size_t first = help.find('\n');
    std::string body = first == std::string::npos ? help : help.substr(first + 1);
    const size_t footer = body.find("Exit codes:");
    if (footer != std::string::npos) body.erase(footer);
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    return body + '\n';
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string top = Help({"--help"});
    std::string version = Help({"--version"});
    while (!version.empty() && version.back() == '\n')
        version.pop_back();

    std::ostringstream page;
    page << ".TH STARLOOM-CLI 1 \"\" \"" << Roff(version).substr(0, Roff(version).size() - 1)
         << "\" \"User Commands\"\n";
    page << ".SH NAME\nstarloom\\-cli \\- align, stack and process astronomical camera frames\n";
    page << ".SH SYNOPSIS\n.B starloom\\-cli\n[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
    page << ".SH DESCRIPTION\nStarloom aligns the frames of a night on their stars, stacks them per colour "
            "channel and processes the result. The command line drives the same workspaces, nodes and "
            "update engine as the desktop program.\n";
    page << ".SH OPTIONS\n.nf\n" << Roff(Body(top).substr(0, Body(top).find("Subcommands:"))) << ".fi\n";
    page << ".SH COMMANDS\n";
    for (const std::string& line : Section(top, "Subcommands:")) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::string name = line.substr(start, line.find(' ', start) - start);
        const std::string help = Help({name, "--help"});
        page << ".SS " << Roff(name) << Roff(help.substr(0, help.find('\n'))) << ".nf\n"
             << Roff(Body(help)) << ".fi\n";
    }
    page << ".SH EXIT STATUS\n.TP\n0\ndone\n.TP\n1\nfailed; the workspace file is left as it was\n"
            ".TP\n2\nthe command line cannot be understood\n.TP\n3\ndone, but something was left out "
            "(frames that could not be aligned or had no stars)\n";
    page << ".SH SEE ALSO\n.BR starloom (1)\n";

    if (argc > 1) {
        std::ofstream file(argv[1], std::ios::binary);
        file << page.str();
        return file ? 0 : 1;
    }
    std::cout << page.str();
    return 0;
}
