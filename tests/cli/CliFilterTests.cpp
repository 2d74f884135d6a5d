// Frames named by folder, sorted into colour stacks by their FILTER card, in one command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

// The frame file with a FILTER card put in place of its END card (END moves one card on).
void AddFilterCard(const std::string& path, const std::string& filter) {
    // Walks the header in whole 80-byte cards, so "END" inside another card's value or comment is
    // never taken for the END card. The insertion only overwrites bytes: the file keeps its length
    // and the pixel data keeps its offset.
    std::string bytes = ReadFileBytes(path);
    // Zero doubles as "not found", since a FITS header opens with its SIMPLE card and END can't be
    // the first one.
    size_t end = 0;
    for (size_t at = 0; at + 80 <= bytes.size(); at += 80)
        if (bytes.compare(at, 8, "END     ") == 0) {
            end = at;
            break;
        }
    // A failed ASSERT leaves only this helper, with the file unchanged; the calling test carries
    // on.
    ASSERT_GT(end, 0u) << path << " has no END card";
    // If END were the last card of its header block, the next 80 bytes would be pixels, and moving
    // END there would damage them.
    ASSERT_EQ(bytes.substr(end + 80, 80), std::string(80, ' ')) << "the next card of " << path << " is blank";
    std::string card = "FILTER  = '" + filter + "'";
    // Pads the card to its fixed length: "FILTER  = 'Red'" is 15 characters and gets 65 spaces. A
    // name of up to 68 characters keeps its closing quote.
    card.resize(80, ' ');
    bytes.replace(end, 80, card);
    // Three bytes are enough, because the rest of this card was just checked to be blank.
    bytes.replace(end + 80, 3, "END");
    std::ofstream(path, std::ios::binary) << bytes;
}

// The number of frames directly in a node of info --json, and its stacks by name.
size_t FrameCount(const json& node) {
    // Counts direct children only, so a frame inside a colour stack doesn't count for the picture
    // above it. The node must have a "children" entry, as a const json can't add a missing key.
    size_t frames = 0;
    for (const json& child : node["children"])
        if (child["type"] == "fits") ++frames;
    return frames;
}

// The pointer leads into the parsed document, so it is valid only while that document lives;
// nullptr means no child has the name.
const json* ChildNamed(const json& node, const std::string& name) {
    for (const json& child : node["children"])
        if (child["name"] == name) return &child;
    return nullptr;
}

} // namespace

TEST(CliFilters, StackOfAFolderSortsLrgbFramesIntoTheirColourStacks) {
    CTempFolder folder("cli-filters");
    const SCliResult sample =
        RunCli({"sample", folder.File("night"), "--camera", "none", "--size", "200x150", "--frames", "8"});
    ASSERT_EQ(sample.code, 0) << sample.err;
    const std::vector<std::string> frames = Lines(sample.out);
    ASSERT_EQ(frames.size(), 8u);
    // Two spellings for each colour, in frame order: frames 0 and 1 are luminance, 2 and 3 red,
    // and so on. The size check above keeps the index within these eight.
    const char* filters[] = {"Luminance", "L", "Red", "r", "GREEN", "G", "Blue", "B"};
    for (size_t i = 0; i < frames.size(); ++i)
        AddFilterCard(frames[i], filters[i]);

    const SCliResult stacked = RunCli({"stack", "--kind", "lrgb", "-o", folder.File("lrgb.tif"),
                                       "--workspace", folder.File("lrgb.starloom"), folder.File("night")});
    ASSERT_EQ(stacked.code, 0) << stacked.err;
    EXPECT_TRUE(std::filesystem::exists(folder.File("lrgb.tif")));

    const SCliResult info = RunCli({"info", folder.File("lrgb.starloom"), "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    const json root = json::parse(info.out);
    ASSERT_EQ(root["root"]["children"].size(), 1u);
    const json& picture = root["root"]["children"][0];
    EXPECT_EQ(FrameCount(picture), 0u) << "every frame named a colour";
    const json* luminance = ChildNamed(picture, "Luminance");
    const json* rgb = ChildNamed(picture, "RGB");
    ASSERT_TRUE(luminance && rgb) << picture.dump(1);
    EXPECT_EQ(FrameCount(*luminance), 2u);
    for (const char* colour : {"Red", "Green", "Blue"}) {
        const json* stack = ChildNamed(*rgb, colour);
        ASSERT_NE(stack, nullptr) << colour;
        EXPECT_EQ(FrameCount(*stack), 2u) << colour << " frames";
        for (const json& child : (*stack)["children"])
            EXPECT_FALSE(child["filter"].is_null()) << "info names the filter of " << child["name"];
    }
    // Comparing the whole list checks the order of the channels as well as their number.
    std::vector<std::string> kinds;
    for (const json& channel : picture["channels"])
        kinds.push_back(channel["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"luminance", "red", "green", "blue"}));
}

TEST(CliFilters, AnRgbStackRefusesFramesWithoutAColourFilter) {
    CTempFolder folder("cli-rgb");
    const SCliResult sample =
        RunCli({"sample", folder.File("night"), "--camera", "none", "--size", "120x90", "--frames", "2"});
    ASSERT_EQ(sample.code, 0) << sample.err;
    const std::vector<std::string> frames = Lines(sample.out);
    ASSERT_EQ(frames.size(), 2u);
    AddFilterCard(frames[0], "Red");
    const std::string workspace = folder.File("rgb.starloom");
    ASSERT_EQ(RunCli({"new", workspace}).code, 0);
    const SCliResult added = RunCli({"add", workspace, "--stack", "rgb"});
    ASSERT_EQ(added.code, 0) << added.err;
    // The first line printed by add is the new stack's id, used as the parent below; at() throws
    // if nothing was printed.
    const std::string rgb = Lines(added.out).at(0);

    // The red frame goes first to show that the stack does accept frames, so the second refusal
    // comes from the filter.
    const SCliResult red = RunCli({"add-images", workspace, frames[0], "--parent", rgb});
    EXPECT_EQ(red.code, 0) << red.err;
    const SCliResult plain = RunCli({"add-images", workspace, frames[1], "--parent", rgb});
    EXPECT_NE(plain.code, 0);
    EXPECT_NE(plain.err.find("names no red, green or blue filter"), std::string::npos) << plain.err;
}
