/*
 * Checks the two containers: TMap, a hash table with string keys that ignore case and may repeat,
 * and TArray, a growing array. The map tests first fix the hash itself, then use it to predict the
 * bucket order that ForEach must follow. So a change to the hash or its seed also changes the
 * order in which maps are walked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Array.h"
#include "base/Map.h"

namespace {

TEST(Map, HashIgnoresCaseAndCoversTheNul) {
    EXPECT_EQ(HashMapKey("alignOffsetX"), HashMapKey("ALIGNOFFSETX"));
    EXPECT_NE(HashMapKey("a"), HashMapKey("b"));
    const unsigned char key[] = "abc";
    // Length 4 takes in the three letters and the closing NUL, and 1013 is the seed HashMapKey
    // uses.
    EXPECT_EQ(HashMapKey("abc"), JenkinsLookup2(key, 4, 1013));
    EXPECT_NE(JenkinsLookup2(key, 4, 1013), JenkinsLookup2(key, 3, 1013));
    EXPECT_NE(JenkinsLookup2(key, 4, 1013), JenkinsLookup2(key, 4, 1014));
    // Every tail length (0..11 bytes after the 12-byte blocks) must feed the hash.
    const unsigned char text[] = "abcdefghijklmnopqrstuvwxyz";
    std::vector<uint32_t> hashes;
    for (uint32_t n = 0; n <= 26; ++n)
        hashes.push_back(JenkinsLookup2(text, n, 0));
    for (size_t i = 0; i < hashes.size(); ++i)
        for (size_t j = i + 1; j < hashes.size(); ++j)
            EXPECT_NE(hashes[i], hashes[j]) << i << " vs " << j << " bytes";
}

TEST(Map, LookupIsCaseInsensitiveAndLastAddedWins) {
    TMap<int> map(7);
    map.Add("Alpha", 1);
    map.Add("beta", 2);
    map.Add("ALPHA", 3);
    ASSERT_NE(map.Find("alpha"), nullptr);
    EXPECT_EQ(*map.Find("alpha"), 3) << "the duplicate added last is found";
    EXPECT_EQ(*map.Find("BETA"), 2);
    EXPECT_EQ(map.Find("gamma"), nullptr);
    // Duplicates count separately: "Alpha", "beta" and "ALPHA" make 3.
    EXPECT_EQ(map.GetCount(), 3);

    EXPECT_TRUE(map.Remove("alpha"));
    EXPECT_EQ(*map.Find("Alpha"), 1) << "removal takes the newest duplicate first";
    EXPECT_TRUE(map.Remove("alpha"));
    EXPECT_EQ(map.Find("alpha"), nullptr);
    EXPECT_FALSE(map.Remove("alpha"));
    EXPECT_EQ(map.GetCount(), 1);
}

TEST(Map, IterationWalksBucketsInOrderAndChainsFromTheHead) {
    const int buckets = 5;
    TMap<int> map(buckets);
    const char* keys[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    for (int i = 0; i < 10; ++i)
        map.Add(keys[i], i);
    // Expected: bucket by bucket, newest entry of each bucket first.
    std::vector<std::string> expected;
    // Counting i down gives the newest entry first, because later keys go in at the head of their
    // bucket's chain.
    for (int b = 0; b < buckets; ++b)
        for (int i = 9; i >= 0; --i)
            if (HashMapKey(keys[i]) % buckets == uint32_t(b)) expected.push_back(keys[i]);
    std::vector<std::string> order;
    map.ForEach([&](const CString& key, int&) { order.push_back(key.c_str()); });
    EXPECT_EQ(order, expected);
}

// With a single bucket all 200000 entries hang in one chain. A release that called itself once per
// entry could run out of stack here.
TEST(Map, LongChainsAreReleasedWithoutRecursion) {
    TMap<int> map(1);
    for (int i = 0; i < 200000; ++i)
        map.Add("k", i);
    EXPECT_EQ(*map.Find("K"), 199999);
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(Array, GrowsInsertsRemovesAndFinds) {
    TArray<int> items;
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(items.Add(i), i);
    EXPECT_EQ(items.GetSize(), 25);
    items.InsertAt(0, -1);
    // After the insert at 0, index i holds i - 1, so index 5 holds 4. The size goes 25, 26, then
    // 23, and 7 moves down to index 5, which the Find below relies on.
    items.RemoveAt(5, 3); // removes 4, 5, 6
    std::vector<int> expected = {-1, 0, 1, 2, 3, 7, 8};
    for (int i = 0; i < int(expected.size()); ++i)
        EXPECT_EQ(items[i], expected[size_t(i)]) << "item " << i;
    EXPECT_EQ(items.GetSize(), 23);
    EXPECT_EQ(items.Find(7), 5);
    EXPECT_EQ(items.Find(5), -1);
    items.SetSize(3);
    EXPECT_EQ(items.GetSize(), 3);
    items.RemoveAll();
    EXPECT_TRUE(items.IsEmpty());
}

TEST(Array, KeepsItemsAcrossGrowthSteps) {
    // Strings have constructors and destructors, so growth must carry over real objects; ints
    // would not show a mistake there.
    TArray<std::string> names(3);
    for (int i = 0; i < 100; ++i)
        names.Add(std::to_string(i));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(names[i], std::to_string(i)) << "item " << i << " after growth";
}

} // namespace
