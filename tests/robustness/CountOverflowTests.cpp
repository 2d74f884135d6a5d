// Counts that come from files: exposures summed over a stack stop at the largest value instead
// of overflowing (which UBSan reports and which would show a negative exposure).
#include <gtest/gtest.h>

#include <limits>

#include "app/StarloomApp.h"
#include "fits/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/robustness/RobustnessSupport.h"

namespace {

// Exposures are read through GetChannelInfo straight after AddImages, with automatic engine start
// switched off, so the sum must be right without any stacking having run.
TEST(CountOverflow, HugeExposuresSumToTheLargestValue) {
    InitRobustnessCore();
    CTempFolder folder("exposures");
    struct SCase {
        double exposure;
        int frames;
        int32_t expected;
    };
    // Each single exposure fits into int32_t, whose largest value is 2147483647; it is the sum
    // that does not. Two frames of 2.0e9 make 4.0e9. Three frames of 1.5e9 pass the limit at the
    // second one (3.0e9), so the third is added to a sum that has already stopped there.
    const SCase cases[] = {
        {30.0, 3, 90},
        {2.0e9, 2, std::numeric_limits<int32_t>::max()},
        {1.5e9, 3, std::numeric_limits<int32_t>::max()},
    };
    int run = 0;
    for (const SCase& c : cases) {
        CStarloomApp app(nullptr, 1);
        app.SetAutoStartEngine(false);
        app.NewWorkspace(CString(folder.File("sky" + std::to_string(run) + ".starloom").c_str()));
        TArray<CString> paths;
        for (int i = 0; i < c.frames; ++i) {
            // The run number keeps the cases apart in the one folder they share: f0_0.fts belongs
            // to the first case, f1_0.fts to the second.
            const std::string path =
                folder.File("f" + std::to_string(run) + "_" + std::to_string(i) + ".fts");
            std::vector<double> samples(16 * 16, 100.0);
            CFitsWriter(16, 16, 16)
                .AddReal("EXPTIME", c.exposure)
                .SetSamples(samples)
                .WriteFile(CString(path.c_str()));
            paths.Add(CString(path.c_str()));
        }
        IImageNode* stack = app.NewLuminanceStack(nullptr);
        app.AddImages(stack, paths);
        SChannelInfo info;
        stack->GetChannelInfo(0, info);
        EXPECT_EQ(info.exposure, c.expected) << c.frames << " frames of " << c.exposure << " s";
        app.CloseWorkspace();
        ++run;
    }
}

} // namespace
