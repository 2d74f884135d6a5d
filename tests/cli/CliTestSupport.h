#pragma once
// Runs starloom-cli in the test process and reads what it wrote.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

struct SCliResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline SCliResult RunCli(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"starloom-cli"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    SCliResult result;
    result.code = RunStarloomCli(int(argv.size()), argv.data(), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline nlohmann::json ReadJsonFile(const std::string& path) {
    return nlohmann::json::parse(ReadFileBytes(path));
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}
