/*
 * Checks file access through CFileStream, which buffers its writes, and CFileBlock, which reads a
 * file through a mapping. Files are prepared or inspected with CTempFolder, apart from the class
 * under test, so an error in the stream cannot hide itself. Much of what is tested is timing:
 * buffered bytes reach the file on Flush, Sync or destruction, and a failed write may therefore
 * show up later than the call that caused it.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "base/FileBlock.h"
#include "base/FileStream.h"

namespace {

// Byte i is (7 * i + seed) mod 256, so seed 3 gives 3, 10, 17. As 7 is odd, the values repeat only
// after 256 bytes, and bytes that are lost, shifted or swapped between blocks are likely to show.
std::string Pattern(size_t n, int seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + size_t(seed)) & 0xFF);
    return bytes;
}

// The constructor itself must throw; a stream that opens is reported as a failure.
void ExpectSaveError(const std::string& path, int flags) {
    try {
        CFileStream stream(path.c_str(), flags);
        ADD_FAILURE() << "opened " << path;
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), errorSaveFile) << path;
        EXPECT_EQ(e.GetErrorMessage(), CString("Unable to save file: \"" + path + "\""));
    }
}

TEST(FileStream, OpenFailuresReportTheSavePath) {
    CTempFolder temp;
    ExpectSaveError(temp.File("missing/a.starloom"), CFileStream::flagWrite);
    CTempFolder::WriteBytes(temp.File("plain"), "x");
    // Here the parent exists but is a file, not a folder.
    ExpectSaveError(temp.File("plain/a.tif"), CFileStream::flagWrite);
    ExpectSaveError(temp.File("plain"), CFileStream::flagWrite | CFileStream::flagCreateNew);
    // A failed open for reading also gives errorSaveFile: CFileStream reports the save error
    // whatever the flags.
    ExpectSaveError(temp.File("absent"), CFileStream::flagReadOnly);
    EXPECT_EQ(CTempFolder::ReadBytes(temp.File("plain")), "x") << "a refused create-new touched the file";
}

TEST(FileStream, MixedWritesProduceTheExactBytes) {
    CTempFolder temp;
    std::string path = temp.File("out.bin");
    // Small writes that fill the 64 KiB buffer unevenly, one block larger than the buffer, and
    // one that exactly fits what is free.
    std::string expected;
    {
        CFileStream stream(path.c_str(), CFileStream::flagWrite);
        int seed = 0;
        // Each call takes the next seed, so neighbouring blocks differ in content.
        auto write = [&](size_t n) {
            std::string bytes = Pattern(n, ++seed);
            EXPECT_EQ(stream.Write(bytes.data(), int64_t(n)), int64_t(n));
            expected += bytes;
        };
        // These writes come to 51225 bytes, less than the buffer holds, so the 200000-byte block
        // arrives while earlier bytes are still waiting and must not overtake them.
        for (int i = 0; i < 50; ++i)
            write(1000 + size_t(i));
        write(200000);
        write(3);
        write(65536 - 3);
        write(65536);
        write(65537);
        write(1);
        // Position and size must include bytes still in the buffer. The write after them checks
        // that asking for the size did not move the place where writing goes on.
        EXPECT_EQ(stream.GetPos(), int64_t(expected.size()));
        EXPECT_EQ(stream.GetSize(), int64_t(expected.size()));
        write(17);
    }
    // Read only after the scope has closed the stream: nothing calls Flush, so the destructor has
    // to write out the last bytes.
    std::string written = CTempFolder::ReadBytes(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "file bytes differ from the bytes written";
}

TEST(FileStream, ReadsSeeksAndTruncates) {
    CTempFolder temp;
    std::string path = temp.File("data.bin");
    CTempFolder::WriteBytes(path, "0123456789");
    {
        CFileStream stream(path.c_str(), CFileStream::flagReadOnly);
        char buffer[16] = {};
        stream.Seek(4);
        EXPECT_EQ(stream.Read(buffer, 16), 6);
        EXPECT_EQ(std::string(buffer, 6), "456789");
        // The read above stopped at the end, 10, so an offset of -3 gives 7.
        stream.Seek(-3, true);
        EXPECT_EQ(stream.GetPos(), 7);
        stream.Write("x", 1); // buffered: the failure shows when the buffer goes out
        try {
            stream.Flush();
            ADD_FAILURE() << "read-only stream accepted a write";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), errorSaveFile);
        }
    }
    {
        // Read-write: bytes written are seen by a following read at the right position.
        CFileStream stream(path.c_str(), 0);
        // Flags 0 open for both reading and writing and keep the contents. The write covers
        // offsets 0 and 1, so the read goes on at 2.
        stream.Write("ab", 2);
        char buffer[3] = {};
        EXPECT_EQ(stream.Read(buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 3), "234");
        EXPECT_TRUE(stream.Lock(0, 4));
        stream.Unlock(0, 4);
    }
    // The digits from 2 on are intact, which also shows that the refused "x" at offset 7 never
    // reached the file, even when its stream was destroyed.
    EXPECT_EQ(CTempFolder::ReadBytes(path), "ab23456789");
    {
        CFileStream stream(path.c_str(), CFileStream::flagWrite);
        stream.Write("new", 3);
        stream.Sync();
        // The stream is still open here, so it is Sync that must have brought the bytes to the
        // file.
        EXPECT_EQ(CTempFolder::ReadBytes(path), "new") << "flagWrite must truncate";
    }
    // Without flagWrite a missing file is created empty.
    CFileStream created(temp.File("fresh").c_str(), 0);
    EXPECT_EQ(created.GetSize(), 0);
}

TEST(FileStream, WriteOnlyStreamRefusesReadsWithOpenError) {
    CTempFolder temp;
    CFileStream stream(temp.File("w").c_str(), CFileStream::flagWrite);
    char c;
    try {
        stream.Read(&c, 1);
        ADD_FAILURE() << "read from a write-only stream";
    } catch (const CException& e) {
        // A refused read gives errorOpenFile, unlike a refused write, which gives errorSaveFile.
        EXPECT_EQ(e.GetCode(), errorOpenFile);
    }
}

TEST(FileBlock, ReadsThroughTheMappingAndStopsAtTheEnd) {
    CTempFolder temp;
    std::string path = temp.File("block.bin");
    std::string bytes = Pattern(10000, 3);
    CTempFolder::WriteBytes(path, bytes);
    CFileBlock block(path.c_str());
    ASSERT_EQ(block.GetLength(), 10000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.GetPointer()), 10000), bytes);
    std::string buffer(64, '\0');
    block.Seek(9990);
    EXPECT_EQ(block.Read(buffer.data(), 64), 10) << "bytes read past the end";
    EXPECT_EQ(block.GetPos(), 10000) << "position after reading past the end";
    EXPECT_EQ(buffer.substr(0, 10), bytes.substr(9990));
    EXPECT_EQ(block.Read(buffer.data(), 64), 0);
    // With true, CFileBlock subtracts the offset from the end: 10000 - 4 = 9996. CFileStream adds
    // it, so the same step back needs a negative number there.
    block.Seek(4, true);
    EXPECT_EQ(block.GetPos(), 9996);
    // A target before the start is clamped to 0.
    block.Seek(-5);
    EXPECT_EQ(block.GetPos(), 0);
    block.Seek(20000);
    EXPECT_EQ(block.Read(buffer.data(), 1), 0) << "seek beyond the end then read";
    // Writing and locking are refused through the return value, not by an exception.
    EXPECT_EQ(block.Write("x", 1), 0);
    EXPECT_FALSE(block.Lock(0, 1));
}

TEST(FileBlock, EmptyFileHasNoBytes) {
    CTempFolder temp;
    std::string path = temp.File("empty");
    CTempFolder::WriteBytes(path, "");
    CFileBlock block(path.c_str());
    EXPECT_EQ(block.GetLength(), 0);
    // An empty file is not an error, so the pointer must be non-null although there is no byte to
    // read behind it.
    EXPECT_NE(block.GetPointer(), nullptr);
    char c;
    EXPECT_EQ(block.Read(&c, 1), 0);
}

TEST(FileBlock, UnreadablePathsFailWithOpenError) {
    CTempFolder temp;
    std::string cases[] = {temp.File("missing.fts"), temp.Path(), temp.File("missing/x.fts")};
    for (const std::string& path : cases) {
        // The constructor stands outside the try because it must not throw; the file's error
        // appears at the first use, here GetLength.
        CFileBlock block(path.c_str());
        try {
            block.GetLength();
            ADD_FAILURE() << "mapped " << path;
        } catch (const CException& e) {
            EXPECT_EQ(e.GetCode(), errorOpenFile) << path;
            // GetText holds the bare path; GetErrorMessage puts the wording around it.
            EXPECT_EQ(e.GetText(), CString(path.c_str()));
            EXPECT_EQ(e.GetErrorMessage(), CString("Unable to open file: \"" + path + "\""));
        }
    }
}

} // namespace
