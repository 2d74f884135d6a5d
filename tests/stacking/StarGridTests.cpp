// The 50-unit star grid and the star map built on it: bounds, extension, moves and the
// nearest-star query, which must agree with a plain search over every star.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/Exception.h"
#include "stacking/StarGrid.h"
#include "stacking/StarMap.h"

namespace {

// Nearest star strictly closer than the radius, lowest index on ties; -1 when none.
int BruteForceNearest(const CStarList& stars, float x, float y, float radius) {
    int best = -1;
    // Squared distances avoid the root. Starting at the squared radius with a strict comparison
    // leaves out stars at exactly the radius, and an equally near later star does not replace an
    // earlier one. A NaN position fails each comparison and gives -1.
    float bestDistance = radius * radius;
    for (int i = 0; i < stars.GetSize(); ++i) {
        const float dx = stars[i].x - x, dy = stars[i].y - y;
        const float d = dx * dx + dy * dy;
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

TEST(StarGrid, BoundsLieOnMultiplesOfFifty) {
    // Bounds are rounded outwards to multiples of 50: -120 goes to -150 and 260 to 300. A cell
    // excludes its right and bottom edge, so a star at x = 100 needs the cell from 100 to 150.
    struct SCase {
        const char* what;
        std::vector<SStar> stars;
        double left, top, right, bottom;
    } cases[] = {
        {"no stars: one cell at the origin", {}, 0, 0, 50, 50},
        {"one star", {{12, 7, 1}}, 0, 0, 50, 50},
        {"negative corner", {{-120, -1, 1}, {30, 260, 1}}, -150, -50, 50, 300},
        {"star on a cell edge keeps a cell", {{0, 0, 1}, {100, 50, 1}}, 0, 0, 150, 100},
    };
    for (const SCase& c : cases) {
        CStarList list;
        for (const SStar& s : c.stars)
            list.Add(s);
        CStarGrid grid(list);
        EXPECT_EQ(grid.FindNearestStar(0, 0, 2.0f), -1) << c.what << ": no cell table before Build";
        grid.Build();
        EXPECT_EQ(grid.GetLeft(), c.left) << c.what;
        EXPECT_EQ(grid.GetTop(), c.top) << c.what;
        EXPECT_EQ(grid.GetRight(), c.right) << c.what;
        EXPECT_EQ(grid.GetBottom(), c.bottom) << c.what;
        // Each star is looked up at its own position, so the distance is 0 and the answer must be
        // its own index.
        for (int i = 0; i < list.GetSize(); ++i)
            EXPECT_EQ(grid.FindNearestStar(list[i].x, list[i].y, 2.0f), i) << c.what << ": star " << i;
    }
}

TEST(StarGrid, ExtendingKeepsEveryStarInItsCell) {
    CStarList list;
    list.Add(10, 10);
    list.Add(60, 20);
    CStarGrid grid(list);
    grid.Build();
    grid.Extend(20, 20, 30, 30);
    EXPECT_EQ(grid.GetColumnCount(), 2) << "a box inside the bounds changes nothing";
    // Rounding outwards gives -300 to 450 and -100 to 350, that is 15 columns and 9 rows. Star 0
    // at (10, 10) is now in column 310 / 50 = 6 and row 110 / 50 = 2; star 1 at x = 60 is in
    // column 7.
    grid.Extend(-260, -90, 420, 333);
    EXPECT_EQ(grid.GetLeft(), -300);
    EXPECT_EQ(grid.GetTop(), -100);
    EXPECT_EQ(grid.GetRight(), 450);
    EXPECT_EQ(grid.GetBottom(), 350);
    EXPECT_EQ(grid.GetCell(6, 2).GetSize(), 1) << "star 0 moved with its cell to column 6, row 2";
    EXPECT_EQ(grid.GetCell(7, 2)[0], 1);
    EXPECT_EQ(grid.FindNearestStar(10.5f, 10.5f, 2.0f), 0);
    EXPECT_EQ(grid.FindNearestStar(59.0f, 21.0f, 2.0f), 1);

    // The star has to be in the list before Insert, which gets only its index. This one falls into
    // the first column and last row of the extended grid.
    list.Add(-299, 349);
    grid.Insert(2);
    EXPECT_EQ(grid.FindNearestStar(-298.5f, 348.5f, 2.0f), 2);
    list.Add(900, -700);
    grid.Insert(3);
    EXPECT_EQ(grid.FindNearestStar(900, -700, 2.0f), 3) << "inserting outside the grid extends it";
}

TEST(StarGrid, NearestStarMatchesAPlainSearchAcrossCellEdges) {
    std::mt19937 random(4);
    // With stars beyond 150 on every side the bounds are -200 to 200, so queries up to 170 stay
    // inside the grid, where a distance of exactly the radius does not count, as in the plain
    // search.
    std::uniform_real_distribution<float> coordinate(-160.0f, 160.0f);
    CStarList list;
    for (int i = 0; i < 400; ++i)
        list.Add(coordinate(random), coordinate(random));
    // Pairs straddling edges and corners of cells.
    list.Add(49.0f, 10.0f);
    list.Add(50.5f, 10.0f);
    list.Add(99.0f, 99.0f);
    list.Add(100.4f, 100.4f);
    CStarGrid grid(list);
    grid.Build();
    std::uniform_real_distribution<float> query(-170.0f, 170.0f);
    for (int q = 0; q < 4000; ++q) {
        const float x = query(random), y = query(random);
        ASSERT_EQ(grid.FindNearestStar(x, y, 2.0f), BruteForceNearest(list, x, y, 2.0f))
            << "query (" << x << ", " << y << ")";
    }
    // The 400 random stars come first, so the four added ones have indices 400 to 403. Star 401 is
    // 0.6 away across the cell edge and star 400 is 0.9 away in the query's own cell; a search of
    // that cell alone would return 400.
    EXPECT_EQ(grid.FindNearestStar(49.9f, 10.0f, 2.0f), 401) << "nearest star in the next cell";
    EXPECT_EQ(grid.FindNearestStar(99.9f, 99.9f, 2.0f), 403) << "nearest star in the diagonal cell";
    EXPECT_EQ(grid.FindNearestStar(std::nanf(""), 0.0f, 2.0f), -1);
}

TEST(StarGrid, PointsOutsideTheGridAreComparedWithEveryStar) {
    CStarList list;
    list.Add(0.5f, 0.5f);
    list.Add(49.0f, 49.0f);
    CStarGrid grid(list);
    grid.Build();
    EXPECT_EQ(grid.FindNearestStar(-1.0f, 0.5f, 2.0f), 0);
    // The star at x = 0.5 is exactly 2 away. Inside the grid the same distance would give -1.
    EXPECT_EQ(grid.FindNearestStar(-1.5f, 0.5f, 2.0f), 0)
        << "outside the grid a distance of exactly r counts";
    EXPECT_EQ(grid.FindNearestStar(50.5f, 49.0f, 2.0f), 1);
    EXPECT_EQ(grid.FindNearestStar(-3.0f, 0.5f, 2.0f), -1);
}

TEST(StarGrid, PointsFarOutsideTheGridFindWhatEveryStarWouldGive) {
    // Stars on and near the edges of the grid's bounds, queries all round it out to 200 units,
    // for the match radius and for one of more than half a cell.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> along(-100.0f, 149.9f);
    CStarList list;
    for (int i = 0; i < 200; ++i) {
        const float t = along(random);
        // The four points lie on the left, right, top and bottom edge in turn, and i % 4 picks
        // one, so each edge gets 50 stars. 149.9 rather than 150 keeps the bounds at -100 to 150.
        const float edges[][2] = {{-100.0f, t}, {149.9f, t}, {t, -100.0f}, {t, 149.9f}};
        list.Add(edges[i % 4][0], edges[i % 4][1]);
    }
    CStarGrid grid(list);
    grid.Build();
    std::uniform_real_distribution<float> query(-300.0f, 350.0f);
    // 30 is more than half a 50-unit cell, so a star in reach can be further from the query's
    // nearest cell than with the match radius of 2.
    for (const float radius : {2.0f, 30.0f}) {
        int found = 0;
        for (int q = 0; q < 20000; ++q) {
            const float x = query(random), y = query(random);
            // Queries inside the grid are skipped because the strict rule holds there, which the
            // search below does not follow.
            if (x >= grid.GetLeft() && x < grid.GetRight() && y >= grid.GetTop() && y < grid.GetBottom())
                continue;
            // Outside the grid a distance of exactly the radius counts.
            int expected = -1;
            float bestDistance = radius * radius;
            for (int i = 0; i < list.GetSize(); ++i) {
                const float dx = list[i].x - x, dy = list[i].y - y;
                const float d = dx * dx + dy * dy;
                // Equality is accepted only while nothing has been found, which lets in a star at
                // exactly the radius. Later ties are refused, so the lowest index wins.
                if (d < bestDistance || (d == bestDistance && expected < 0)) {
                    expected = i;
                    bestDistance = d;
                }
            }
            found += expected >= 0;
            ASSERT_EQ(grid.FindNearestStar(x, y, radius), expected)
                << "query (" << x << ", " << y << ") with radius " << radius;
        }
        // Guards against a run in which each query expects -1 and the comparison tests nothing.
        EXPECT_GT(found, 0) << "some queries outside the grid reach a star with radius " << radius;
    }
}

TEST(StarGrid, MovedStarsAreFoundWhereTheyAre) {
    CStarList list;
    list.Add(10, 10);
    list.Add(20, 20);
    CStarGrid grid(list);
    grid.Build();
    // The target lies outside the single cell of 0 to 50, so the move has to extend the grid as
    // well as change the star's cell. It also writes the new position into the caller's list.
    grid.Move(0, 75, 33);
    EXPECT_EQ(list[0].x, 75.0f);
    EXPECT_EQ(grid.FindNearestStar(10, 10, 2.0f), -1);
    EXPECT_EQ(grid.FindNearestStar(75.5f, 33, 2.0f), 0);
    // This move stays within the cell of 50 to 100. The radius of 0.5 below would miss the star if
    // it were still at (75, 33), about 1.4 away.
    grid.Move(0, 76, 34);
    EXPECT_EQ(grid.FindNearestStar(76, 34, 0.5f), 0);
    EXPECT_EQ(grid.FindNearestStar(20, 20, 1.0f), 1);
}

TEST(StarGrid, StarsSpreadTooWideAreRefused) {
    CStarList list;
    list.Add(0, 0);
    CStarGrid grid(list);
    grid.Build();
    // 2e9 / 50 gives 40 million columns and as many rows, far too many cells for a table. The
    // refusal has to come before any change, as the next query checks.
    EXPECT_THROW(grid.Extend(-1e9f, -1e9f, 1e9f, 1e9f), CException);
    EXPECT_EQ(grid.FindNearestStar(0, 0, 2.0f), 0) << "the grid is unchanged after the refusal";
    grid.Extend(std::nanf(""), 0, 10, 10);
    EXPECT_EQ(grid.GetColumnCount(), 1) << "non-finite boxes are ignored";
}

TEST(StarMap, MergeKeepsTheRunningMeanAndTheFootprintsTellCoveredSky) {
    CStarMap map;
    EXPECT_TRUE(map.IsEmpty());
    const int index = map.AddStar(SStar{10, 10, 1});
    // Each merge weighs the old position by the stars already in it: x goes from 10 to 10.5 and
    // then to (2 x 10.5 + 12) / 3 = 11. The weight counts the merged stars.
    map.MergeIntoStar(index, SStar{11, 12, 1});
    map.MergeIntoStar(index, SStar{12, 8, 1});
    EXPECT_FLOAT_EQ(map.GetStars()[0].x, 11.0f);
    EXPECT_FLOAT_EQ(map.GetStars()[0].y, 10.0f);
    EXPECT_EQ(map.GetStars()[0].weight, 3.0f);

    // A frame of half extents 100 x 50 shifted by (300, 0) and turned by 90 degrees covers
    // reference x in 250..350 and y in -100..100.
    map.AddFootprint(100, 50, 300, 0, kTwoPi / 4);
    // Without the turn the frame would cover x from 200 to 400 and y from -50 to 50, so (300, 90)
    // would be outside and (390, 0) inside. These points therefore tell whether the rotation is
    // applied.
    EXPECT_TRUE(map.IsCovered(300, 90));
    EXPECT_TRUE(map.IsCovered(340, -90));
    EXPECT_FALSE(map.IsCovered(390, 0));
    EXPECT_FALSE(map.IsCovered(0, 0));
}
