// Star matching: polar angles, the transform found for lists of every size, the acceptance test
// and the merge into the reference map.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "base/Random.h"
#include "base/Sync.h"
#include "stacking/StarMatching.h"

namespace {

constexpr float kPi = float(std::numbers::pi);

// Difference of two rotations brought into -pi..pi.
float AngleDifference(float a, float b) {
    // fmod leaves a value strictly between -2 pi and 2 pi, so one correction by a full turn is
    // enough. For a = 6.2 and b = 0.1 the 6.1 becomes about -0.18, which lets a rotation just
    // under a full turn compare as close to zero.
    double d = std::fmod(double(a) - double(b), 2.0 * std::numbers::pi);
    if (d > std::numbers::pi) d -= 2.0 * std::numbers::pi;
    if (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
    return float(d);
}

// Stars uniformly spread over a square from -extent to extent on both axes. The generator is local
// and seeded by the caller, so the lists do not depend on SeedRandom or on the order in which
// tests run.
CStarList RandomStars(int count, unsigned seed, float extent) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-extent, extent);
    CStarList stars;
    for (int i = 0; i < count; ++i)
        stars.Add(coordinate(random), coordinate(random));
    return stars;
}

// The frame list whose stars map onto `reference` by R(theta) p + t: p = R(-theta) (r - t).
CStarList FrameOf(const CStarList& reference, float theta, float tx, float ty) {
    CStarList frame;
    const double c = std::cos(double(theta)), s = std::sin(double(theta));
    for (const SStar& r : reference) {
        // The shift is undone before the rotation, the reverse of the order in which the match
        // applies them. Working in double and rounding once at the end keeps the error of the test
        // data well below the tolerances.
        const double dx = r.x - tx, dy = r.y - ty;
        frame.Add(float(c * dx + s * dy), float(-s * dx + c * dy));
    }
    return frame;
}

} // namespace

TEST(StarMatching, PolarAnglesRunFromZeroToTwoPi) {
    // The pivot is away from the origin, so an angle or radius taken from absolute coordinates
    // would fail. The fifth case is the pivot itself, where the direction is undefined and angle 0
    // is expected.
    const SStar pivot{10, 20, 1};
    struct SCase {
        float x, y;
        float angle, radius;
    } cases[] = {{13, 20, 0, 3},  {10, 22, kPi / 2, 2},
                 {6, 20, kPi, 4}, {10, 15, 3 * kPi / 2, 5},
                 {10, 20, 0, 0},  {13, 23, kPi / 4, 3 * std::numbers::sqrt2_v<float>}};
    for (const SCase& c : cases) {
        const SPolarStar p = ToPolarStar(pivot, SStar{c.x, c.y, 1});
        EXPECT_NEAR(p.angle, c.angle, 1e-6) << "star (" << c.x << ", " << c.y << ")";
        EXPECT_NEAR(p.radius, c.radius, 1e-5) << "star (" << c.x << ", " << c.y << ")";
    }
    // A star a hair below the axis has the angle -1e-7. Float values near 2 pi lie about 4.8e-7
    // apart, so adding a float 2 pi would round back to 2 pi itself, which the half-open range
    // excludes.
    const SPolarStar below = ToPolarStar(SStar{0, 0, 1}, SStar{1, -1e-7f, 1});
    EXPECT_GE(below.angle, 0.0f);
    EXPECT_LT(below.angle, kTwoPi);
}

TEST(StarMatching, PolarSearchRecoversShiftsAndRotations) {
    SeedRandom(3);
    const CStarList reference = RandomStars(60, 1, 300.0f);
    struct SCase {
        const char* what;
        float theta, tx, ty;
    } cases[] = {
        {"identical lists", 0.0f, 0.0f, 0.0f},
        {"shift (10, -5)", 0.0f, 10.0f, -5.0f},
        {"turned by -pi/2 about the centre", kPi / 2, 0.0f, 0.0f},
        {"7 degrees and a shift", 7.0f * kPi / 180.0f, -23.5f, 41.25f},
        {"half a turn", kPi, 3.0f, 4.0f},
    };
    for (const SCase& c : cases) {
        const SStarMatch m = MatchStars(nullptr, FrameOf(reference, c.theta, c.tx, c.ty), reference);
        // The rotation is compared through AngleDifference because a result for the unrotated
        // cases may lie just above 0 or just below a full turn, and both are right. The raw value
        // must still be within 0 to kTwoPi.
        EXPECT_NEAR(AngleDifference(m.rotation, c.theta), 0.0f, 1e-4)
            << c.what << ": rotation " << m.rotation;
        EXPECT_GE(m.rotation, 0.0f) << c.what;
        EXPECT_LE(m.rotation, kTwoPi) << c.what;
        EXPECT_NEAR(m.offsetX, c.tx, 0.02f) << c.what;
        EXPECT_NEAR(m.offsetY, c.ty, 0.02f) << c.what;
    }
}

TEST(StarMatching, PolarSearchCopesWithMissingStarsAndNoise) {
    SeedRandom(5);
    const CStarList sky = RandomStars(90, 2, 300.0f);
    CStarList reference, partial;
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // Both lists drop different stars: 18 of the 90 are missing from the reference and 13 from the
    // frame, three of them the same, so 62 stars are left in common. Noise goes on the frame side
    // alone, so even common stars do not coincide exactly.
    for (int i = 0; i < sky.GetSize(); ++i) {
        if (i % 5 != 0) reference.Add(sky[i]);                                           // 72 stars
        if (i % 7 != 0) partial.Add(sky[i].x + noise(random), sky[i].y + noise(random)); // 77 stars
    }
    const float theta = 0.3f;
    const SStarMatch m = MatchStars(nullptr, FrameOf(partial, theta, 15.0f, -8.0f), reference);
    EXPECT_NEAR(AngleDifference(m.rotation, theta), 0.0f, 0.003f);
    EXPECT_NEAR(m.offsetX, 15.0f, 0.5f);
    EXPECT_NEAR(m.offsetY, -8.0f, 0.5f);
}

TEST(StarMatching, SmallListsUseTranslationOrStarPairs) {
    // With one star on a side no rotation can be derived, so a plain shift onto the nearest star
    // is expected and theta stays 0. With two stars on a side their separation and direction fix
    // both rotation and shift.
    const float theta = 0.5f, tx = 3.0f, ty = -4.0f;
    CStarList six;
    for (SStar s : {SStar{-80, 10, 1}, SStar{40, 70, 1}, SStar{90, -60, 1}, SStar{-30, -90, 1},
                    SStar{5, 5, 1}, SStar{60, 20, 1}})
        six.Add(s);
    CStarList pairInFrame; // stars 1 and 3 of `six`, seen by the frame
    pairInFrame.Add(FrameOf(six, theta, tx, ty)[1]);
    pairInFrame.Add(FrameOf(six, theta, tx, ty)[3]);
    CStarList referencePair;
    referencePair.Add(six[2]);
    referencePair.Add(six[4]);
    CStarList frameOfSix = FrameOf(six, theta, tx, ty);

    struct SCase {
        const char* what;
        CStarList frame, reference;
        float theta, tx, ty;
    } cases[] = {
        {"one frame star goes onto the nearest reference star", {}, six, 0, 0, 0},
        {"one reference star takes the nearest frame star", six, {}, 0, 0, 0},
        {"a frame pair is searched among the reference stars", pairInFrame, six, theta, tx, ty},
        {"a reference pair is searched among the frame stars", frameOfSix, referencePair, theta, tx, ty},
    };
    // The star (55, 18) lies nearest to (60, 20) of `six`, which gives the shift (5, 2).
    cases[0].frame.Add(55, 18);
    cases[0].tx = 60 - 55;
    cases[0].ty = 20 - 18;
    // The roles are swapped here: the single reference star (-28, -85) attracts the frame star
    // (-30, -90), and the shift still runs from frame to reference, (2, 5).
    cases[1].reference.Add(-28, -85);
    cases[1].tx = -28 - (-30);
    cases[1].ty = -85 - (-90);
    for (const SCase& c : cases) {
        const SStarMatch m = MatchStars(nullptr, c.frame, c.reference);
        EXPECT_NEAR(AngleDifference(m.rotation, c.theta), 0.0f, 1e-5)
            << c.what << ": rotation " << m.rotation;
        EXPECT_NEAR(m.offsetX, c.tx, 1e-3) << c.what;
        EXPECT_NEAR(m.offsetY, c.ty, 1e-3) << c.what;
    }
    // With either list empty there is nothing to match, and the result is the zero transform.
    const SStarMatch none = MatchStars(nullptr, CStarList(), six);
    EXPECT_EQ(none.offsetX, 0.0f);
    EXPECT_EQ(none.rotation, 0.0f);
    EXPECT_EQ(MatchStars(nullptr, six, CStarList()).offsetY, 0.0f);
}

TEST(StarMatching, RestartEndsTheSearchWithTheBestSoFar) {
    // Unrelated lists never reach a good score, so only the restart ends the search early.
    CEvent restart(true);
    const SStarMatch m = MatchStars(&restart, RandomStars(400, 7, 500.0f), RandomStars(400, 8, 500.0f));
    // The answer for unrelated lists has no correct value, so the checks ask for a usable
    // transform: finite offsets and a rotation that is not negative.
    EXPECT_TRUE(std::isfinite(m.offsetX) && std::isfinite(m.offsetY));
    EXPECT_GE(m.rotation, 0.0f);
}

TEST(StarMatching, AcceptanceWeighsMatchedStarsAgainstUnmatchedOnesInCoveredSky) {
    CStarMap map;
    // The map stars run along a diagonal from (-90, -50) to (90, 40) in steps of (20, 10). The
    // three hits lie within one pixel of the stars (-70, -40), (10, 0) and (90, 40), while (0, 60)
    // is more than 50 pixels from any of them.
    for (int i = 0; i < 10; ++i)
        map.AddStar(SStar{float(-90 + 20 * i), float(-50 + 10 * i), 1});
    map.AddFootprint(100, 100, 0, 0, 0);
    const SStar hit{-70.5f, -40.5f, 1}, hit2{10.4f, 0.2f, 1}, hit3{90, 41, 1};
    const SStar missInside{0, 60, 1}, missOutside{400, 0, 1};
    struct SCase {
        const char* what;
        std::vector<SStar> stars;
        // One match is enough in a list of two, but two matches fail in a list of four even though
        // the misses lie outside the footprint. With three matches, misses in covered sky count
        // against them: 3 against 2 passes and 3 against 3 does not, while misses outside cost
        // nothing.
        bool accepted;
    } cases[] = {
        {"no stars", {}, false},
        {"two stars, one matched", {hit, missInside}, true},
        {"two stars, none matched", {missInside, missOutside}, false},
        {"three matched, the rest outside", {hit, hit2, hit3, missOutside, missOutside, missOutside}, true},
        {"three matched, two unmatched in covered sky", {hit, hit2, hit3, missInside, missInside}, true},
        {"three matched, three unmatched in covered sky",
         {hit, hit2, hit3, missInside, missInside, missInside},
         false},
        {"two matched of four", {hit, hit2, missOutside, missOutside}, false},
    };
    for (const SCase& c : cases) {
        CStarList list;
        for (const SStar& s : c.stars)
            list.Add(s);
        EXPECT_EQ(IsMatchAccepted(map, list), c.accepted) << c.what;
    }
}

TEST(StarMatching, MergeAveragesMatchedStarsAndAppendsTheRest) {
    CStarMap map;
    map.AddStar(SStar{0, 0, 1});
    CStarList incoming;
    incoming.Add(1.0f, 1.0f);     // onto map star 0
    incoming.Add(300.0f, 300.0f); // new: appended
    incoming.Add(301.5f, 300.0f); // onto the star appended just before
    incoming.Add(0.5f, -0.5f);    // onto map star 0 again
    // Stars are merged in list order, and each must see the effect of those before it: the third
    // incoming star can match only because the second has already been appended.
    MergeStars(map, incoming);
    const CStarList& stars = map.GetStars();
    ASSERT_EQ(stars.GetSize(), 2);
    // The average is weighted by the number of stars merged so far. Star 0 goes from (0, 0) to
    // (0.5, 0.5) with weight 2, then y becomes (2 x 0.5 - 0.5) / 3 = 1/6 with weight 3.
    EXPECT_FLOAT_EQ(stars[0].x, 0.5f);
    EXPECT_FLOAT_EQ(stars[0].y, 1.0f / 6.0f);
    EXPECT_EQ(stars[0].weight, 3.0f);
    EXPECT_FLOAT_EQ(stars[1].x, 300.75f);
    EXPECT_EQ(stars[1].weight, 2.0f);
    // The star was appended at x = 300 and moved to 300.75, so a search radius of 0.1 finds it
    // only at its new position.
    EXPECT_EQ(map.FindNearestStar(300.75f, 300.0f, 0.1f), 1) << "the grid follows the moved star";
}
