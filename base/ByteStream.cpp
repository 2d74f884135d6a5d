/*
 * Turns numbers and strings into a fixed byte layout on a stream and back. Integers and floats
 * pass through WriteLE32 and ReadLE32, and every read ends in ReadExact, so a stream that ends
 * early throws instead of yielding a partial value. The values carry no type marks, so a reader
 * must ask for them in the order they were written.
 */
#include "base/ByteStream.h"

#include <cstring>
#include <string>

const char* const kCorruptFileMessage = "Invalid or corrupt file.";

void ReadExact(IByteStream& stream, void* buffer, int64_t count) {
    if (count < 0 || stream.Read(buffer, count) != count) throw CException(errorGeneral, kCorruptFileMessage);
}

int64_t BytesLeft(IByteStream& stream) {
    int64_t left = stream.GetSize() - stream.GetPos();
    // A position past the end counts as nothing left, not as a negative number.
    return left > 0 ? left : 0;
}

// Numbers are stored little-endian whatever the host order.
static void WriteLE32(IByteStream& stream, uint32_t v) {
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    stream.Write(bytes, 4);
}

static uint32_t ReadLE32(IByteStream& stream) {
    uint8_t b[4];
    ReadExact(stream, b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void WriteInt32(IByteStream& stream, int32_t value) {
    WriteLE32(stream, uint32_t(value));
}
void WriteUInt32(IByteStream& stream, uint32_t value) {
    WriteLE32(stream, value);
}

void WriteFloat(IByteStream& stream, float value) {
    uint32_t bits;
    // Copies the bit pattern rather than converting the value, so fractions survive; ReadFloat
    // reverses it.
    std::memcpy(&bits, &value, 4);
    WriteLE32(stream, bits);
}

void WriteByte(IByteStream& stream, uint8_t value) {
    stream.Write(&value, 1);
}

void WriteString(IByteStream& stream, const CString& value) {
    int32_t n = value.GetLength();
    WriteInt32(stream, n);
    // An empty string is its zero length alone, and ReadString stops at the same point.
    if (n == 0) return;
    stream.Write(value.c_str(), n);
    static const uint8_t zeros[3] = {0, 0, 0};
    // The outer remainder turns 4 into 0: length 5 pads 3 bytes, length 8 none.
    int pad = (4 - n % 4) % 4;
    if (pad) stream.Write(zeros, pad);
}

int32_t ReadInt32(IByteStream& stream) {
    return int32_t(ReadLE32(stream));
}
uint32_t ReadUInt32(IByteStream& stream) {
    return ReadLE32(stream);
}

float ReadFloat(IByteStream& stream) {
    uint32_t bits = ReadLE32(stream);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

uint8_t ReadByte(IByteStream& stream) {
    uint8_t value;
    ReadExact(stream, &value, 1);
    return value;
}

CString ReadString(IByteStream& stream) {
    int32_t n = ReadInt32(stream);
    if (n == 0) return CString();
    // Check the length against the stream before allocating, so a corrupt length cannot ask for
    // gigabytes.
    if (n < 0 || n > BytesLeft(stream)) throw CException(errorGeneral, kCorruptFileMessage);
    std::string text(size_t(n), '\0');
    ReadExact(stream, text.data(), n);
    uint8_t padding[3];
    // Gives the same count as the writer's formula: length 5 skips 3 - 0 = 3 bytes, length 8 skips
    // 3 - 3 = 0. The padding must be present, but its values are not checked.
    ReadExact(stream, padding, 3 - (n + 3) % 4);
    return CString(std::move(text));
}
