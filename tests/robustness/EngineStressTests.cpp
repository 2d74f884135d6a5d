// The engine under stress: the user changes stacks while the workers compute them (frames added
// and removed, frames shown and hidden, HDR and RL parameters, high-resolution stacking, names,
// whole stacks deleted), then the engine settles. Nothing may crash or deadlock, and the final
// images must be those a clean run on the final settings computes. The same pipeline gives the
// same bits whatever the number of engine workers and OpenMP threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/StarloomApp.h"
#include "base/Library.h"
#include "base/Random.h"
#include "image/DisplayBitmap.h"
#include "image/ImageHistogram.h"
#include "stacking/ImageStack.h"
#include "tests/robustness/RobustnessSupport.h"
#include "tests/robustness/StarFrames.h"

namespace {

// What decides a stack's final images.
struct SStackSettings {
    // `frames` and `shown` run in parallel: shown[i] belongs to the frame file frames[i]. Code
    // that adds or removes an entry in one has to do the same in the other.
    std::vector<int> frames; // frame file numbers in child order
    std::vector<bool> shown;
    bool drizzle = false;
    bool hdr = false;
    // Intensity, iterations and radius are kept even while their step is switched off, and Apply
    // hands them to the stack in either case.
    float hdrIntensity = 50.0f;
    bool rl = false;
    float rlIterations = 2.0f;
    float rlRadius = 1.5f;
};

// The comparison includes the size, so a 2 x 3 image differs from a 3 x 2 image with the same six
// values. Pixels must match exactly; there is no tolerance.
struct SChannelPixels {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;
    bool operator==(const SChannelPixels&) const = default;
};
using CStackImages = std::vector<SChannelPixels>;

// Copies the images out of the store, so that they can be compared after the workspace is closed.
// A channel without an image keeps its place in the list with no pixels, which the callers can
// test for.
CStackImages FinalImages(IImageNode* stack) {
    CStackImages images;
    for (int i = 0; i < stack->GetChannelCount(); ++i) {
        CImagePlane16 plane;
        stack->GetChannelImage(i, plane);
        SChannelPixels channel;
        channel.width = plane.width;
        channel.height = plane.height;
        if (!plane.IsEmpty()) channel.pixels.assign(plane.pixels, plane.pixels + plane.GetPixelCount());
        stack->ReleaseChannelImage(plane);
        images.push_back(std::move(channel));
    }
    return images;
}

// Names the settings in failure messages. Frames 0 and 2 with the second hidden, high resolution
// and HDR at 70 give "frames f0 f2(hidden), drizzle, HDR 70.000000".
std::string Describe(const SStackSettings& s) {
    std::string text = "frames";
    for (size_t i = 0; i < s.frames.size(); ++i)
        text += " f" + std::to_string(s.frames[i]) + (s.shown[i] ? "" : "(hidden)");
    text += s.drizzle ? ", drizzle" : "";
    if (s.hdr) text += ", HDR " + std::to_string(s.hdrIntensity);
    if (s.rl) text += ", RL " + std::to_string(s.rlIterations) + " x " + std::to_string(s.rlRadius);
    return text;
}

// Frames are written once per test and shared by the stress run and the clean run, so a difference
// between their images cannot come from the input.
class EngineStressTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitRobustnessCore();
        WriteStarFrames(m_frames.GetPath());
    }

    // One path is passed, so the first entry of the returned list is the new frame's node.
    IImageNode* AddFrame(CStarloomApp& app, IImageNode* stack, int index) {
        TArray<CString> paths;
        paths.Add(CString(StarFramePath(m_frames.GetPath(), index)));
        return app.AddImages(stack, paths)[0];
    }

    // Values are set before the switch that enables their step, so a running engine does not see
    // the step enabled with the old values. Settings that did not change are set again as well,
    // which lets the same function serve new and computed stacks.
    static void Apply(IImageNode* stack, const SStackSettings& s) {
        stack->SetPropertyBool("useDrizzle", s.drizzle);
        stack->SetPropertyFloat("hdrCurvesIntensity", s.hdrIntensity);
        stack->SetPropertyBool("hdrCurvesProcessEnabled", s.hdr);
        stack->SetPropertyFloat("rlDeconvolutionIterations", s.rlIterations);
        stack->SetPropertyFloat("rlDeconvolutionRadius", s.rlRadius);
        stack->SetPropertyBool("rlDeconvolutionProcessEnabled", s.rl);
    }

    // A new workspace holding one stack per settings, computed by the engine to the end.
    std::vector<CStackImages> CleanRun(const std::vector<SStackSettings>& stacks, int workers,
                                       const std::string& name) {
        // The workspace gets a folder of its own, which keeps its files apart from those of the
        // run it is compared with.
        CMemoryFolder folder(name);
        CStarloomApp app(nullptr, workers);
        app.NewWorkspace(CString(folder.File(name + ".starloom")));
        std::vector<IImageNode*> nodes;
        // The settings are all in place before the engine starts computing.
        app.StopEngine();
        // Stacks are built in the order of `stacks`, and the images are returned in that order, so
        // callers can match them by index.
        for (const SStackSettings& s : stacks) {
            IImageNode* stack = app.NewLuminanceStack(nullptr);
            for (size_t i = 0; i < s.frames.size(); ++i) {
                IImageNode* frame = AddFrame(app, stack, s.frames[i]);
                if (!s.shown[i]) stack->SetChildPropertyBool(frame, "stackShow", false);
            }
            Apply(stack, s);
            nodes.push_back(stack);
        }
        app.StartEngine();
        // An EXPECT is used because gtest's ASSERT macros need a function without a return value.
        // After a timeout the images are still returned, with the failure on record.
        EXPECT_TRUE(app.GetEngine().WaitForIdle(120000)) << name << ": the engine settles";
        std::vector<CStackImages> images;
        // The images are copied before the workspace closes, since the nodes do not outlive it.
        for (IImageNode* stack : nodes)
            images.push_back(FinalImages(stack));
        app.CloseWorkspace();
        return images;
    }

    CStoreReset m_reset;
    CMemoryFolder m_frames{"starframes"};
};

} // namespace

namespace {

// The pipeline every thread count must compute to the same bits: a luminance stack with a
// hidden frame, HDR brighten and RL sharpen, and a high-resolution stack sharing a frame.
std::vector<SStackSettings> DeterminismStacks() {
    // Frame 2 is hidden in the first stack, which leaves four frames to combine. Frame 1 is in
    // both stacks, so two workers may need it at the same time.
    std::vector<SStackSettings> stacks(2);
    stacks[0].frames = {0, 1, 2, 3, 4};
    stacks[0].shown = {true, true, false, true, true};
    stacks[0].hdr = true;
    stacks[0].rl = true;
    stacks[1].frames = {5, 6, 7, 1};
    stacks[1].shown = {true, true, true, true};
    stacks[1].drizzle = true;
    stacks[1].hdr = true;
    stacks[1].hdrIntensity = 70.0f;
    return stacks;
}

// The layout is the number of stacks, then for each the number of channels, then for each channel
// the width, height, pixel count and raw 16-bit pixels. A single stack with one 2 x 2 channel
// takes 8 + 8 + 24 + 8 = 48 bytes. ReadImages must follow the same order; the machine's byte order
// is used because both ends run on the same machine.
void WriteImages(const std::string& path, const std::vector<CStackImages>& stacks) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&](int64_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
    put(int64_t(stacks.size()));
    for (const CStackImages& stack : stacks) {
        put(int64_t(stack.size()));
        for (const SChannelPixels& channel : stack) {
            put(channel.width);
            put(channel.height);
            put(int64_t(channel.pixels.size()));
            out.write(reinterpret_cast<const char*>(channel.pixels.data()),
                      std::streamsize(channel.pixels.size() * 2));
        }
    }
}

std::vector<CStackImages> ReadImages(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto get = [&] {
        // The start value 0 makes a read past the end of the file count as an empty list.
        int64_t value = 0;
        in.read(reinterpret_cast<char*>(&value), sizeof value);
        return value;
    };
    // Counts are limited before memory is reserved: 16 stacks, 16 channels and 1 << 24 pixels
    // (16,777,216) per channel. A damaged count then leads to a failed comparison instead of a
    // huge allocation. Larger test data would need higher limits.
    std::vector<CStackImages> stacks(size_t(std::clamp<int64_t>(get(), 0, 16)));
    for (CStackImages& stack : stacks) {
        stack.resize(size_t(std::clamp<int64_t>(get(), 0, 16)));
        for (SChannelPixels& channel : stack) {
            channel.width = int(get());
            channel.height = int(get());
            channel.pixels.resize(size_t(std::clamp<int64_t>(get(), 0, 1 << 24)));
            in.read(reinterpret_cast<char*>(channel.pixels.data()),
                    std::streamsize(channel.pixels.size() * 2));
        }
    }
    // A short read sets the stream's failure state, which stays set, so one check at the end
    // covers the whole file. The empty result then fails the caller's comparison of sizes.
    return in ? stacks : std::vector<CStackImages>();
}

// The OpenMP thread count of the engine's workers is fixed when a process starts
// (OMP_NUM_THREADS), so those runs happen in a process of their own: this test program, running
// only PipelineOfAnotherProcess, which writes its images to `output`.
bool RunPipelineProcess(int workers, int openmpThreads, const std::string& output) {
    // The parent's environment is passed on without its own OMP_NUM_THREADS, so that the name does
    // not appear twice with different values. The 16 characters compared include the equals sign.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) environment.push_back(*e);
    environment.push_back("OMP_NUM_THREADS=" + std::to_string(openmpThreads));
    environment.push_back("STARLOOM_PIPELINE_WORKERS=" + std::to_string(workers));
    environment.push_back("STARLOOM_PIPELINE_OUTPUT=" + output);
    // Pointers into the strings are collected after the last push_back, because a growing vector
    // moves its strings and would leave them dangling. The list ends with a null pointer, as
    // posix_spawn expects.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // /proc/self/exe is the running program itself, so the test does not depend on its path or
    // working directory.
    std::string program = "/proc/self/exe",
                filter = "--gtest_filter=EngineStressTest.PipelineOfAnotherProcess";
    char* argv[] = {program.data(), filter.data(), nullptr};
    // The child's own test report would only clutter this one's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, and 0 means that the child
    // exists.
    if (spawned != 0) return false;
    int status = 0;
    // Only a normal exit with status 0 counts. If the engine does not settle in the child, its
    // test fails, the status is not 0 and the parent does not read the output.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// In an ordinary run the two variables are not set and the test skips itself. RunPipelineProcess
// sets both, and the images then go to the file that the parent reads.
TEST_F(EngineStressTest, PipelineOfAnotherProcess) {
    const char* output = std::getenv("STARLOOM_PIPELINE_OUTPUT");
    const char* workers = std::getenv("STARLOOM_PIPELINE_WORKERS");
    if (!output || !workers) GTEST_SKIP() << "run by TheSamePipelineGivesTheSameBitsWithAnyNumberOfThreads";
    WriteImages(output, CleanRun(DeterminismStacks(), std::atoi(workers), "process"));
}

TEST_F(EngineStressTest, TheSamePipelineGivesTheSameBitsWithAnyNumberOfThreads) {
    const std::vector<SStackSettings> stacks = DeterminismStacks();
    // At least 2, so that the runs with several workers stay parallel on a machine with one
    // processor.
    const int processors = std::max(2, GetProcessorCount());
    // One worker computes the reference, and all other runs are compared with it.
    const std::vector<CStackImages> reference = CleanRun(stacks, 1, "threads");
    ASSERT_EQ(reference.size(), stacks.size());
    // Empty images would compare equal to other empty images, so the reference has to contain
    // pixels before it is worth comparing.
    for (size_t s = 0; s < reference.size(); ++s) {
        ASSERT_FALSE(reference[s].empty()) << "stack " << s << " has channels";
        for (const SChannelPixels& channel : reference[s])
            ASSERT_FALSE(channel.pixels.empty()) << "stack " << s << " has its final image";
    }

    struct SRun {
        int workers;
        int openmp; // 0: this process's OpenMP threads
    };
    // The pairs vary workers and OpenMP threads separately: {processors, 1} has many workers with
    // one thread each, {1, processors} the reverse. A 0 keeps the run in this process, while any
    // other number needs a new process.
    const SRun runs[] = {{2, 0}, {processors, 0}, {1, 1}, {processors, 1}, {2, 2}, {1, processors}};
    CMemoryFolder outputs("outputs");
    for (const SRun& run : runs) {
        const std::string what = std::to_string(run.workers) + " workers, " +
                                 (run.openmp ? std::to_string(run.openmp) : std::string("default")) +
                                 " OpenMP threads";
        std::vector<CStackImages> images;
        if (run.openmp == 0) {
            images = CleanRun(stacks, run.workers, "threads");
        } else {
            // The runs share one file name; WriteImages empties the file when it opens it, so the
            // images of an earlier run cannot remain.
            const std::string output = outputs.File("images");
            ASSERT_TRUE(RunPipelineProcess(run.workers, run.openmp, output))
                << what << ": the run in its own process";
            images = ReadImages(output);
        }
        // This also catches output that ReadImages could not read completely, which arrives as an
        // empty list.
        ASSERT_EQ(images.size(), reference.size()) << what;
        for (size_t s = 0; s < images.size(); ++s)
            EXPECT_TRUE(images[s] == reference[s]) << what << ": stack " << s << " (" << Describe(stacks[s])
                                                   << ") differs from the run with 1 worker";
    }
}

// Each case reaches the same final settings in two ways: directly in a clean run, and by changing
// a stack that was already computed. A result that the change should have made invalid, but that
// is still used, shows up as a difference.
TEST_F(EngineStressTest, AChangeAfterACompleteRunGivesTheCleanResult) {
    SStackSettings base;
    base.frames = {0, 1, 2, 3, 4};
    base.shown = {true, true, true, true, true};
    struct SCase {
        std::string what;
        std::function<void(SStackSettings&)> change;
    };
    // These functions change the description alone. The live stack is brought into line further
    // down from the differences between `base` and `final`.
    const std::vector<SCase> cases = {
        {"hide a frame", [](SStackSettings& s) { s.shown[2] = false; }},
        {"add a frame",
         [](SStackSettings& s) {
             s.frames.push_back(5);
             s.shown.push_back(true);
         }},
        {"remove a frame",
         [](SStackSettings& s) {
             s.frames.erase(s.frames.begin() + 1);
             s.shown.erase(s.shown.begin() + 1);
         }},
        {"enable HDR", [](SStackSettings& s) { s.hdr = true; }},
        {"enable RL", [](SStackSettings& s) { s.rl = true; }},
        {"drizzle", [](SStackSettings& s) { s.drizzle = true; }},
    };
    const int processors = std::max(2, GetProcessorCount());
    for (const SCase& c : cases) {
        SStackSettings final = base;
        c.change(final);
        const std::vector<CStackImages> clean = CleanRun({final}, processors, "clean");

        CMemoryFolder folder("history");
        CStarloomApp app(nullptr, processors);
        app.NewWorkspace(CString(folder.File("history.starloom")));
        app.StopEngine();
        IImageNode* stack = app.NewLuminanceStack(nullptr);
        std::vector<IImageNode*> frames;
        for (int f : base.frames)
            frames.push_back(AddFrame(app, stack, f));
        Apply(stack, base);
        app.StartEngine();
        ASSERT_TRUE(app.GetEngine().WaitForIdle(120000));
        // The change, as the user makes it once everything is computed.
        if (final.frames.size() > base.frames.size()) AddFrame(app, stack, final.frames.back());
        // Frame 1 is deleted to match the case above, which erases index 1 from the settings. A
        // case that removes another index would need both places changed.
        if (final.frames.size() < base.frames.size()) app.DeleteImage(frames[1]);
        // The flags are compared over the length both lists share. An added frame is shown from
        // the start and needs no call, and after a removal the remaining flags are all true on
        // both sides.
        for (size_t i = 0; i < final.shown.size() && i < base.shown.size(); ++i)
            if (final.shown[i] != base.shown[i])
                stack->SetChildPropertyBool(stack->GetChild(int(i)), "stackShow", final.shown[i]);
        Apply(stack, final);
        // The engine has been running since the first computation, so waiting is enough to have
        // the changes computed.
        ASSERT_TRUE(app.GetEngine().WaitForIdle(120000));
        EXPECT_TRUE(FinalImages(stack) == clean[0]) << c.what << ": " << Describe(final);
        app.CloseWorkspace();
    }
}

namespace {

// A stack of the stress run with the settings the user gave it so far.
struct SLiveStack {
    // The nodes belong to the program's document. frames[i], settings.frames[i] and
    // settings.shown[i] describe the same frame, and each change of the stress run has to keep the
    // three in step.
    IImageNode* stack = nullptr;
    std::vector<IImageNode*> frames;
    SStackSettings settings;
};

} // namespace

TEST_F(EngineStressTest, ChangesWhileStacksComputeEndInTheResultOfACleanRun) {
    const int processors = std::max(2, GetProcessorCount());
    CMemoryFolder folder("stress");
    CStarloomApp app(nullptr, processors);
    app.NewWorkspace(CString(folder.File("stress.starloom")));
    // The seed is fixed, so the generator gives the same numbers in each run, but the timing of
    // the workers and the number of changes reached still vary. `pick` returns 0 to count - 1 and
    // needs a count above 0.
    std::mt19937 random(14);
    auto pick = [&](int count) { return int(random() % unsigned(count)); };

    std::vector<SLiveStack> live;
    // The file is drawn without regard to what the stack already has, so one file can occur twice
    // in a stack or in both stacks.
    auto addFrame = [&](SLiveStack& s) {
        const int file = pick(kStarFrameCount);
        s.frames.push_back(AddFrame(app, s.stack, file));
        s.settings.frames.push_back(file);
        s.settings.shown.push_back(true);
    };
    auto newStack = [&] {
        SLiveStack s;
        s.stack = app.NewLuminanceStack(nullptr);
        for (int i = 0; i < 3; ++i)
            addFrame(s);
        live.push_back(s);
    };
    newStack();
    newStack();

    // The user's changes come from this thread while the workers compute; between them the
    // panes read what they show.
    int changes = 0;
    // The loop ends after 300 changes or 8 seconds, whichever comes first, so a slow machine does
    // not hold up the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (; changes < 300 && std::chrono::steady_clock::now() < deadline; ++changes) {
        // `s` refers into `live` and becomes invalid when a stack is erased or appended, so case 7
        // does not use it after that.
        SLiveStack& s = live[size_t(pick(int(live.size())))];
        // Eight values change something and the ninth reads, as the panes would.
        switch (pick(9)) {
        case 0:
            addFrame(s);
            break;
        case 1:
            // A stack keeps at least two frames: with three one may go, with two nothing happens.
            // Picking a frame in case 2 can therefore rely on the list not being empty.
            if (s.frames.size() > 2) {
                const int i = pick(int(s.frames.size()));
                app.DeleteImage(s.frames[size_t(i)]);
                s.frames.erase(s.frames.begin() + i);
                s.settings.frames.erase(s.settings.frames.begin() + i);
                s.settings.shown.erase(s.settings.shown.begin() + i);
            }
            break;
        case 2: {
            const int i = pick(int(s.frames.size()));
            s.settings.shown[size_t(i)] = !s.settings.shown[size_t(i)];
            s.stack->SetChildPropertyBool(s.frames[size_t(i)], "stackShow", s.settings.shown[size_t(i)]);
            break;
        }
        case 3:
            // The intensity becomes 30, 50 or 70, and the step is switched on in two of three
            // draws.
            s.settings.hdrIntensity = float(30 + 20 * pick(3));
            s.settings.hdr = pick(3) != 0;
            s.stack->SetPropertyFloat("hdrCurvesIntensity", s.settings.hdrIntensity);
            s.stack->SetPropertyBool("hdrCurvesProcessEnabled", s.settings.hdr);
            break;
        case 4:
            // This gives 1 to 3 iterations and a radius of 1.0, 1.5 or 2.0.
            s.settings.rlIterations = float(1 + pick(3));
            s.settings.rlRadius = 1.0f + 0.5f * float(pick(3));
            s.settings.rl = pick(3) != 0;
            s.stack->SetPropertyFloat("rlDeconvolutionIterations", s.settings.rlIterations);
            s.stack->SetPropertyFloat("rlDeconvolutionRadius", s.settings.rlRadius);
            // A new radius alone keeps the cached relax mask, built with the radius in force
            // when it was made, until the stacked images change; a clean run builds it with the
            // final radius. Setting the threshold (to its unchanged value) rebuilds the mask, so
            // both runs sharpen with the same one.
            s.stack->SetPropertyFloat("rlDeconvolutionRelaxAdj", 0.0f);
            s.stack->SetPropertyBool("rlDeconvolutionProcessEnabled", s.settings.rl);
            break;
        case 5:
            s.settings.drizzle = !s.settings.drizzle;
            s.stack->SetPropertyBool("useDrizzle", s.settings.drizzle);
            break;
        case 6:
            // The name is not recorded in the settings, because the final images must not depend
            // on it.
            s.stack->SetPropertyString("name", CString("stack " + std::to_string(changes)));
            break;
        case 7:
            // The whole stack is deleted, possibly while workers are computing it. Its index comes
            // from its address in the vector and is worked out before the erase. A new stack
            // follows, so the number of stacks stays at the two made at the start.
            if (live.size() > 1) {
                app.DeleteImage(s.stack);
                live.erase(live.begin() + (&s - live.data()));
            }
            newStack();
            break;
        default: {
            // The results are dropped; what counts is that reading while the workers write neither
            // crashes nor blocks.
            std::unique_ptr<CDisplayBitmap> bitmap;
            s.stack->RenderView(1.0f, 1.0f, bitmap);
            s.stack->GetUpdateStatusText();
            CImageHistogram histogram;
            if (s.stack->GetChannelCount() > 0) s.stack->GetChannelHistogram(0, histogram);
            break;
        }
        }
        // Pauses of 0 to 1499 microseconds let the changes meet the workers at different stages of
        // their work.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    }
    // Without this minimum, a very slow run could pass with hardly any changes made.
    EXPECT_GE(changes, 50) << "changes made in the time allowed";
    ASSERT_TRUE(app.GetEngine().WaitForIdle(120000)) << "the engine settles after " << changes << " changes";

    std::vector<SStackSettings> finalSettings;
    std::vector<CStackImages> stressed;
    // Settings and images are collected in the same order, so index i means the same stack in both
    // lists. This happens before the workspace closes and the node pointers lose their meaning.
    for (const SLiveStack& s : live) {
        EXPECT_FALSE(s.stack->NeedsUpdate()) << Describe(s.settings);
        finalSettings.push_back(s.settings);
        stressed.push_back(FinalImages(s.stack));
    }
    app.CloseWorkspace();

    // The clean run starts after the stressed program has closed its workspace, and it gets the
    // final settings alone, without the history that led to them.
    const std::vector<CStackImages> clean = CleanRun(finalSettings, processors, "clean");
    ASSERT_EQ(clean.size(), stressed.size());
    for (size_t i = 0; i < clean.size(); ++i)
        EXPECT_TRUE(stressed[i] == clean[i]) << "stack " << i << " (" << Describe(finalSettings[i])
                                             << ") after " << changes << " changes differs from a clean run";
}

TEST_F(EngineStressTest, StacksMadeWhileTheWorkersStartHaveTheirOwnCacheKeys) {
    // Every worker thread starts the library, which reseeds the generator from the tick count:
    // stacks created in the same tick must still draw distinct keys.
    SeedRandom(1);
    // The same tick value is given twice. If the second call started the sequence over, the next
    // number would equal `first`.
    ReseedRandom(77);
    const int first = NextRandom();
    ReseedRandom(77);
    EXPECT_NE(NextRandom(), first) << "a second reseed within one tick replays the numbers";

    CMemoryFolder folder("keys");
    // At least 8 workers, so that several threads may still be starting while the stacks below
    // draw their keys.
    CStarloomApp app(nullptr, std::max(8, GetProcessorCount()));
    std::set<std::string> keys;
    // One set collects the keys of all rounds: 3 workspaces with 6 stacks each must give 18
    // different keys, so a key may not repeat in another workspace either.
    for (int round = 0; round < 3; ++round) {
        app.NewWorkspace(CString(folder.File("keys" + std::to_string(round) + ".starloom")));
        for (int i = 0; i < 6; ++i) {
            // The cache key is read through the concrete stack type, so the node returned by the
            // program is cast and checked first.
            auto* stack = dynamic_cast<CImageStack*>(app.NewLuminanceStack(nullptr));
            ASSERT_NE(stack, nullptr);
            // insert reports false in `second` when the key is already in the set, which turns a
            // duplicate into a failure that names the key, the stack and the round.
            EXPECT_TRUE(keys.insert(stack->GetCacheKey().Std()).second)
                << "cache key " << stack->GetCacheKey().Std() << " of stack " << i << " in round " << round;
        }
    }
    app.CloseWorkspace();
}
