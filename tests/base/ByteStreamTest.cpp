/*
 * Pins down the byte layout that the stream helpers write and read, with an in-memory CWORM as the
 * stream. The round-trip tests write values, compare the raw bytes as hex text, then seek back to
 * 0 and read the values again. The failure tests put hand-made bytes into the stream and expect a
 * CException instead of a value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "base/ByteStream.h"
#include "base/WORM.h"

namespace {

std::string Bytes(CWORM& worm) {
    return std::string(reinterpret_cast<const char*>(worm.GetPointer()), size_t(worm.GetLength()));
}

// The loop takes unsigned char because a negative char would widen to int and print as ffffffxx,
// too long for the four-byte buffer.
std::string Hex(const std::string& bytes) {
    std::string out;
    char text[4];
    for (unsigned char c : bytes) {
        std::snprintf(text, sizeof text, "%02x ", c);
        out += text;
    }
    return out;
}

// The padding brings the whole record to a multiple of 4: "abcde" takes 4 length bytes, 5
// characters and 3 zeros, 12 in all, while "abcd" needs none. The expected strings are given
// explicit sizes since a literal would otherwise end at its first zero.
TEST(ByteStream, StringEncodingIsLengthCharactersAndZeroPadding) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", std::string("\0\0\0\0", 4)},
        {"abc", std::string("\3\0\0\0abc\0", 8)},
        {"abcd", std::string("\4\0\0\0abcd", 8)},
        {"abcde", std::string("\5\0\0\0abcde\0\0\0", 12)},
    };
    for (const Case& c : cases) {
        CWORM stream(4096);
        WriteString(stream, c.text);
        EXPECT_EQ(Hex(Bytes(stream)), Hex(c.bytes)) << "encoding of \"" << c.text << "\"";
        stream.Seek(0);
        EXPECT_EQ(ReadString(stream), CString(c.text));
        // For "abc" the reader must stop at 8, not 7, or the next value would start on the padding
        // byte.
        EXPECT_EQ(stream.GetPos(), int64_t(c.bytes.size())) << "padding of \"" << c.text << "\" not skipped";
    }
}

TEST(ByteStream, NumbersAreLittleEndian) {
    CWORM stream(4096);
    WriteInt32(stream, -2);
    WriteUInt32(stream, 0x11223344u);
    WriteFloat(stream, 1.0f);
    WriteByte(stream, 0xAB);
    EXPECT_EQ(Hex(Bytes(stream)),
              Hex(std::string("\xfe\xff\xff\xff\x44\x33\x22\x11\x00\x00\x80\x3f\xab", 13)));
    stream.Seek(0);
    EXPECT_EQ(ReadInt32(stream), -2);
    EXPECT_EQ(ReadUInt32(stream), 0x11223344u);
    EXPECT_EQ(ReadFloat(stream), 1.0f);
    EXPECT_EQ(ReadByte(stream), 0xAB);
    EXPECT_EQ(BytesLeft(stream), 0);
}

void ExpectCorrupt(const std::string& bytes, const char* what) {
    CWORM stream(4096);
    stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0);
    try {
        ReadString(stream);
        ADD_FAILURE() << what << ": ReadString succeeded";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0) << what;
        EXPECT_EQ(e.GetErrorMessage(), CString("Invalid or corrupt file.")) << what;
    }
}

TEST(ByteStream, CorruptStringLengthsAreRejected) {
    ExpectCorrupt(std::string("\xff\xff\xff\xff", 4), "negative length");
    // A huge length must be refused before any allocation is tried.
    ExpectCorrupt(std::string("\xff\xff\xff\x7f"
                              "abcd",
                              8),
                  "length beyond the stream");
    // Five characters are announced and four follow.
    ExpectCorrupt(std::string("\x05\0\0\0abcd", 8), "length one past the end");
    // All five characters are there, but the three zeros that fill up to 12 bytes are not.
    ExpectCorrupt(std::string("\x05\0\0\0abcde", 9), "missing padding");
    ExpectCorrupt(std::string("\x05\0", 2), "truncated length");
}

TEST(ByteStream, ReadExactThrowsOnShortRead) {
    CWORM stream(4096);
    stream.Write("ab", 2);
    stream.Seek(0);
    char buffer[4];
    EXPECT_THROW(ReadExact(stream, buffer, 3), CException);
    EXPECT_THROW(ReadInt32(stream), CException);
}

} // namespace
