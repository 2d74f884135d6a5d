// The quality selection of a stack's frames: maxFwhm and keepBest pick the frames to stack,
// with the reasons the others are left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stacking/QualitySelection.h"

TEST(QualitySelection, MaxFwhmAndKeepBestPickTheSharpestFrames) {
    struct SFrame {
        float fwhm, noise;
        bool aligned = true, include = true;
    };
    // The last three frames stay out of the ranking: one has no FWHM (0), one is not aligned and
    // one is not included. They get an empty reason in every case, even the 2.0 and 2.2 frames
    // that would otherwise rank first.
    const std::vector<SFrame> frames = {
        {3.1f, 10}, {4.8f, 9}, {2.6f, 12}, {3.1f, 8}, {0.0f, 10}, {2.2f, 30, false}, {2.0f, 11, true, false}};
    // Percentages count the four ranked frames and round up: 50 % keeps 2, 60 % of 4 is 2.4 and
    // keeps 3, 1 % is 0.04 and keeps 1. With both limits set, the 4.8 frame reports its FWHM and
    // not its rank.
    struct SCase {
        const char* what;
        SQualitySettings settings;
        std::vector<std::string> reasons;
    } cases[] = {
        {"no selection", {0.0f, 100.0f}, {"", "", "", "", "", "", ""}},
        {"max FWHM 4", {4.0f, 100.0f}, {"", "FWHM 4.8 > 4.0", "", "", "", "", ""}},
        {"max FWHM 3",
         {3.0f, 100.0f},
         {"FWHM 3.1 > 3.0", "FWHM 4.8 > 3.0", "", "FWHM 3.1 > 3.0", "", "", ""}},
        // Ranked 2.6, 3.1 (noise 8), 3.1 (noise 10), 4.8: half keeps two.
        {"best 50 %",
         {0.0f, 50.0f},
         {"not among the best 50 %", "not among the best 50 %", "", "", "", "", ""}},
        {"best 60 % rounds up", {0.0f, 60.0f}, {"", "not among the best 60 %", "", "", "", "", ""}},
        {"best 1 % keeps one",
         {0.0f, 1.0f},
         {"not among the best 1 %", "not among the best 1 %", "", "not among the best 1 %", "", "", ""}},
        {"both", {4.0f, 50.0f}, {"not among the best 50 %", "FWHM 4.8 > 4.0", "", "", "", "", ""}},
    };
    // Sized before the loop, because pointers keeps the addresses of its elements and a growing
    // vector would move them.
    std::vector<SAlignFrameRecord> records(frames.size());
    std::vector<const SAlignFrameRecord*> pointers;
    for (size_t i = 0; i < frames.size(); ++i) {
        records[i].fwhm = frames[i].fwhm;
        records[i].noise = frames[i].noise;
        records[i].aligned = frames[i].aligned;
        records[i].include = frames[i].include;
        pointers.push_back(&records[i]);
    }
    for (const SCase& c : cases) {
        const std::vector<std::string> reasons = SelectByQuality(pointers, c.settings);
        ASSERT_EQ(reasons.size(), frames.size()) << c.what;
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(reasons[i], c.reasons[i])
                << c.what << ": frame " << i << " (FWHM " << frames[i].fwhm << ")";
    }
}
