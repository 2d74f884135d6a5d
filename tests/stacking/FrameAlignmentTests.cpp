// The alignment pass over generated star fields: accuracy of the recovered transforms, chains of
// frames aligned through the growing map, frames refused and left out with their reasons, the stamps that
// skip the pass, cancellation, failures of frame nodes, threaded analysis and threaded matching.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/ComputeThreads.h"
#include "base/Random.h"
#include "base/Sync.h"
#include "image/ImageHistogram.h"
#include "stacking/BrightStarSearch.h"
#include "stacking/FrameAlignment.h"
#include "stacking/MatchRefinement.h"
#include "tests/stacking/StackingTestNodes.h"

namespace {

// Builds synthetic star frames with known placements, aligns them and checks the recovered offsets
// and rotations against that truth. SFrameSet keeps placements, nodes and records in parallel by
// index, so record i can be compared with the options that produced it. Most tests run
// RunAlignmentPass over the records, which it updates in place, so a second run on the same set
// starts from the stamps of the first. SPassLog supplies the hooks and keeps what the pass reports
// through them. The remaining tests call AnalyzeFrame and AlignFrame directly with a star map of
// their own.
constexpr double kDegree = std::numbers::pi / 180.0;

// A sky of stars with a range of brightnesses on a noisy background with a gradient and a few
// hot pixels; each frame gets its own noise.
SStarFieldOptions SkyFrame(int size, float skySize, int starCount) {
    SStarFieldOptions o;
    o.width = o.height = size;
    o.skyWidth = o.skyHeight = skySize;
    o.starCount = starCount;
    // The fixed seed makes frames with equal sky size and star count show the same stars, so that
    // they can be matched. Tests that need a frame of a different sky change this seed.
    o.seed = 21;
    o.minPeak = 15000.0f;
    o.maxPeak = 45000.0f;
    o.noiseSigma = 12.0f;
    o.gradientX = 0.2f;
    o.gradientY = -0.1f;
    o.hotPixelCount = 4;
    return o;
}

// Frame nodes for a list of placements, and the stack's snapshot of records over them.
struct SFrameSet {
    // Entry i describes node i and record i. Both add functions must extend all three lists
    // together, or placements would be compared with the wrong frame.
    std::vector<SStarFieldOptions> options;
    std::vector<std::unique_ptr<CPlaneNode>> nodes;
    // The records point to the nodes without owning them. The pointers survive growth of the node
    // list because each node is held by its own unique_ptr.
    TArray<SAlignFrameRecord> records;

    void Add(const SStarFieldOptions& o, const std::string& name) {
        // The options are kept as given, without the noise seed, because they serve only to derive
        // the true placement later.
        options.push_back(o);
        SStarFieldOptions frame = o;
        // The seed follows from the position in the set: the first frame gets 1000, the second
        // 1001. Two sets filled in the same order therefore hold identical pixels, which the tests
        // comparing two sets with exact equality depend on.
        frame.noiseSeed = uint32_t(1000 + nodes.size());
        nodes.push_back(std::make_unique<CPlaneNode>(NodeId(nodes.size() + 1), CString(name),
                                                     std::move(GenerateStarField(frame).plane)));
        // A fixed stamp lets tests check that analysis copied the node's stamp into its record,
        // and lets them signal a change by setting another one.
        nodes.back()->SetStamp(5);
        SAlignFrameRecord record;
        record.node = nodes.back().get();
        records.Add(record);
    }
    void AddNode(std::unique_ptr<CPlaneNode> node) {
        // Default options fill the slot so that the indices stay parallel. They describe no real
        // placement, so the expected position of such a frame must not be computed from them.
        options.push_back(SStarFieldOptions());
        nodes.push_back(std::move(node));
        nodes.back()->SetStamp(5);
        SAlignFrameRecord record;
        record.node = nodes.back().get();
        records.Add(record);
    }
    // The frame the pass takes as its reference: the most stars, the first on ties.
    int Reference() const {
        // The star counts come from the analysis, so the answer means something only after the
        // pass has run. With counts 80, 95 and 95 the result is 1, and an empty set gives 0.
        int best = 0;
        for (int i = 1; i < records.GetSize(); ++i)
            if (records[i].stars.GetSize() > records[best].stars.GetSize()) best = i;
        return best;
    }
};

// The hooks capture the address of this log, so it must stay in place and outlive every pass that
// uses them.
struct SPassLog {
    std::vector<std::string> progress;
    std::vector<SAlignFrameRecord> copies;
    SAlignPassHooks Hooks(int threads = 1) {
        SAlignPassHooks hooks;
        hooks.progress = [this](const CString& text) { progress.push_back(text.Std()); };
        // Each record is stored by value at the moment it is handed back, so later changes to the
        // set's record do not alter what the test sees.
        hooks.copyBack = [this](const SAlignFrameRecord& r) { copies.push_back(r); };
        hooks.analysisThreads = threads;
        return hooks;
    }
    // Picks out the names of the frames the pass tried to align, in order and with repeats. A
    // search from position 0 accepts the prefix only at the start of the text. The prefix has 9
    // characters, so "Aligning strip 3" gives "strip 3".
    std::vector<std::string> Aligning() const {
        std::vector<std::string> names;
        for (const std::string& p : progress)
            if (p.rfind("Aligning ", 0) == 0) names.push_back(p.substr(9));
        return names;
    }
};

// Every aligned frame's placement against the truth, relative to the reference frame.
void ExpectPlacements(const SFrameSet& set, const char* what, double pixels = 0.5, double degrees = 0.2) {
    // The reference is worked out from the detected star counts, since the pass chooses it itself
    // when no index is pinned. A frame added first is not necessarily the reference.
    const int reference = set.Reference();
    for (int i = 0; i < set.records.GetSize(); ++i) {
        const SAlignFrameRecord& r = set.records[i];
        // A failed assertion returns from this helper only. The calling test goes on with its
        // remaining checks.
        ASSERT_TRUE(r.aligned) << what << ": frame " << i << " not aligned";
        float ox, oy, rotation;
        RelativePlacement(set.options[size_t(i)], set.options[size_t(reference)], ox, oy, rotation);
        // The limit applies to the distance, not to each axis: errors of 0.3 and 0.4 pixels give
        // 0.5 and fail the default limit.
        EXPECT_LT(std::hypot(r.offsetX - ox, r.offsetY - oy), pixels)
            << what << ": frame " << i << " offset (" << r.offsetX << ", " << r.offsetY << "), expected ("
            << ox << ", " << oy << ") against reference frame " << reference;
        // Both rotations are in radians while the limit is in degrees. The sign of the difference
        // is dropped so that turning too far and too little count alike.
        EXPECT_LT(std::fabs(DegreesApart(r.rotation, rotation)), degrees)
            << what << ": frame " << i << " rotation " << r.rotation / kDegree << " degrees, expected "
            << rotation / kDegree;
    }
}

} // namespace

TEST(FrameAlignment, RecoversShiftsAndRotationsOfGeneratedFrames) {
    struct SCase {
        const char* what;
        float shiftX, shiftY, degrees;
    } cases[] = {
        {"shift (10.3, -5.7)", 10.3f, -5.7f, 0.0f},
        {"rotation 90 degrees", 0.0f, 0.0f, 90.0f},
        {"rotation 180 degrees", 4.5f, 2.25f, 180.0f},
        {"rotation 7 degrees", -6.0f, 3.5f, 7.0f},
    };
    for (const SCase& c : cases) {
        // Reseeding for every case keeps its result independent of how many random numbers the
        // earlier cases used up.
        SeedRandom(17);
        SFrameSet set;
        // The sky is larger than the frame so that a turned frame still sees stars in its corners.
        // Half the diagonal of 400 pixels is about 283, and with the 10.3 pixel shift that stays
        // below 310, half the sky.
        const SStarFieldOptions base = SkyFrame(400, 620, 150);
        set.Add(base, "reference");
        SStarFieldOptions moved = base;
        moved.shiftX = c.shiftX;
        moved.shiftY = c.shiftY;
        moved.rotation = float(c.degrees * kDegree);
        set.Add(moved, "moved");
        SPassLog log;
        UpdateStamp stamp = 0;
        ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp)) << c.what;
        EXPECT_GT(stamp, 0) << c.what << ": a new alignment stamp";
        // A lower bound on the star count makes sure that the placements below rest on a
        // well-filled field and not on a handful of detections.
        for (const SAlignFrameRecord& r : set.records)
            EXPECT_GE(r.stars.GetSize(), 30) << c.what << ": stars of " << r.node->GetName().Std();
        ExpectPlacements(set, c.what);
        // The pass hands each of the two records back once, the reference included.
        EXPECT_EQ(log.copies.size(), 2u) << c.what;
    }
}

TEST(FrameAlignment, FramesSharingStarsOnlyWithTheirNeighboursAlignThroughTheMap) {
    // Eight frames along a strip of sky, each overlapping only the frames beside it (by just
    // under half a frame), so no match reaches a good score and every frame after the first is
    // placed through the frames aligned before it; frames on the far side of the reference are
    // refused until their neighbour is in the map. Whole-pixel shifts keep each star on the
    // same sub-pixel position in every frame, so the frames detect the same stars.
    SeedRandom(23);
    SFrameSet set;
    // The sky size of 0 is a placeholder, replaced by the two lines that follow with a strip much
    // wider than it is high.
    SStarFieldOptions base = SkyFrame(300, 0, 300);
    base.skyWidth = 1500;
    base.skyHeight = 320;
    for (int i = 0; i < 8; ++i) {
        SStarFieldOptions o = base;
        // The shifts run from -542 to 543 in steps of 155. Neighbours share 300 - 155 = 145
        // pixels, while frames two places apart are 310 pixels apart and share nothing. The outer
        // edges reach 543 + 150 = 693, inside half the strip's width of 750.
        o.shiftX = float(-542 + 155 * i);
        // The vertical shifts cycle through 0, 3 and 6 pixels. The frame's edge then reaches at
        // most 156, within half the sky's height of 160.
        o.shiftY = float(i % 3) * 3.0f;
        set.Add(o, "strip " + std::to_string(i));
    }
    SPassLog log;
    UpdateStamp stamp = 0;
    ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp));
    ExpectPlacements(set, "strip of eight frames");
    EXPECT_EQ(log.copies.size(), 8u);
}

TEST(FrameAlignment, FramesThatMatchNothingStayNotAlignedAndSayWhy) {
    struct SCase {
        const char* what;
        int kind; // 0: without stars, 1: of another sky, 2: cloud-dimmed with a few stars
        bool aligned;
        int32_t status;
        // The expected order of attempts. A refused frame is listed twice because it is tried
        // again after another frame has joined the map, while a frame without stars is not tried
        // at all.
        std::vector<std::string> attempts;
    } cases[] = {
        {"a frame without stars", 0, false, alignNoStars, {"A", "B"}},
        {"a frame of another sky", 1, false, alignNoMatch, {"A", "E", "B", "E"}},
        {"a cloud-dimmed frame with a few stars", 2, true, alignAligned, {"A", "E", "B"}},
    };
    for (const SCase& c : cases) {
        SeedRandom(29);
        SFrameSet set;
        set.Add(SkyFrame(400, 400, 120), "A");
        if (c.kind == 0) {
            // A constant plane has nothing that could be detected as a star. The id 50 stays clear
            // of the ids that Add derives from the position in the set.
            set.AddNode(std::make_unique<CPlaneNode>(50, "E", FlatPlane(300, 300, 1000)));
        } else if (c.kind == 1) {
            SStarFieldOptions other = SkyFrame(300, 300, 80);
            other.seed = 99;
            set.Add(other, "E");
        } else {
            // Clouds: the same sky, dimmed so far that only its brightest stars stand out.
            SStarFieldOptions dim = SkyFrame(400, 400, 120);
            dim.minPeak = 40.0f;
            dim.maxPeak = 3000.0f;
            dim.shiftX = -12.0f;
            dim.shiftY = 7.0f;
            set.Add(dim, "E");
        }
        // Sky size and star count match those of frame A, so both show the same stars. The smaller
        // frame sees a smaller part of them, which leaves A as the reference.
        SStarFieldOptions b = SkyFrame(300, 400, 120);
        b.shiftX = 20.0f;
        b.shiftY = -15.0f;
        set.Add(b, "B");

        SPassLog log;
        UpdateStamp stamp = 0;
        ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp)) << c.what;
        EXPECT_EQ(log.Aligning(), c.attempts) << c.what << ": the frames tried, in order";
        // E is the second frame added in each case, so it is record 1, with A at 0 and B at 2.
        const SAlignFrameRecord& e = set.records[1];
        EXPECT_EQ(e.aligned, c.aligned) << c.what;
        EXPECT_STREQ(AlignStatusName(e.alignStatus), AlignStatusName(c.status)) << c.what;
        EXPECT_TRUE(e.include) << c.what << ": the include flag stays the user's";
        EXPECT_EQ(e.stamp, set.nodes[1]->GetStamp())
            << c.what << ": analysed, so the next update skips the pass";
        if (!c.aligned) {
            EXPECT_EQ(e.offsetX, 0.0f) << c.what << ": no placement is made up";
            EXPECT_EQ(e.rotation, 0.0f) << c.what;
        } else {
            // The expected placement is taken against A directly, at index 0, because A is the
            // reference in this test.
            float ox, oy, rotation;
            RelativePlacement(set.options[1], set.options[0], ox, oy, rotation);
            EXPECT_NEAR(e.offsetX, ox, 0.5f) << c.what << " (" << e.stars.GetSize() << " stars)";
            EXPECT_NEAR(e.offsetY, oy, 0.5f) << c.what;
        }
        ASSERT_EQ(log.copies.size(), 3u) << c.what << ": every record is handed back once";
        // A refused frame is handed back last, since its fate is settled only after the retry that
        // follows B. When E is accepted at its first attempt, B comes last.
        EXPECT_EQ(log.copies.back().node->GetName().Std(), c.aligned ? "B" : "E") << c.what;
        EXPECT_EQ(log.copies.back().alignStatus, c.aligned ? alignAligned : c.status) << c.what;
        float ox, oy, rotation;
        RelativePlacement(set.options[2], set.options[0], ox, oy, rotation);
        // B has to be placed correctly in every case: a refused or starless frame between A and B
        // must leave the map as it was.
        EXPECT_NEAR(set.records[2].offsetX, ox, 0.5f) << c.what;
        EXPECT_NEAR(set.records[2].offsetY, oy, 0.5f) << c.what;
    }
}

TEST(FrameAlignment, AMatchNeedsEnoughStarsAndASmallResidual) {
    CStarMap map;
    CStarList first;
    // The factor i % 3 bends the row so that the stars do not lie on one line and have uneven
    // distances. Star 3 is at (-49, 40), star 4 at (-32, 4) and star 5 at (-15, -50).
    for (int i = 0; i < 12; ++i)
        first.Add(float(-100 + 17 * i), float(40 - 9 * i * (i % 3)));
    SAlignment a;
    // On an empty map the first frame is accepted without a match. It gets offset zero, and its
    // twelve stars become the map's stars.
    ASSERT_TRUE(AlignFrame(map, nullptr, 200, 200, first, a));
    EXPECT_EQ(a.offsetX, 0.0f);
    EXPECT_EQ(map.GetStars().GetSize(), 12);
    ASSERT_FALSE(AlignFrame(map, nullptr, 50, 50, CStarList(), a)) << "a frame without stars is never placed";

    // Subsets of the first frame's stars, shifted by (3, -2), with some positions disturbed.
    struct SCase {
        const char* what;
        // Indices into the first frame's star list. The cases bracket the smallest accepted count:
        // two matching stars are refused and three are enough.
        std::vector<int> stars;
        float jitter; // added to x of every second star, subtracted from the others
        bool accepted;
    } cases[] = {
        {"one star", {7}, 0.0f, false},
        {"two stars", {3, 7}, 0.0f, false},
        {"three stars, all matched", {2, 5, 9}, 0.0f, true},
        {"five stars, all matched", {1, 3, 5, 7, 9}, 0.0f, true},
        {"eight stars", {0, 1, 2, 3, 5, 7, 9, 11}, 0.0f, true},
        {"eight stars scattered by 1.8 units", {0, 1, 2, 3, 5, 7, 9, 11}, 1.8f, false},
    };
    for (const SCase& c : cases) {
        // Every case starts from its own map holding just the first frame, because an accepted
        // frame adds to the map and would influence the cases after it.
        CStarMap trial;
        ASSERT_TRUE(AlignFrame(trial, nullptr, 200, 200, first, a));
        CStarList frame;
        for (size_t k = 0; k < c.stars.size(); ++k) {
            const SStar& s = first[c.stars[k]];
            // Moving the stars by (-3, 2) makes (3, -2) the offset that brings them back: star 5
            // at (-15, -50) becomes (-18, -48). With a jitter of 1.8, stars next to each other in
            // the list move 3.6 units against one another in x, which a common shift cannot undo.
            frame.Add(s.x - 3.0f + (k % 2 ? c.jitter : -c.jitter), s.y + 2.0f);
        }
        // The fit is read after a refusal too, so that the failure message can tell whether the
        // star count or the residual decided.
        SMatchFit fit;
        const bool accepted = AlignFrame(trial, nullptr, 200, 200, frame, a, &fit);
        EXPECT_EQ(accepted, c.accepted) << c.what << ": " << fit.matched << " of " << fit.stars
                                        << " stars matched, residual " << fit.residual;
        // The map holds one footprint for each accepted frame. A count still at 1 shows that a
        // refused frame left no trace in it.
        EXPECT_EQ(trial.GetFootprints().GetSize(), accepted ? 2 : 1) << c.what;
        if (accepted) {
            EXPECT_NEAR(a.offsetX, 3.0f, 1e-3f) << c.what;
            EXPECT_NEAR(a.offsetY, -2.0f, 1e-3f) << c.what;
        }
    }
}

TEST(FrameAlignment, UnchangedFramesSkipThePassAndAnyChangeRedoesAllOfThem) {
    SeedRandom(31);
    SFrameSet set;
    set.Add(SkyFrame(256, 256, 60), "one");
    SStarFieldOptions two = SkyFrame(256, 256, 60);
    two.shiftX = 8.0f;
    set.Add(two, "two");
    SPassLog log;
    UpdateStamp stamp = 0;
    ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp));
    // The whole list is compared, so the analysis of both frames must be finished before the first
    // alignment starts, and no step may be repeated.
    EXPECT_EQ(log.progress,
              (std::vector<std::string>{"Analyzing one", "Analyzing two", "Aligning one", "Aligning two"}));
    EXPECT_EQ(set.records[0].stamp, 5) << "the record keeps the node's stamp";
    // Every plane the pass borrowed from a node has to be given back. A missing release would
    // leave the two counters unequal.
    for (auto& node : set.nodes)
        EXPECT_EQ(node->m_gets.load(), node->m_releases.load());

    const UpdateStamp first = stamp;
    log.progress.clear();
    // The records still carry the stamps of the first run and these match the nodes, so the pass
    // succeeds without doing any work.
    ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp));
    EXPECT_TRUE(log.progress.empty()) << "nothing changed: no analysis, no alignment";
    EXPECT_EQ(stamp, first);
    // The plane was fetched once, by the first pass. The skipped pass must not touch the node's
    // pixels even to check them.
    EXPECT_EQ(set.nodes[0]->m_gets.load(), 1);

    // Only the stamp changes here, not the pixels. This shows that stamps decide whether the pass
    // runs again.
    set.nodes[1]->SetStamp(9);
    ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp));
    EXPECT_EQ(set.nodes[0]->m_gets.load(), 2) << "an unchanged frame is analysed again too";
    // A redone pass must hand out a larger alignment stamp than the one before, so that users of
    // the result can notice the new alignment.
    EXPECT_GT(stamp, first);
    EXPECT_EQ(set.records[1].stamp, 9);
}

TEST(FrameAlignment, AnalysisFillsTheRecordAndSkipsNodesWithoutChannels) {
    SStarFieldOptions o = SkyFrame(200, 200, 40);
    CPlaneNode node(1, "half scale", std::move(GenerateStarField(o).plane));
    // At half scale the 200 pixels of the frame span 100 units, which puts its centre at 50. The
    // checks on the centre and on the star positions follow from this.
    node.SetScale(0.5f, 0.5f);
    node.SetStamp(12);
    SAlignFrameRecord record;
    record.node = &node;
    // A value other than 1 is set beforehand so that the check below proves that the analysis
    // resets it.
    record.normalization = 3.0f;
    AnalyzeFrame(record);
    EXPECT_EQ(record.stamp, 12);
    EXPECT_EQ(record.width, 200);
    EXPECT_EQ(record.scaleX, 0.5f);
    EXPECT_EQ(record.centerX, 50.0f);
    EXPECT_EQ(record.normalization, 1.0f);
    // The expected peak and level come from a histogram built here over the same plane, so the
    // test needs no fixed numbers that depend on the generated noise.
    CImageHistogram histogram;
    BuildHistogram(histogram, node.GetOwnPlane());
    EXPECT_EQ(record.histogramPeak, histogram.GetPeak());
    EXPECT_EQ(record.level25, float(GetPercentileLevel(histogram, 0.25f)));
    ASSERT_FALSE(record.stars.IsEmpty());
    for (const SStar& s : record.stars) {
        EXPECT_LE(std::fabs(s.x), 50.0f) << "centre-relative at half scale";
        EXPECT_LE(std::fabs(s.y), 50.0f);
    }
    EXPECT_TRUE(record.include);
    EXPECT_EQ(node.m_releases.load(), 1);

    // A node without channels counts as no stars: not aligned, and still included.
    SFrameSet set;
    // A node with an empty plane and zero channels. It stands first in the set, so the pass has to
    // pass over it when it picks the reference.
    set.AddNode(std::make_unique<CPlaneNode>(7, "no channels", CImagePlane16(), 0));
    set.Add(SkyFrame(256, 256, 60), "stars");
    SPassLog log;
    UpdateStamp stamp = 0;
    ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp));
    EXPECT_FALSE(set.records[0].aligned);
    EXPECT_STREQ(AlignStatusName(set.records[0].alignStatus), "no stars");
    EXPECT_TRUE(set.records[0].include) << "an empty node is never excluded for having no stars";
    EXPECT_EQ(set.records[0].width, 0);
    EXPECT_EQ(log.Aligning(), (std::vector<std::string>{"stars"})) << "the star frame is the reference";
    // The missing channels are noticed before any pixels are requested, so the plane is not
    // fetched even once.
    EXPECT_EQ(set.nodes[0]->m_gets.load(), 0);
}

TEST(FrameAlignment, RestartStopsThePassAndLeavesNoMixedAlignments) {
    struct SCase {
        const char* what;
        const char* trigger;
        // A stop during the analysis hands back nothing. A stop during the alignment hands back
        // all three records, those not yet placed included.
        size_t copies;
    } cases[] = {{"during the analysis", "Analyzing two", 0}, {"during the alignment", "Aligning two", 3}};
    for (const SCase& c : cases) {
        SeedRandom(37);
        SFrameSet set;
        for (int i = 0; i < 3; ++i) {
            // The sizes fall from 296 over 276 to 256 within the same sky, so the first frame sees
            // the most stars and becomes the reference.
            SStarFieldOptions o = SkyFrame(256 + 20 * (2 - i), 300, 70);
            o.shiftX = float(5 * i);
            set.Add(o, i == 0 ? "one" : i == 1 ? "two" : "three");
        }
        CEvent restart;
        SPassLog log;
        SAlignPassHooks hooks = log.Hooks();
        // This replaces the logging hook, so it has to record the text itself. The event is set
        // from inside the progress call, which stops the pass at a known step instead of at a
        // moment that depends on timing.
        hooks.progress = [&](const CString& text) {
            log.progress.push_back(text.Std());
            if (text == c.trigger) restart.Set();
        };
        // An arbitrary value other than 0 shows that a stopped pass leaves the stamp alone, where
        // a starting value of 0 could hide a reset.
        UpdateStamp stamp = 77;
        EXPECT_FALSE(RunAlignmentPass(set.records, &restart, hooks, stamp)) << c.what;
        EXPECT_EQ(stamp, 77) << c.what << ": no new alignment stamp";
        ASSERT_EQ(log.copies.size(), c.copies) << c.what;
        if (c.copies) {
            EXPECT_TRUE(log.copies[0].aligned) << c.what << ": the reference was aligned before the restart";
            EXPECT_EQ(log.copies[0].stamp, 5);
            for (size_t i = 1; i < log.copies.size(); ++i) {
                EXPECT_FALSE(log.copies[i].aligned) << c.what << ": copy " << i;
                // A stamp of 0 differs from the node's stamp of 5, so the next pass cannot skip
                // these frames and aligns the whole set anew.
                EXPECT_EQ(log.copies[i].stamp, 0) << c.what << ": copy " << i << " must be analysed again";
            }
        }
        // Giving the planes back must not depend on the pass reaching its end, so the counters are
        // compared after both kinds of stop.
        for (auto& node : set.nodes)
            EXPECT_EQ(node->m_gets.load(), node->m_releases.load()) << c.what;
    }
}

TEST(FrameAlignment, FailingFrameNodesAreLeftOutUnreadableAndGiveEveryPlaneBack) {
    // With one thread and with three, an exception thrown during the analysis must end up in the
    // record of its own frame and must not stop the others.
    for (int threads : {1, 3}) {
        SFrameSet set;
        // All five frames have the same placement and differ only in their noise, so the four
        // readable ones align whatever happens to the fifth.
        for (int i = 0; i < 5; ++i)
            set.Add(SkyFrame(128, 128, 20), "frame " + std::to_string(i));
        set.nodes[3]->m_throwOnGet = true;
        SPassLog log;
        UpdateStamp stamp = 0;
        // An unreadable frame does not fail the pass. It still reports success, and the failure
        // shows in that frame's record.
        EXPECT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(threads), stamp))
            << threads << " threads";
        for (int i = 0; i < 5; ++i) {
            const SAlignFrameRecord& r = set.records[i];
            if (i == 3) {
                EXPECT_EQ(r.alignStatus, alignUnreadable) << threads << " threads: frame 3";
                // The text of the node's failure is kept in the record, so the frame can be
                // reported with its reason.
                EXPECT_EQ(r.failure.Std(), "cannot read frame 3") << threads << " threads";
                EXPECT_TRUE(r.stars.IsEmpty()) << threads << " threads";
            } else {
                EXPECT_EQ(r.alignStatus, alignAligned) << threads << " threads: frame " << i;
                EXPECT_TRUE(r.failure.IsEmpty()) << threads << " threads: frame " << i;
            }
        }
        // The failing call is counted as a get although it returned no plane to release, so one is
        // subtracted for that node.
        for (auto& node : set.nodes)
            EXPECT_EQ(node->m_gets.load() - (node->m_throwOnGet ? 1 : 0), node->m_releases.load())
                << threads << " threads: " << node->GetName().Std();
    }
}

TEST(FrameAlignment, ThreadedAnalysisGivesTheSerialResults) {
    SFrameSet serial, threaded;
    for (int i = 0; i < 8; ++i) {
        SStarFieldOptions o = SkyFrame(256, 320, 80);
        o.shiftX = float(7 * i) - 20.0f;
        o.rotation = float(i) * 0.01f;
        // Both sets are filled in step, so frame i has the same name, placement and noise in each
        // of them.
        serial.Add(o, "frame " + std::to_string(i));
        threaded.Add(o, "frame " + std::to_string(i));
    }
    SPassLog serialLog, threadedLog;
    UpdateStamp a = 0, b = 0;
    // Both passes start from the same random state. Without the second seeding the threaded pass
    // would continue the sequence, and a difference could come from the random numbers and not
    // from the threads.
    SeedRandom(41);
    ASSERT_TRUE(RunAlignmentPass(serial.records, nullptr, serialLog.Hooks(1), a));
    SeedRandom(41);
    ASSERT_TRUE(RunAlignmentPass(threaded.records, nullptr, threadedLog.Hooks(4), b));
    for (int i = 0; i < 8; ++i) {
        const SAlignFrameRecord &s = serial.records[i], &t = threaded.records[i];
        ASSERT_EQ(s.stars.GetSize(), t.stars.GetSize()) << "frame " << i;
        for (int k = 0; k < s.stars.GetSize(); ++k) {
            // Exact equality is intended here and for the values below: the number of threads must
            // not change even the last bit of a result.
            EXPECT_EQ(s.stars[k].x, t.stars[k].x) << "frame " << i << " star " << k;
            EXPECT_EQ(s.stars[k].y, t.stars[k].y) << "frame " << i << " star " << k;
        }
        EXPECT_EQ(s.histogramPeak, t.histogramPeak) << "frame " << i;
        EXPECT_EQ(s.level25, t.level25) << "frame " << i;
        EXPECT_EQ(s.offsetX, t.offsetX) << "frame " << i;
        EXPECT_EQ(s.offsetY, t.offsetY) << "frame " << i;
        EXPECT_EQ(s.rotation, t.rotation) << "frame " << i;
    }
    EXPECT_EQ(serialLog.Aligning(), threadedLog.Aligning());
}

TEST(FrameAlignment, FramesAddedOneByOneAreAloneAnalysedAndPlacedAsAFullPassPlacesThem) {
    // The first frame is the reference; the later ones move and turn. The
    // sparse field is matched by the polar search, the dense one by its brightest stars, which
    // ranks the map's stars by their flux.
    const struct {
        const char* what;
        int size, sky, stars;
        float minPeak;
    } fields[] = {{"sparse field", 320, 420, 100, 0.0f}, {"dense field", 800, 1000, 900, 30000.0f}};
    // Each row holds the shift in x, the shift in y and the rotation in radians for one frame. The
    // first row is the unmoved reference.
    const float shifts[5][3] = {
        {0, 0, 0}, {6.5f, -3.25f, 0.01f}, {-4.0f, 7.5f, -0.02f}, {9.0f, 2.0f, 0.015f}, {-7.5f, -6.0f, 0.0f}};
    for (const auto& field : fields) {
        auto frame = [&](int i) {
            SStarFieldOptions o = SkyFrame(field.size, float(field.sky), field.stars + (i == 0 ? 20 : 0));
            // A minimum peak of 0 keeps the wide brightness range of SkyFrame. The dense field
            // narrows it to 30000 to 45000.
            if (field.minPeak > 0.0f) {
                o.minPeak = field.minPeak;
                o.maxPeak = field.minPeak * 1.5f;
            }
            o.shiftX = shifts[i][0];
            o.shiftY = shifts[i][1];
            o.rotation = shifts[i][2];
            return o;
        };
        SeedRandom(41);
        SFrameSet full;
        for (int i = 0; i < 5; ++i)
            full.Add(frame(i), "f" + std::to_string(i));
        SPassLog fullLog;
        SAlignPassHooks fullHooks = fullLog.Hooks();
        // The reference is pinned in the full pass as well. If each side chose its own, the
        // offsets could refer to different frames and could not be compared.
        fullHooks.referenceIndex = 0;
        UpdateStamp fullStamp = 0;
        ASSERT_TRUE(RunAlignmentPass(full.records, nullptr, fullHooks, fullStamp)) << field.what;
        // Guards the purpose of the dense case. With no more stars than this limit the field would
        // be matched by the polar search, and the bright-star path would go untested.
        if (field.minPeak > 0.0f) {
            ASSERT_GT(full.records[0].stars.GetSize(), kPolarSearchStars) << field.what << ": stars detected";
        }

        SeedRandom(41);
        SFrameSet live;
        // Carried from one pass to the next: each pass receives the previous value and writes its
        // own back. It starts as false because no pass has run yet.
        bool inOrder = false;
        UpdateStamp stamp = 0;
        for (int i = 0; i < 5; ++i) {
            // The set grows by one frame per pass, while the records of the earlier frames keep
            // their stamps and placements. The positions match those in the full set, so the noise
            // is the same too.
            live.Add(frame(i), "f" + std::to_string(i));
            SPassLog log;
            SAlignPassHooks hooks = log.Hooks();
            hooks.previousInOrder = inOrder;
            hooks.inOrder = &inOrder;
            hooks.referenceIndex = 0; // pinned, as a watch pins the night's first frame
            ASSERT_TRUE(RunAlignmentPass(live.records, nullptr, hooks, stamp))
                << field.what << ", frame " << i;
            EXPECT_TRUE(inOrder) << field.what << ", frame " << i;
            // From the third frame on, the log must name the new frame alone: one analysis and one
            // alignment.
            if (i > 1) {
                EXPECT_EQ(log.progress, (std::vector<std::string>{"Analyzing f" + std::to_string(i),
                                                                  "Aligning f" + std::to_string(i)}))
                    << field.what << ": adding frame " << i << " worked on the frames before it";
            }
        }
        for (int i = 0; i < 5; ++i) {
            const SAlignFrameRecord& a = live.records[i];
            const SAlignFrameRecord& b = full.records[i];
            ASSERT_TRUE(a.aligned && b.aligned) << field.what << ", frame " << i;
            // The placements must agree exactly, not nearly. Otherwise a stack extended frame by
            // frame would differ from the same stack aligned in one go.
            EXPECT_EQ(a.offsetX, b.offsetX) << field.what << ", frame " << i;
            EXPECT_EQ(a.offsetY, b.offsetY) << field.what << ", frame " << i;
            EXPECT_EQ(a.rotation, b.rotation) << field.what << ", frame " << i;
        }
    }
}

TEST(FrameAlignment, DenseFieldsAlignByTheirBrightestStars) {
    const struct {
        int stars;
        int size;
    } cases[] = {{1000, 900}, {3000, 1100}};
    for (const auto& c : cases) {
        SFrameSet set;
        SStarFieldOptions base = SkyFrame(c.size, float(c.size) * 1.3f, c.stars);
        // Stars of similar brightness, so that the detector's first pass keeps most of them.
        base.minPeak = 30000.0f;
        base.maxPeak = 45000.0f;
        // Shift in x, shift in y and rotation in radians. The last entry, 3.1, is about 177.6
        // degrees, so the search has to cope with nearly upside-down frames.
        const float placements[][3] = {
            {0, 0, 0}, {37.5f, -21.25f, 0.02f}, {-60.0f, 44.0f, -0.05f}, {12.0f, 80.0f, 3.1f}};
        for (const auto& p : placements) {
            SStarFieldOptions o = base;
            o.shiftX = p[0];
            o.shiftY = p[1];
            o.rotation = p[2];
            set.Add(o, "dense");
        }
        SPassLog log;
        UpdateStamp stamp = 0;
        ASSERT_TRUE(RunAlignmentPass(set.records, nullptr, log.Hooks(), stamp));
        const std::string what = std::to_string(c.stars) + "-star field";
        // The bound grows with the field: more than 333 detected stars for the field of 1000 and
        // more than 1000 for the field of 3000.
        EXPECT_GT(set.records[0].stars.GetSize(), c.stars / 3) << what << ": stars detected";
        ExpectPlacements(set, what.c_str(), 0.5, 0.2);
    }
}

TEST(FrameAlignment, DenseFieldMatchesAreTheSameOnAnyNumberOfThreads) {
    const struct {
        int stars;
        int size;
    } fields[] = {{1000, 900}, {3000, 1100}};
    // The thread setting is shared by the whole process, so it is saved here and put back at the
    // end. The checks in between use EXPECT, which does not leave the test early and skip the
    // restoring.
    const int threadsBefore = GetComputeThreadsSetting();
    for (const auto& field : fields) {
        SStarFieldOptions base = SkyFrame(field.size, float(field.size) * 1.3f, field.stars);
        base.minPeak = 30000.0f;
        base.maxPeak = 45000.0f;
        SStarFieldOptions moved = base, other = base;
        moved.shiftX = 41.5f;
        moved.shiftY = -17.25f;
        moved.rotation = 0.04f;
        other.seed = 77;
        SFrameSet set;
        set.Add(base, "reference");
        set.Add(moved, "moved");
        set.Add(other, "other field");
        for (SAlignFrameRecord& r : set.records)
            AnalyzeFrame(r);
        // The moved frame as it is (found among the first candidates), with its ten brightest
        // stars left without brightness (the ranks of the bright stars disagree with the map's, so
        // many rounds are scored), and a frame of another field (every candidate is scored).
        std::vector<float> dimmed = set.records[1].starFlux;
        std::vector<int> order(dimmed.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        // Orders the star indices from brightest to faintest without moving the stars, so the flux
        // list stays parallel to the star list. The stable sort keeps equally bright stars in list
        // order, which makes the choice of ten repeatable.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return dimmed[size_t(a)] > dimmed[size_t(b)]; });
        for (size_t i = 0; i < 10 && i < order.size(); ++i)
            dimmed[size_t(order[i])] = 0.0f;
        const struct {
            const char* name;
            // Points into the set's records, so no frame may be added to the set while this table
            // is in use.
            const SAlignFrameRecord* record;
            std::vector<float> flux;
            int aligns; // 1 aligns, 0 does not, -1 either
        } frames[] = {{"moved frame", &set.records[1], set.records[1].starFlux, 1},
                      {"moved frame without its brightest stars", &set.records[1], dimmed, -1},
                      {"frame of another field", &set.records[2], set.records[2].starFlux, 0}};

        struct SOutcome {
            int placed = 0;
            SStarMatch match;
            bool aligned = false;
            SAlignment alignment;
            SMatchFit fit;
        };
        const SAlignFrameRecord& reference = set.records[0];
        // Runs one frame against a fresh map with the given number of threads. Rebuilding the map
        // from the reference each time gives all runs the same starting state, whatever the run
        // before added.
        auto outcome = [&](int threads, const SAlignFrameRecord& r, const std::vector<float>& flux) {
            SetComputeThreads(threads);
            ApplyComputeThreads();
            CStarMap map;
            SAlignment first;
            AlignFrame(map, nullptr, reference.centerX, reference.centerY, reference.stars, first, nullptr,
                       reference.starFlux);
            SOutcome o;
            // The search runs before the alignment because an accepted frame is added to the map,
            // and the search would then find the frame's own stars there.
            o.placed = SearchBrightStars(nullptr, r.stars, flux, map, o.match);
            o.aligned = AlignFrame(map, nullptr, r.centerX, r.centerY, r.stars, o.alignment, &o.fit, flux);
            return o;
        };
        for (const auto& frame : frames) {
            const std::string what = std::to_string(field.stars) + "-star field, " + frame.name;
            // The run on one thread is the baseline for the runs on 2, 3 and 8 threads.
            const SOutcome serial = outcome(1, *frame.record, frame.flux);
            for (const int threads : {2, 3, 8}) {
                const SOutcome o = outcome(threads, *frame.record, frame.flux);
                const std::string on = what + ", " + std::to_string(threads) + " threads against 1";
                // The search's candidate is compared as well as the final alignment, since a later
                // fit could hide that different candidates had been chosen.
                EXPECT_EQ(o.placed, serial.placed) << on << ": bright stars placed by the candidate";
                EXPECT_EQ(o.match.offsetX, serial.match.offsetX) << on << ": candidate offset x";
                EXPECT_EQ(o.match.offsetY, serial.match.offsetY) << on << ": candidate offset y";
                EXPECT_EQ(o.match.rotation, serial.match.rotation) << on << ": candidate rotation";
                EXPECT_EQ(o.aligned, serial.aligned) << on << ": aligned";
                EXPECT_EQ(o.alignment.offsetX, serial.alignment.offsetX) << on << ": offset x";
                EXPECT_EQ(o.alignment.offsetY, serial.alignment.offsetY) << on << ": offset y";
                EXPECT_EQ(o.alignment.rotation, serial.alignment.rotation) << on << ": rotation";
                EXPECT_EQ(o.fit.matched, serial.fit.matched) << on << ": matched stars";
                EXPECT_EQ(o.fit.residual, serial.fit.residual) << on << ": residual";
            }
            // Only the serial result needs checking against the expectation, as the loop above
            // already ties the threaded ones to it. The value -1 leaves the outcome open and asks
            // only that all runs agree.
            if (frame.aligns >= 0) {
                EXPECT_EQ(serial.aligned, frame.aligns == 1) << what << ": aligned";
            }
        }
    }
    SetComputeThreads(threadsBefore);
    ApplyComputeThreads();
}

// How far a placement puts the frame's corners from where the true placement puts them, on
// average.
double CornerError(float ox, float oy, float rotation, float tx, float ty, float trueRotation, float hw,
                   float hh) {
    double sum = 0.0;
    // The corners are relative to the frame's centre, with hw and hh as half its width and height.
    // An offset error of (0.03, 0.04) adds 0.05 at each corner, and a rotation error of 0.0001
    // radians moves a corner at (300, 300) by about 0.042.
    for (const float cx : {-hw, hw})
        for (const float cy : {-hh, hh}) {
            // The corner is turned about the frame's centre first and then shifted, in the same
            // order for both placements. Combining both errors into one distance lets the search
            // and the fit be compared by a single number.
            const double ex = std::cos(rotation) * cx - std::sin(rotation) * cy + ox;
            const double ey = std::sin(rotation) * cx + std::cos(rotation) * cy + oy;
            const double gx = std::cos(trueRotation) * cx - std::sin(trueRotation) * cy + tx;
            const double gy = std::sin(trueRotation) * cx + std::cos(trueRotation) * cy + ty;
            sum += std::hypot(ex - gx, ey - gy);
        }
    return sum / 4.0;
}

TEST(FrameAlignment, TheLeastSquaresFitBeatsTheSearchTransform) {
    // Bright stars on a noisy sky: each centroid scatters by a few hundredths of a pixel.
    SStarFieldOptions base = SkyFrame(600, 700, 220);
    base.minPeak = 40000.0f;
    base.noiseSigma = 400.0f;
    SFrameSet set;
    set.Add(base, "reference");
    for (int i = 0; i < 8; ++i) {
        SStarFieldOptions o = base;
        // The shifts in x run from -23.3 to 25.7 and the rotations from -0.03 to 0.04 radians. The
        // fractional shifts keep the stars off whole-pixel steps between frames.
        o.shiftX = float(7 * i) - 23.3f;
        o.shiftY = float(5 * (i % 3)) + 4.7f;
        o.rotation = 0.01f * float(i) - 0.03f;
        set.Add(o, "frame " + std::to_string(i));
    }
    for (SAlignFrameRecord& r : set.records)
        AnalyzeFrame(r);
    // This map holds just the reference frame and is used by the plain search, so that every frame
    // is searched against the same stars.
    CStarMap map;
    SAlignment a;
    ASSERT_TRUE(AlignFrame(map, nullptr, set.records[0].centerX, set.records[0].centerY, set.records[0].stars,
                           a, nullptr, set.records[0].starFlux));
    std::vector<double> searchErrors, fitErrors, offsetErrors, fitDegrees;
    for (int i = 1; i < set.records.GetSize(); ++i) {
        const SAlignFrameRecord& r = set.records[i];
        float ox, oy, rotation;
        RelativePlacement(set.options[size_t(i)], set.options[0], ox, oy, rotation);
        // The search alone (matched on one pair of pivots) against the fit over every star.
        const SStarMatch match = MatchStars(nullptr, r.stars, map.GetStars());
        searchErrors.push_back(CornerError(match.offsetX, match.offsetY, match.rotation, ox, oy, rotation,
                                           r.centerX, r.centerY));
        // A new map for each frame lets the fit see the reference alone, as the search does. In a
        // shared map the stars of frames fitted earlier would give the later fits an advantage.
        CStarMap trial;
        SAlignment first;
        ASSERT_TRUE(AlignFrame(trial, nullptr, set.records[0].centerX, set.records[0].centerY,
                               set.records[0].stars, first, nullptr, set.records[0].starFlux));
        SMatchFit fit;
        ASSERT_TRUE(AlignFrame(trial, nullptr, r.centerX, r.centerY, r.stars, a, &fit, r.starFlux))
            << r.node->GetName().Std() << ": " << fit.matched << " of " << fit.stars
            << " stars matched, residual " << fit.residual;
        fitErrors.push_back(
            CornerError(a.offsetX, a.offsetY, a.rotation, ox, oy, rotation, r.centerX, r.centerY));
        offsetErrors.push_back(std::hypot(a.offsetX - ox, a.offsetY - oy));
        fitDegrees.push_back(std::fabs(DegreesApart(a.rotation, rotation)));
        // These two bounds make sure that the fit rests on many stars with a small residual, so a
        // good placement cannot come from a lucky match of a few.
        EXPECT_GE(fit.matched, 50) << r.node->GetName().Std() << ": stars in the fit";
        EXPECT_LT(fit.residual, 0.5f) << r.node->GetName().Std() << ": residual of the fit";
    }
    // Takes its list by value because sorting must not reorder the caller's errors. With the eight
    // frames here it returns element 4, the upper of the two middle values. The list must not be
    // empty.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Medians are compared because a single frame's search may happen to land closer than its fit.
    // The test claims an advantage over the group, not for each frame.
    EXPECT_LT(median(fitErrors), median(searchErrors))
        << "the fit places the frame corners better than the search";
    EXPECT_LT(median(offsetErrors), 0.02) << "median offset error of the fit, units";
    EXPECT_LT(median(fitDegrees), 0.005) << "median rotation error of the fit, degrees";
    // Prints the measured accuracy even when the test passes, so that a gradual loss within the
    // limits can be seen.
    std::printf(
        "median corner error: search %.4f, fit %.4f units; fit offset %.4f units, rotation %.5f degrees\n",
        median(searchErrors), median(fitErrors), median(offsetErrors), median(fitDegrees));
}
