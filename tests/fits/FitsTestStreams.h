#pragma once
// Streams for the FITS tests: the bytes of a fixture read in place (CMemoryStream, also an
// IMemoryBlock) or through a plain IByteStream that offers no memory block, so both reading
// paths of the decoder run on the same bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/MemoryStream.h"

class CPlainStream : public IByteStream {
public:
    CPlainStream(const void* data, int64_t length) : m_inner(data, length) {}
    int64_t GetPos() override { return m_inner.GetPos(); }
    int64_t GetSize() override { return m_inner.GetSize(); }
    int64_t Read(void* buffer, int64_t count) override { return m_inner.Read(buffer, count); }
    void Seek(int64_t position, bool fromEnd = false) override { m_inner.Seek(position, fromEnd); }
    int64_t Write(const void*, int64_t) override { return 0; }

private:
    CMemoryStream m_inner;
};

enum class StreamKind { mapped, plain };

inline const char* StreamKindName(StreamKind kind) {
    return kind == StreamKind::mapped ? "mapped" : "plain";
}

inline std::unique_ptr<IByteStream> MakeStream(const std::vector<uint8_t>& bytes, StreamKind kind) {
    if (kind == StreamKind::mapped)
        return std::make_unique<CMemoryStream>(bytes.data(), int64_t(bytes.size()));
    return std::make_unique<CPlainStream>(bytes.data(), int64_t(bytes.size()));
}

constexpr StreamKind kStreamKinds[] = {StreamKind::mapped, StreamKind::plain};
