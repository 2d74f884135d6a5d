// The whole pipeline through starloom-cli on sample frames: stacking recovers the frames' true
// placements, export writes the canvas, an up-to-date workspace computes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>

#include "tests/cli/CliTestSupport.h"
#include "tests/fixtures/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"

namespace {

using nlohmann::json;

// Both the `--frames` option and the expected counts come from this value, so a change here moves
// them together. Two things do not follow it: the node ids 3 to 7 written out in the step-by-step
// workspace test, and the reference test, which needs at least three frames because it takes the
// third.
constexpr int kFrames = 5;

std::vector<std::string> SampleFrames(const CTempFolder& folder, const std::string& camera) {
    const SCliResult result =
        RunCli({"sample", folder.File("frames"), "--camera", camera, "--frames", std::to_string(kFrames)});
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed command is
    // only recorded here. Callers that index the result therefore assert its size first.
    EXPECT_EQ(result.code, 0) << result.err;
    return Lines(result.out);
}

// Reads four bytes with the lowest first, so 08 00 00 00 gives 8. The caller must make sure that
// at + 3 lies inside the string, since nothing is checked here.
uint32_t Little32(const std::string& bytes, size_t at) {
    // Each char goes through uint8_t first. Where char is signed, a byte such as 0xF0 would
    // otherwise widen to a negative number and set all the higher bits of the result.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// Width and height of a TIFF file written by the export (ImageWidth and ImageLength entries).
void TiffSize(const std::string& bytes, uint32_t& width, uint32_t& height) {
    // The sizes are cleared first because a failed ASSERT below returns only from this function.
    // The caller then goes on with 0 by 0, which cannot match a real canvas.
    width = height = 0;
    ASSERT_GE(bytes.size(), 204u);
    // "II" marks a little-endian TIFF file, the only byte order the reads below understand.
    ASSERT_EQ(bytes.substr(0, 2), "II");
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. The directory starts
    // with a two-byte count of its entries.
    const uint32_t ifd = Little32(bytes, 4);
    const int entries = uint8_t(bytes[ifd]) | uint8_t(bytes[ifd + 1]) << 8;
    for (int i = 0; i < entries; ++i) {
        // Entries are 12 bytes long and follow the two-byte count. With the directory at 8, entry
        // 0 starts at 10 and entry 2 at 34.
        const size_t at = ifd + 2 + size_t(i) * 12;
        const int tag = uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8;
        // The value field starts 8 bytes into the entry, after the tag, the type and the count.
        // Only its two low bytes are read, so sizes up to 65535 come out right, whether the entry
        // is stored as a short or a long.
        const uint32_t value = uint8_t(bytes[at + 8]) | uint32_t(uint8_t(bytes[at + 9])) << 8;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
}

// Runs `info --json` and returns the parsed document by value. Callers keep it in a local
// variable, because the references they take to nodes inside it are valid only as long as that
// document lives.
json Info(const std::string& workspace) {
    const SCliResult result = RunCli({"info", workspace, "--json"});
    EXPECT_EQ(result.code, 0) << result.err;
    // Output that is not JSON makes parse throw, which GoogleTest reports as a failure of the
    // running test.
    return json::parse(result.out);
}

struct SCameraCase {
    const char* camera;
    // The channel kinds the stack must report, in this order, as they are compared as a whole
    // list. Their number also picks the test's name in the instantiation below.
    std::vector<std::string> channels;
};

class CliStackTest : public ::testing::TestWithParam<SCameraCase> {};

// Stacks the frames into a kept workspace and then checks the result from three sides: the lines
// printed on standard output, the nodes that `info` reports, and the size of the exported picture
// against the canvas in the workspace.
TEST_P(CliStackTest, StackRecoversEveryFramesTruePlacement) {
    const SCameraCase& c = GetParam();
    CTempFolder folder("cli-stack");
    const std::vector<std::string> frames = SampleFrames(folder, c.camera);
    ASSERT_EQ(frames.size(), size_t(kFrames));
    std::vector<std::string> args = {"stack", "-o", folder.File("stack.tif"), "--workspace",
                                     folder.File("ws.starloom")};
    args.insert(args.end(), frames.begin(), frames.end());
    const SCliResult result = RunCli(args);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], folder.File("stack.tif"));
    // With five frames this looks for "5 frames (5 aligned". The closing bracket is left out, so
    // more text may follow the aligned count.
    EXPECT_NE(lines[1].find(std::to_string(kFrames) + " frames (" + std::to_string(kFrames) + " aligned"),
              std::string::npos)
        << lines[1];

    const json info = Info(folder.File("ws.starloom"));
    ASSERT_EQ(info["root"]["children"].size(), 1u);
    const json& stack = info["root"]["children"][0];
    EXPECT_EQ(stack["type"], "stack");
    EXPECT_FALSE(stack["needsUpdate"]);
    std::vector<std::string> kinds;
    for (const json& channel : stack["channels"])
        kinds.push_back(channel["kind"]);
    EXPECT_EQ(kinds, c.channels);
    EXPECT_FALSE(stack["flags"]["useDrizzle"]);
    for (const json& process : stack["processes"])
        EXPECT_FALSE(process["enabled"]) << process["name"] << " is off unless asked for";

    const json truth = ReadJsonFile(folder.File("frames/truth.json"));
    const json& records = stack["frames"];
    // The size is asserted before the records are indexed, because reading past the end of a
    // constant JSON array is undefined.
    ASSERT_EQ(records.size(), size_t(kFrames));
    // The reference frame (the one with the most stars) has the identity placement.
    ExpectPlacementsMatchTruth(records, truth);
    for (int i = 0; i < kFrames; ++i) {
        // Frame records and child nodes are two parallel lists: record i describes child i, and
        // the shared id proves that their order agrees.
        EXPECT_EQ(records[i]["id"], stack["children"][i]["id"]);
        EXPECT_TRUE(records[i]["include"]) << "frame " << i + 1;
    }

    uint32_t width = 0, height = 0;
    const std::string tiff = ReadFileBytes(folder.File("stack.tif"));
    TiffSize(tiff, width, height);
    EXPECT_EQ(width, stack["pass"]["canvasWidth"]);
    EXPECT_EQ(height, stack["pass"]["canvasHeight"]);
    // An export is 204 bytes plus 6 bytes for each pixel, with no padding and no compression. A
    // canvas of 100 by 50 would give 204 + 30000 = 30204 bytes. The size_t cast keeps the product
    // from wrapping in 32 bits.
    EXPECT_EQ(tiff.size(), 204u + size_t(width) * height * 6);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CliStackTest,
                         ::testing::Values(SCameraCase{"DSI-Pro", {"luminance"}},
                                           SCameraCase{"DSI-C", {"red", "green", "blue"}}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // camera name with a hyphen cannot serve. The names must also be
                             // unique: another camera with one channel would need a different rule
                             // here.
                             return info.param.channels.size() == 1 ? "Monochrome" : "Colour";
                         });

// Modification times of every file in the folder.
std::map<std::string, std::filesystem::file_time_type> FileTimes(const std::string& folder) {
    std::map<std::string, std::filesystem::file_time_type> times;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) times[entry.path().string()] = entry.last_write_time();
    return times;
}

// The thread count, the memory budget and whether the workspace is kept change no bit of any
// stack: one-shot colour and monochrome frames, plain and at doubled resolution with the
// gradient fix, on one thread and on several.
TEST(CliThreads, OneAndSeveralThreadsExportTheSameBytes) {
    struct SCase {
        const char* camera;
        std::vector<std::string> options;
    };
    const SCase cases[] = {
        {"DSI-C", {}},
        {"DSI-Pro", {"--drizzle", "--fix-gradients"}},
        {"DSI-C", {"--fix-gradients", "--hdr", "--rl"}},
    };
    CTempFolder folder("cli-threads");
    // Sample frames by camera. Two of the cases use DSI-C, and the second of them takes the frames
    // already made for the first.
    std::map<std::string, std::vector<std::string>> samples;
    // Counts over all cases and is never reset, so every output has its own name, out0.tif to
    // out11.tif. The kept workspaces are named from its value at the start of a case: kept0, kept4
    // and kept8. They must differ, because `stack` refuses a workspace that already exists.
    int run = 0;
    for (const SCase& c : cases) {
        if (!samples.count(c.camera)) {
            const SCliResult made =
                RunCli({"sample", folder.File(c.camera), "--camera", c.camera, "--frames", "4"});
            ASSERT_EQ(made.code, 0) << made.err;
            samples[c.camera] = Lines(made.out);
        }
        // The third run keeps so little in memory that frames are decoded again for stacking;
        // the last keeps its workspace, so that its cache keeps what the temporary ones skip.
        const std::vector<std::vector<std::string>> runs = {
            {"--threads", "1"},
            {"--threads", "4"},
            {"--threads", "3", "--memory", "16"},
            {"--threads", "2", "--workspace", folder.File("kept" + std::to_string(run) + ".starloom")}};
        // Holds the picture of the single-threaded run, which comes first in the list, and is the
        // measure for the other runs of the same case. It starts empty again for each case, since
        // different options give different pictures.
        std::string first;
        for (const std::vector<std::string>& compute : runs) {
            const std::string output = folder.File("out" + std::to_string(run++) + ".tif");
            std::vector<std::string> args = {"stack", "-o", output};
            args.insert(args.end(), compute.begin(), compute.end());
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), samples[c.camera].begin(), samples[c.camera].end());
            const SCliResult result = RunCli(args);
            // Names the run in failure messages. The third and fourth words are read only where
            // the run has more than two, and such runs here have four.
            const std::string how = std::string(c.camera) + " with " + std::to_string(c.options.size()) +
                                    " options and " + compute[0] + " " + compute[1] +
                                    (compute.size() > 2 ? " " + compute[2] + " " + compute[3] : "");
            ASSERT_EQ(result.code, 0) << how << ": " << result.err;
            const std::string bytes = ReadFileBytes(output);
            // Besides catching a truncated file, this guarantees that `first` is not empty after
            // the first run. Otherwise a later run would be taken for the measure and compared
            // with nothing.
            ASSERT_GT(bytes.size(), 1000u) << how;
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << how << ": the picture differs from the one of 1 thread";
        }
    }
}

// The steps build on each other through one workspace file: create, add a stack, add frames,
// update, update again, export, render, change and delete. Node ids are given in order of
// creation, so the stack is 2 and the five frames are 3 to 7, and later commands rely on those
// numbers.
TEST(CliWorkspace, BuiltStepByStepItUpdatesExportsAndThenComputesNothing) {
    CTempFolder folder("cli-workspace");
    const std::vector<std::string> frames = SampleFrames(folder, "DSI-Pro");
    const std::string ws = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", ws}).code, 0);
    const SCliResult add = RunCli({"add", ws, "--stack", "luminance"});
    ASSERT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(Lines(add.out), std::vector<std::string>{"2"});
    std::vector<std::string> args = {"add-images", ws, "--parent", "2"};
    // The frames are handed over in reverse order on purpose of the later check that the first
    // child is frame_001.fts, which would hold trivially if they came in already sorted.
    args.insert(args.end(), frames.rbegin(), frames.rend());
    const SCliResult images = RunCli(args);
    ASSERT_EQ(images.code, 0) << images.err;
    EXPECT_EQ(Lines(images.out), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
    EXPECT_TRUE(Info(ws)["root"]["needsUpdate"]);

    const SCliResult update = RunCli({"update", ws});
    ASSERT_EQ(update.code, 0) << update.err;
    EXPECT_EQ(update.out, "Updated sky.starloom.\n");
    // This snapshot serves twice: the second update must leave `info` equal to it, and `stack`
    // refers into it down to the export checks, so it has to stay alive and unchanged.
    const json updated = Info(ws);
    EXPECT_FALSE(updated["root"]["needsUpdate"]);
    const json& stack = updated["root"]["children"][0];
    EXPECT_EQ(stack["children"][0]["name"], "frame_001.fts") << "frames are added in name order";

    // Nothing is out of date: nothing is computed, written or saved.
    const std::string before = ReadFileBytes(ws);
    const auto times = FileTimes(folder.File("Starloom Cache"));
    // Without this check an empty cache would compare equal to an empty cache below and the test
    // would prove nothing.
    ASSERT_FALSE(times.empty()) << "the update left nothing in the cache";
    const SCliResult again = RunCli({"update", ws});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "Everything is up to date.\n");
    EXPECT_EQ(again.err, "") << "an up-to-date workspace reported progress";
    EXPECT_EQ(ReadFileBytes(ws), before);
    // Equal times show that no cache file was written again, even with the same content, which a
    // comparison of bytes alone would miss.
    EXPECT_EQ(FileTimes(folder.File("Starloom Cache")), times);
    EXPECT_EQ(Info(ws), updated);

    const SCliResult exported = RunCli({"export", ws, "--node", "2", "-o", folder.File("sky.tif")});
    ASSERT_EQ(exported.code, 0) << exported.err;
    uint32_t width = 0, height = 0;
    TiffSize(ReadFileBytes(folder.File("sky.tif")), width, height);
    EXPECT_EQ(width, stack["pass"]["canvasWidth"]);
    EXPECT_EQ(height, stack["pass"]["canvasHeight"]);
    EXPECT_EQ(ReadFileBytes(ws), before) << "exporting an up-to-date node does not save the workspace";

    const SCliResult rendered =
        RunCli({"render", ws, "--node", "2", "--zoom", "0.5", "-o", folder.File("sky.png")});
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    const std::string png = ReadFileBytes(folder.File("sky.png"));
    ASSERT_GT(png.size(), 24u);
    // A PNG file stores its width in bytes 16 to 19 with the highest byte first, after the 8-byte
    // signature and the length and name of the first chunk. The size check above covers these
    // bytes.
    const uint32_t pngWidth = uint32_t(uint8_t(png[16])) << 24 | uint32_t(uint8_t(png[17])) << 16 |
                              uint32_t(uint8_t(png[18])) << 8 | uint8_t(png[19]);
    // The rendered width is the zoomed width rounded to the nearest pixel, halves upwards: 321 at
    // zoom 0.5 gives 160.5 + 0.5 = 161, while 320 gives 160.5, cut to 160.
    EXPECT_EQ(pngWidth, uint32_t(std::trunc(0.5f * float(width) + 0.5f)));

    // Settings change the workspace and make it need an update.
    const SCliResult set = RunCli({"set", ws, "--node", "2", "useDrizzle=true", "hdrCurvesIntensity=70"});
    ASSERT_EQ(set.code, 0) << set.err;
    const json changed = Info(ws);
    EXPECT_TRUE(changed["root"]["children"][0]["flags"]["useDrizzle"]);
    EXPECT_TRUE(changed["root"]["needsUpdate"]);
    const SCliResult removed = RunCli({"delete", ws, "--node", "3"});
    ASSERT_EQ(removed.code, 0) << removed.err;
    // Node 3 is one of the frames, so four of the five remain under the stack.
    EXPECT_EQ(Info(ws)["root"]["children"][0]["children"].size(), size_t(kFrames - 1));
}

TEST(CliWorkspace, AddPrintsTheIdsOfEveryNodeItCreates) {
    CTempFolder folder("cli-add");
    const std::string ws = folder.File("sky.starloom");
    ASSERT_EQ(RunCli({"new", ws}).code, 0);
    const SCliResult lrgb = RunCli({"add", ws, "--stack", "lrgb"});
    ASSERT_EQ(lrgb.code, 0) << lrgb.err;
    // One `add` of "lrgb" creates five nodes and prints all their ids. Node 3 is the RGB group:
    // the red stack added to it next turns up as the fourth child of "RGB".
    EXPECT_EQ(Lines(lrgb.out), (std::vector<std::string>{"2", "3", "4", "5", "6"}));
    const SCliResult red = RunCli({"add", ws, "--parent", "3", "--stack", "red"});
    ASSERT_EQ(red.code, 0) << red.err;
    EXPECT_EQ(Lines(red.out), std::vector<std::string>{"7"});
    const SCliResult flats = RunCli({"add", ws, "--stack", "flats"});
    ASSERT_EQ(flats.code, 0) << flats.err;

    const json info = Info(ws);
    const json& root = info["root"];
    ASSERT_EQ(root["children"].size(), 3u);
    EXPECT_EQ(root["children"][0]["name"], "Luminance");
    EXPECT_EQ(root["children"][1]["name"], "RGB");
    EXPECT_EQ(root["children"][2]["type"], "flats");
    EXPECT_EQ(root["children"][2]["sequence"], 0);
    const json& rgb = root["children"][1]["children"];
    ASSERT_EQ(rgb.size(), 4u);
    // The second "Red" is the stack added by hand. It goes after the three created with the group
    // and keeps the same name and filter as the first, so duplicates are allowed.
    const char* const names[] = {"Red", "Green", "Blue", "Red"};
    const int filters[] = {2, 3, 4, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rgb[i]["name"], names[i]);
        EXPECT_EQ(rgb[i]["filter"], filters[i]) << names[i];
    }
    // The flats node was added after stack 7, yet the selection stays on 7: adding flats does not
    // move it.
    EXPECT_EQ(info["selection"], 7) << "the last stack added is selected";
}

} // namespace

// Frames left out make the command "partly done" (3); it fails (1) only when no frame is stacked.
TEST(CliStackAlignment, FramesLeftOutAreNamedAndTheStackFailsOnlyWithoutAnyFrame) {
    CTempFolder folder("cli-left-out");
    const std::vector<std::string> frames = SampleFrames(folder, "DSI-Pro");
    ASSERT_EQ(frames.size(), size_t(kFrames));
    // A frame of another sky and a frame of bare sky among them.
    SCliResult other =
        RunCli({"sample", folder.File("other"), "--camera", "DSI-Pro", "--frames", "1", "--seed", "2"});
    ASSERT_EQ(other.code, 0) << other.err;
    const std::vector<std::string> otherFrames = Lines(other.out);
    ASSERT_EQ(otherFrames.size(), 1u);
    const std::string bare = folder.File("bare.fts");
    // Every pixel has the same value, so there is nothing in this frame to detect as a star.
    WriteFitsFrame16(bare, 320, 240, 0, [](int, int, int) { return 1000; });

    struct SCase {
        const char* what;
        std::vector<std::string> files;
        int code;
        std::string summary;
    } cases[] = {
        {"one frame of another sky and one of bare sky",
         {},
         3,
         std::to_string(kFrames) + " of " + std::to_string(kFrames + 2) + " frames aligned; not aligned: "},
        {"only bare sky",
         {bare},
         1,
         "No frame could be stacked: 0 of 1 frames aligned; not aligned: bare.fts (no stars)"},
    };
    // The mixed case gets its files here: the five sample frames first, so that files[0] is a
    // sample frame and can be the reference, then the two that must be left out. That makes the "5
    // of 7" in its summary.
    cases[0].files = frames;
    cases[0].files.push_back(otherFrames[0]);
    cases[0].files.push_back(bare);
    for (const SCase& c : cases) {
        // The night's first frame is the reference: the frame of another sky has more stars and
        // would otherwise be chosen.
        std::vector<std::string> args = {
            "stack",       "-o",      folder.File("stack.tif"), "--workspace", folder.File("ws.starloom"),
            "--reference", c.files[0]};
        args.insert(args.end(), c.files.begin(), c.files.end());
        // Both cases use the same workspace path and `stack` refuses an existing one, so the file
        // of the case before must go. Removing a file that is not there is no error.
        std::filesystem::remove(folder.File("ws.starloom"));
        const SCliResult result = RunCli(args);
        EXPECT_EQ(result.code, c.code) << c.what << ": " << result.err;
        // A partly done stack still has a result, so its summary is on standard output. When no
        // frame is stacked, the message is on standard error.
        const std::string text = c.code == 3 ? result.out : result.err;
        EXPECT_NE(text.find(c.summary), std::string::npos)
            << c.what << ": expected \"" << c.summary << "\" in\n"
            << text;
        // Only the partly done case goes on to the names of the left-out frames and the records in
        // its workspace.
        if (c.code != 3) continue;
        for (const std::string& named :
             {std::filesystem::path(otherFrames[0]).filename().string() + " (no match)",
              std::string("bare.fts (no stars)")})
            EXPECT_NE(text.find(named), std::string::npos) << c.what << ": \"" << named << "\" not named in\n"
                                                           << text;
        const json info = Info(folder.File("ws.starloom"));
        const json& stack = info["root"]["children"][0];
        const json& records = stack["frames"];
        ASSERT_EQ(records.size(), size_t(kFrames + 2)) << c.what;
        for (size_t i = 0; i < records.size(); ++i) {
            const std::string path = stack["children"][i]["path"];
            // The expected status follows from where the file came from: the bare frame by its
            // exact path, the foreign one by its "other" folder, the rest being the night's own
            // frames.
            const std::string status = path == bare                                ? "no stars"
                                       : path.find("/other/") != std::string::npos ? "no match"
                                                                                   : "aligned";
            EXPECT_EQ(records[i]["alignmentStatus"], status) << c.what << ": " << path;
            EXPECT_EQ(records[i]["aligned"], status == "aligned") << c.what << ": " << path;
            // Failing to align is recorded in the status alone. The include flag stays true even
            // for the two frames that were left out.
            EXPECT_TRUE(records[i]["include"]) << c.what << ": frame " << i + 1 << " keeps the user's flag";
            // The figures must be present for every frame, even one without stars. `contains` is
            // used because looking up a missing key in a constant JSON object is undefined.
            for (const char* figure : {"stars", "fwhm", "roundness", "background", "noise"})
                EXPECT_TRUE(records[i].contains(figure))
                    << c.what << ": frame " << i + 1 << " has no " << figure;
        }
    }
}

TEST(CliStackAlignment, TheReferenceFrameIsNamedByItsFileNameOrItsPath) {
    CTempFolder folder("cli-reference");
    const std::vector<std::string> frames = SampleFrames(folder, "DSI-Pro");
    ASSERT_EQ(frames.size(), size_t(kFrames));
    const json truth = ReadJsonFile(folder.File("frames/truth.json"));
    const std::string third = std::filesystem::path(frames[2]).filename().string();
    // The same frame is named once by its bare file name and once by its full path, and both must
    // give the same placements.
    for (const std::string& reference : {third, frames[2]}) {
        std::filesystem::remove(folder.File("ws.starloom"));
        std::vector<std::string> args = {"-q",          "stack",
                                         "-o",          folder.File("stack.tif"),
                                         "--workspace", folder.File("ws.starloom"),
                                         "--reference", reference};
        args.insert(args.end(), frames.begin(), frames.end());
        const SCliResult result = RunCli(args);
        ASSERT_EQ(result.code, 0) << "--reference " << reference << ": " << result.err;
        const json info = Info(folder.File("ws.starloom"));
        const json& records = info["root"]["children"][0]["frames"];
        ASSERT_EQ(records.size(), size_t(kFrames));
        // The comparison with zero is exact, because the reference defines the coordinates and is
        // not measured against itself. The third frame is used so that a reference option that was
        // ignored in favour of the first frame would show.
        EXPECT_EQ(records[2]["offsetX"], 0.0) << "--reference " << reference << ": offset x of " << third;
        EXPECT_EQ(records[2]["offsetY"], 0.0) << "--reference " << reference << ": offset y of " << third;
        EXPECT_EQ(records[2]["rotation"], 0.0) << "--reference " << reference << ": rotation of " << third;
        ExpectPlacementsMatchTruth(records, truth);
    }

    // A reference that is none of the frames is refused before anything is computed, and no
    // workspace is left behind.
    std::filesystem::remove(folder.File("ws.starloom"));
    std::vector<std::string> args = {
        "-q",          "stack",     "-o", folder.File("other.tif"), "--workspace", folder.File("ws.starloom"),
        "--reference", "nosuch.fts"};
    args.insert(args.end(), frames.begin(), frames.end());
    const SCliResult refused = RunCli(args);
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_NE(refused.err.find("The reference frame nosuch.fts is not one of the frames to stack."),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(folder.File("ws.starloom")));
    // The output has a name of its own, since stack.tif already exists from the runs above and
    // could not show whether this one wrote anything.
    EXPECT_FALSE(std::filesystem::exists(folder.File("other.tif")));
}
