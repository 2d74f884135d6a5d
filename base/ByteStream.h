#pragma once
// Byte streams and memory blocks, and the little-endian primitives every saved format uses.
#include <cstdint>

#include "base/CString.h"
#include "base/Exception.h"

class IByteStream {
public:
    virtual ~IByteStream() = default;
    virtual int64_t GetPos() = 0;
    virtual int64_t GetSize() = 0;
    // Copies up to `count` bytes from the position, advances by the bytes copied, returns that number.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Moves the position; fromEnd false counts from the start.
    virtual void Seek(int64_t position, bool fromEnd = false) = 0;
    // Writes `count` bytes at the position, advances, returns `count`.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual bool Lock(int64_t /*offset*/, int64_t /*length*/) { return false; }
    virtual void Unlock(int64_t /*offset*/, int64_t /*length*/) {}
};

class IMemoryBlock {
public:
    virtual ~IMemoryBlock() = default;
    virtual int64_t GetLength() = 0;
    virtual const uint8_t* GetPointer() = 0;
};

// The message of every saved-format reader when the bytes end early or make no sense.
extern const char* const kCorruptFileMessage;  // "Invalid or corrupt file."

// Reads exactly `count` bytes or throws CException(0, kCorruptFileMessage).
void ReadExact(IByteStream& stream, void* buffer, int64_t count);
// Bytes left between the position and the end.
int64_t BytesLeft(IByteStream& stream);

void WriteInt32(IByteStream& stream, int32_t value);
void WriteUInt32(IByteStream& stream, uint32_t value);
void WriteFloat(IByteStream& stream, float value);
void WriteByte(IByteStream& stream, uint8_t value);
// Length (32-bit), characters, zero padding to a multiple of 4.
void WriteString(IByteStream& stream, const CString& value);

int32_t ReadInt32(IByteStream& stream);
uint32_t ReadUInt32(IByteStream& stream);
float ReadFloat(IByteStream& stream);
uint8_t ReadByte(IByteStream& stream);
// Fails with kCorruptFileMessage when the length is negative or exceeds the bytes left.
CString ReadString(IByteStream& stream);
