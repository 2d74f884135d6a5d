/*
 * Calls the command line's entry function directly and collects its exit code and both output
 * streams, so no process has to be started. The readers then load what a command left on disk, as
 * bytes, JSON or FITS samples, and the remaining helpers split printed text and compare frame
 * placements. Nothing is kept between calls: the commands of a test are linked only by the files
 * they write.
 */
#pragma once
// Runs starloom-cli in the test process and reads what it wrote.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <numbers>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/MemoryStream.h"
#include "cli/Cli.h"
#include "fits/FitsHeader.h"

struct SCliResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline SCliResult RunCli(const std::vector<std::string>& args) {
    // argv[0] is the program name, as in main. The other pointers point into the strings of args,
    // which outlive the call.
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
    // A file that cannot be opened reads as empty, so two missing files compare equal; check the
    // command's exit code first.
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

// Checks a stack's frame records (info --json "frames") against the sample generator's
// truth.json: the reference frame (identity placement) is found, and every other frame's
// offset relative to it is within half a pixel and its rotation within 0.2 degrees.
inline void ExpectPlacementsMatchTruth(const nlohmann::json& records, const nlohmann::json& truth) {
    const int frames = int(records.size());
    int reference = -1;
    // The zeros are compared exactly, and if several records match, the last one is taken.
    for (int i = 0; i < frames; ++i)
        if (records[i]["offsetX"] == 0.0 && records[i]["offsetY"] == 0.0 && records[i]["rotation"] == 0.0)
            reference = i;
    ASSERT_GE(reference, 0) << "no frame is the reference";
    // Truth offsets are relative to the first frame, so they are turned into the reference frame's
    // axes. With turn 0.01, dx 100 and dy 0, the expected offset is about (100, -1), and that 1
    // pixel exceeds the tolerance.
    const double turn = truth["frames"][reference]["rotation"];
    for (int i = 0; i < frames; ++i) {
        const nlohmann::json& record = records[i];
        const nlohmann::json& expected = truth["frames"][i];
        EXPECT_TRUE(record["aligned"]) << "frame " << i + 1;
        const double dx = expected["offsetX"].get<double>() - truth["frames"][reference]["offsetX"].get<double>();
        const double dy = expected["offsetY"].get<double>() - truth["frames"][reference]["offsetY"].get<double>();
        EXPECT_NEAR(record["offsetX"].get<double>(), std::cos(turn) * dx + std::sin(turn) * dy, 0.5)
            << "offset x of frame " << i + 1;
        EXPECT_NEAR(record["offsetY"].get<double>(), -std::sin(turn) * dx + std::cos(turn) * dy, 0.5)
            << "offset y of frame " << i + 1;
        // remainder wraps the difference into -pi to pi, so 6.28 against 0 counts as about -0.18
        // degrees, not 360.
        const double rotationError = std::remainder(
            record["rotation"].get<double>() - (expected["rotation"].get<double>() - turn), 2 * std::numbers::pi);
        EXPECT_NEAR(rotationError * 180 / std::numbers::pi, 0.0, 0.2) << "rotation of frame " << i + 1 << " (degrees)";
    }
}

// A FITS picture written by the command line: its header and samples.
struct SFitsFile {
    CFitsHeader header;
    std::vector<float> samples; // every plane, in file order
};

inline SFitsFile ReadFits(const std::string& path) {
    SFitsFile file;
    const std::string bytes = ReadFileBytes(path);
    CMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    ParseHeader(stream, file.header);
    // After ParseHeader the stream stands at the first data byte. FITS files are made of 2880-byte
    // blocks.
    const size_t start = size_t(stream.GetPos());
    EXPECT_EQ(start % 2880, 0u) << path << ": the header fills whole blocks";
    EXPECT_EQ(bytes.size() % 2880, 0u) << path << ": the data fill whole blocks";
    size_t count = 1;
    for (int axis = 0; axis < file.header.GetAxisCount(); ++axis)
        count *= size_t(file.header.GetAxis(axis));
    EXPECT_GE(bytes.size(), start + count * 4) << path << ": data cut short";
    // EXPECT does not stop the function, so this return keeps the loop from reading past the end;
    // samples stays empty.
    if (bytes.size() < start + count * 4) return file;
    file.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + start + i * 4);
        // FITS stores numbers with the high byte first: 3F 80 00 00 becomes 0x3F800000, which is
        // 1.0. The sample type is not checked, so pass only files of 32-bit floats.
        file.samples[i] = std::bit_cast<float>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                               uint32_t(p[2]) << 8 | uint32_t(p[3]));
    }
    return file;
}

