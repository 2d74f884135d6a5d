/*
 * Checks a memory stream that reserves its full size up front and grows inside it, so its contents
 * keep their address. Reads, writes and seeks share one position, and the written length is
 * tracked apart from the reservation. Going past the reservation raises an out-of-memory error and
 * leaves the length alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/WORM.h"

namespace {

TEST(WORM, GrowsAcrossPagesWithoutMoving) {
    // The reservation is 20480 bytes, and six writes of 3000 make 18000, crossing 4096-byte
    // boundaries four times.
    CWORM worm(5 * 4096);
    const uint8_t* start = worm.GetPointer();
    std::vector<uint8_t> chunk(3000);
    for (int round = 0; round < 6; ++round) {
        // Each round shifts the pattern by 31, so a chunk landing in another's place would be
        // noticed.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = uint8_t(round * 31 + i);
        EXPECT_EQ(worm.Write(chunk.data(), int64_t(chunk.size())), int64_t(chunk.size()));
    }
    EXPECT_EQ(worm.GetPointer(), start) << "contents moved while growing";
    EXPECT_EQ(worm.GetLength(), 18000);
    for (int round = 0; round < 6; ++round)
        for (int i = 0; i < 3000; i += 499)
            ASSERT_EQ(start[round * 3000 + i], uint8_t(round * 31 + i)) << "byte " << round * 3000 + i;

    std::vector<uint8_t> back(100);
    worm.Seek(17950);
    // From 17950 just 50 bytes remain before the length of 18000, and the position stops there.
    EXPECT_EQ(worm.Read(back.data(), 100), 50) << "read past the written length";
    EXPECT_EQ(worm.GetPos(), 18000);
}

TEST(WORM, RefusesToGrowBeyondItsReservation) {
    CWORM worm(10000); // not a multiple of the page size
    std::vector<uint8_t> bytes(10000, 7);
    EXPECT_EQ(worm.Write(bytes.data(), 10000), 10000) << "the whole reservation is usable";
    try {
        worm.Write(bytes.data(), 1);
        ADD_FAILURE() << "wrote beyond the reservation";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), errorOutOfMemory);
        EXPECT_EQ(e.GetErrorMessage(), CString("Out of memory"));
    }
    EXPECT_EQ(worm.GetLength(), 10000);
    EXPECT_THROW(worm.Seek(10001), CException);
    // One byte past the end is 10001, beyond the reservation, so this fails like the seek before
    // it.
    EXPECT_THROW(worm.Seek(1, true), CException);
}

TEST(WORM, SeekExtendsAndCountsFromTheEnd) {
    CWORM worm(1 << 20);
    worm.Write("abc", 3);
    worm.Seek(10000);
    EXPECT_EQ(worm.GetLength(), 10000) << "seeking forward extends the written length";
    EXPECT_EQ(worm.GetPointer()[5000], 0) << "skipped bytes read as zero";
    worm.Seek(-2, true);
    EXPECT_EQ(worm.GetPos(), 9998);
    // 10000 - 20000 is below zero and is held at 0, which lets the read below find "abc" again.
    worm.Seek(-20000, true);
    EXPECT_EQ(worm.GetPos(), 0) << "never before the start";
    char text[3];
    EXPECT_EQ(worm.Read(text, 3), 3);
    EXPECT_EQ(std::string(text, 3), "abc");
    EXPECT_FALSE(worm.Lock(0, 1));
}

TEST(WORM, EmptyReservation) {
    // A reservation of nothing is valid: reads return 0 bytes and the first write fails.
    CWORM worm(0);
    EXPECT_EQ(worm.GetLength(), 0);
    char c = 0;
    EXPECT_EQ(worm.Read(&c, 1), 0);
    EXPECT_THROW(worm.Write(&c, 1), CException);
}

} // namespace
