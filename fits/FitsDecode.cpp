#include "fits/FitsDecode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/FileBlock.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/Text.h"
#include "fits/BigEndian.h"
#include "fits/CameraTable.h"
#include "fits/FitsFile.h"
#include "fits/FitsHeader.h"
#include "fits/FitsLinearDecode.h"
#include "image/ImageStore.h"

const char* const kFitsNotImageMessage = "Unable to interpret FITS file as an image.";

namespace {

// The inner loops take 8 samples at a time with SSE2 (every x86-64 processor has it; x86 is
// little-endian). Each lane does exactly the single-precision operations of the scalar code, and
// the SSE2 truncation gives 0x80000000 for NaN and out-of-range values just as TruncateToWord
// defines it, so both paths give identical pixels.
#if defined(__SSE2__)
// Swaps the bytes of every 16-bit lane.
inline __m128i SwapBytes16(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Four big-endian floats: swap the 16-bit halves of each lane, then the bytes of each half.
inline __m128 LoadBigEndianFloat4(const uint8_t* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_castsi128_ps(SwapBytes16(v));
}

// Truncates 8 floats and keeps the low 16 bits of each 32-bit result.
inline __m128i TruncateToWord8(__m128 a, __m128 b) {
    const __m128i ia = _mm_cvttps_epi32(a);
    const __m128i ib = _mm_cvttps_epi32(b);
    // Sign-extending the low halves makes the saturating pack exact.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(ia, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(ib, 16), 16));
}
#endif

// Output row of file row `row`: bottom-up cameras store the last row first.
inline uint16_t* OutputRow(CImagePlane16& output, int row, bool bottomUp) {
    return output.Row(bottomUp ? output.height - 1 - row : row);
}

// Signed 16-bit samples with BZERO added in 16-bit wrap-around arithmetic.
void DecodeRow16(const uint8_t* source, uint16_t* out, int width, uint16_t bzero) {
    uint16_t* const end = out + width;
#if defined(__SSE2__)
    const __m128i offset = _mm_set1_epi16(int16_t(bzero));
    for (; end - out >= 8; out += 8, source += 16) {
        const __m128i v = SwapBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi16(v, offset));
    }
#endif
    for (; out != end; ++out, source += 2)
        *out = uint16_t(LoadBigEndian16(source) + bzero);
}

// Reads `rows` stored rows of 16-bit samples from the stream's position through a buffer of a
// few hundred kilobytes, which stays in the processor's cache, and decodes stored row i into
// `first + i * step`.
void StreamRows16(IByteStream& stream, int width, int rows, uint16_t bzero, uint16_t* first, ptrdiff_t step) {
    if (rows <= 0) return;
    constexpr int64_t kChunkBytes = int64_t(256) << 10;
    const int64_t rowBytes = int64_t(width) * 2;
    const int chunkRows = int(std::clamp<int64_t>(kChunkBytes / rowBytes, 1, rows));
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size_t(rowBytes * chunkRows)]);
    if (!buffer) ThrowOutOfMemory();
    for (int row = 0; row < rows; row += chunkRows) {
        const int count = std::min(chunkRows, rows - row);
        ReadExact(stream, buffer.get(), rowBytes * count);
        for (int i = 0; i < count; ++i)
            DecodeRow16(buffer.get() + i * rowBytes, first + ptrdiff_t(row + i) * step, width, bzero);
    }
}

void Decode16(IByteStream& stream, const uint8_t* mapped, CImagePlane16& output, bool bottomUp,
              uint16_t bzero) {
    const int width = output.width;
    const int64_t rowBytes = int64_t(width) * 2;
    if (mapped) {
        for (int row = 0; row < output.height; ++row, mapped += rowBytes)
            DecodeRow16(mapped, OutputRow(output, row, bottomUp), width, bzero);
        return;
    }
    StreamRows16(stream, width, output.height, bzero, OutputRow(output, 0, bottomUp),
                 bottomUp ? -width : width);
}

// Minimum and maximum of the float samples: min starts at 1.0e8 and max at 0.0, and NaN or an
// infinity changes neither (non-finite samples become 0 whatever the conversion) (v < min ? v : min is false for NaN, as is the packed minimum with v first). Several
// independent lanes give the same result as one sequential pass, since min and max do not depend
// on order (only the sign of a zero extreme could differ, and that changes no pixel).
void FloatRange(const uint8_t* source, int64_t count, float& minimum, float& maximum) {
    minimum = 1.0e8f;
    maximum = 0.0f;
    int64_t i = 0;
#if defined(__SSE2__)
    __m128 lo0 = _mm_set1_ps(minimum), lo1 = lo0;
    __m128 hi0 = _mm_set1_ps(maximum), hi1 = hi0;
    // Infinities become NaN here, which the packed minimum and maximum pass over.
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 signBits = _mm_set1_ps(-0.0f);
    auto finiteOrNaN = [&](__m128 v) {
        const __m128 isInfinite = _mm_cmpeq_ps(_mm_andnot_ps(signBits, v), infinity);
        return _mm_or_ps(v, isInfinite); // all bits set is a NaN
    };
    for (; i + 8 <= count; i += 8, source += 32) {
        const __m128 a = finiteOrNaN(LoadBigEndianFloat4(source));
        const __m128 b = finiteOrNaN(LoadBigEndianFloat4(source + 16));
        lo0 = _mm_min_ps(a, lo0);
        lo1 = _mm_min_ps(b, lo1);
        hi0 = _mm_max_ps(a, hi0);
        hi1 = _mm_max_ps(b, hi1);
    }
    float lanes[8];
    _mm_storeu_ps(lanes, _mm_min_ps(lo0, lo1));
    _mm_storeu_ps(lanes + 4, _mm_max_ps(hi0, hi1));
    for (int k = 0; k < 4; ++k) {
        if (lanes[k] < minimum) minimum = lanes[k];
        if (lanes[4 + k] > maximum) maximum = lanes[4 + k];
    }
#endif
    for (; i < count; ++i, source += 4) {
        const float v = LoadBigEndianFloat(source);
        if (std::isinf(v)) continue;
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
    }
}

// The three conversions of float samples, each as a scalar and (with SSE2) a 4-lane operation.
struct SAsIs {
    float operator()(float v) const { return v; }
#if defined(__SSE2__)
    __m128 operator()(__m128 v) const {
        return v;
    }
#endif
};

struct SAdd {
    float offset;
    float operator()(float v) const { return v + offset; }
#if defined(__SSE2__)
    __m128 operator()(__m128 v) const {
        return _mm_add_ps(v, _mm_set1_ps(offset));
    }
#endif
};

// Normalised data (all of it in 0 .. 1) spans the 16-bit range.
struct SNormalised {
    float operator()(float v) const { return v * 65535.0f; }
#if defined(__SSE2__)
    __m128 operator()(__m128 v) const {
        return _mm_mul_ps(v, _mm_set1_ps(65535.0f));
    }
#endif
};

struct SScale {
    float minimum;
    float range;
    float operator()(float v) const { return kWordScale * (v - minimum) / range; }
#if defined(__SSE2__)
    __m128 operator()(__m128 v) const {
        return _mm_div_ps(_mm_mul_ps(_mm_set1_ps(kWordScale), _mm_sub_ps(v, _mm_set1_ps(minimum))),
                          _mm_set1_ps(range));
    }
#endif
};

template <class TConvert>
void ConvertFloatRows(const uint8_t* source, CImagePlane16& output, bool bottomUp, TConvert convert) {
    const int width = output.width;
    for (int row = 0; row < output.height; ++row) {
        uint16_t* out = OutputRow(output, row, bottomUp);
        uint16_t* const end = out + width;
#if defined(__SSE2__)
        for (; end - out >= 8; out += 8, source += 32) {
            const __m128i words = TruncateToWord8(convert(LoadBigEndianFloat4(source)),
                                                  convert(LoadBigEndianFloat4(source + 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
        }
#endif
        for (; out != end; ++out, source += 4)
            *out = TruncateToWord(convert(LoadBigEndianFloat(source)));
    }
}

void DecodeFloat(const uint8_t* source, CImagePlane16& output, bool bottomUp) {
    float minimum, maximum;
    FloatRange(source, output.GetPixelCount(), minimum, maximum);
    float range = maximum - minimum;
    if (range == 0.0f) range = 1.0f;

    if (minimum >= 0.0f && maximum <= 1.0f) {
        ConvertFloatRows(source, output, bottomUp, SNormalised{});
    } else if (minimum >= 0.0f && maximum < 65536.0f) {
        // Already in 16-bit units.
        ConvertFloatRows(source, output, bottomUp, SAsIs{});
    } else if (range < 65536.0f) {
        // Fits in 16 bits: shift without scaling, up from a negative minimum or down to the top.
        const float offset = minimum < 0.0f ? -minimum : kWordScale - maximum;
        ConvertFloatRows(source, output, bottomUp, SAdd{offset});
    } else {
        ConvertFloatRows(source, output, bottomUp, SScale{minimum, range});
    }
}

} // namespace

int GetBytesPerSample(int sampleCode) {
    switch (sampleCode) {
    case sampleInt8:
        return 1;
    case sampleInt16:
        return 2;
    case sampleInt32:
    case sampleFloat32:
        return 4;
    case sampleFloat64:
        return 8;
    default:
        return 0;
    }
}

bool IsStoredBottomUp(const CFitsHeader& header, const SCameraInfo* camera) {
    if (camera && (camera->flags & cameraBottomUp)) return true;
    CString order;
    return header.GetString("ROWORDER", order) && Trim(order).EqualsNoCase("BOTTOM-UP");
}

void DecodePlaneInto(IByteStream& stream, const CFitsHeader& header, const SCameraInfo* camera,
                     CImagePlane16& output) {
    const int width = header.GetAxis(0);
    const int height = header.GetAxis(1);
    const uint16_t bzero = uint16_t(uint32_t(header.GetInteger("BZERO")));
    if (width < 1 || height < 1) ThrowMessage(kFitsNotImageMessage);
    const int code = header.GetSampleCode();
    const int64_t bytesPerSample = GetBytesPerSample(code);
    if (bytesPerSample == 0) ThrowMessage(kFitsNotImageMessage);
    // In double precision: BZERO of unsigned 32-bit data needs all its digits.
    SLinearScale linear;
    header.GetDouble("BZERO", linear.zero);
    header.GetDouble("BSCALE", linear.scale);
    if (!std::isfinite(linear.zero) || !std::isfinite(linear.scale)) ThrowMessage(kFitsNotImageMessage);
    // 32-bit floats keep their own exact rules unless the header scales them.
    const bool ownRules = code == sampleInt16 || (code == sampleFloat32 && linear.IsIdentity());

    // Both factors are below 2^31, so neither product overflows 64 bits when compared this way.
    const int64_t count = int64_t(width) * int64_t(height);
    const int64_t position = stream.GetPos();
    const int64_t available = BytesLeft(stream);
    if (available < 0 || count > available / bytesPerSample) ThrowMessage(kCorruptFileMessage);
    const int64_t bytes = count * bytesPerSample;

    // A mapped stream is decoded in place; any other stream is read through a buffer.
    const uint8_t* mapped = nullptr;
    if (auto* block = dynamic_cast<IMemoryBlock*>(&stream)) {
        const uint8_t* start = block->GetPointer();
        if (start && position >= 0 && position <= block->GetLength() &&
            bytes <= block->GetLength() - position)
            mapped = start + position;
    }

    EnsurePlaneSize(output, width, height);
    const bool bottomUp = IsStoredBottomUp(header, camera);

    if (code == sampleInt16) {
        Decode16(stream, mapped, output, bottomUp, bzero);
    } else {
        std::unique_ptr<uint8_t[]> scratch;
        if (!mapped) {
            scratch.reset(new (std::nothrow) uint8_t[size_t(bytes)]);
            if (!scratch) ThrowOutOfMemory();
            ReadExact(stream, scratch.get(), bytes);
        }
        const uint8_t* source = mapped ? mapped : scratch.get();
        if (ownRules)
            DecodeFloat(source, output, bottomUp);
        else
            DecodeLinearSamples(source, code, linear, output, bottomUp);
    }
    if (mapped) stream.Seek(position + bytes);
}

void DecodePlane(IByteStream& stream, const CFitsHeader& header, const SCameraInfo* camera,
                 CImagePlane16& plane) {
    CImagePlane16 output;
    DecodePlaneInto(stream, header, camera, output);
    const int width = output.width;
    const int height = output.height;
    plane.Adopt(CString(), width, height, output.Detach());
}

void LoadFitsPlanes(const CString& path, CImageStore& store) {
    CFitsFile file(path);
    const CFitsHeader& header = file.GetHeader();
    const SCameraInfo* camera = FindCamera(header);
    const int planeCount = header.GetAxisCount() == 3 ? header.GetAxis(2) : 1;

    // Decode everything first, so that a file failing halfway leaves no planes in the store.
    std::vector<CImagePlane16> planes;
    {
        const int64_t width = header.GetAxis(0), height = header.GetAxis(1);
        const bool sized = width >= 1 && height >= 1 && planeCount >= 1 && width * height <= kMaxPlanePixels;
        CImageStore::CRoom room(store, sized ? width * height * 2 * std::min(planeCount, 3) : 0);
        file.DecodePlanes(camera, planeCount, planes);
    }
    for (int i = 0; i < int(planes.size()); ++i) {
        const int width = planes[size_t(i)].width;
        const int height = planes[size_t(i)].height;
        store.RegisterPlane(FormatString("%s:%d", path, i), width, height, planes[size_t(i)].Detach());
    }
}

void DecodePlaneRows(const CString& path, int firstRow, int rowCount, CImagePlane16& band) {
    // A plain 16-bit image in the primary HDU is read in place, only the rows asked for.
    if (!IsGzipFrameFileName(path)) {
        CFileBlock file(path);
        CFitsHeader header;
        ParseHeader(file, header);
        const int width = header.GetAxis(0);
        const int height = header.GetAxis(1);
        const int64_t rowBytes = int64_t(width) * 2;
        const int64_t position = file.GetPos();
        if (header.GetAxisCount() >= 2 && width >= 1 && height >= 1 &&
            header.GetSampleCode() == sampleInt16 &&
            int64_t(height) <= (file.GetLength() - position) / rowBytes) {
            if (firstRow < 0 || rowCount < 0 || firstRow + rowCount > height)
                ThrowMessage(kCorruptFileMessage);
            const uint16_t bzero = uint16_t(uint32_t(header.GetInteger("BZERO")));
            const bool bottomUp = IsStoredBottomUp(header, FindCamera(header));
            EnsurePlaneSize(band, width, rowCount);
            // The band's rows are one run of stored rows, in the other order when stored bottom-up.
            const int firstStored = bottomUp ? height - firstRow - rowCount : firstRow;
            file.Seek(position + int64_t(firstStored) * rowBytes);
            if (rowCount > 0)
                StreamRows16(file, width, rowCount, bzero, band.Row(bottomUp ? rowCount - 1 : 0),
                             bottomUp ? -width : width);
            return;
        }
    }
    // Anything else (compressed files, extensions, other sample types, whose scaling may depend
    // on the whole plane) is decoded whole and the rows copied out.
    CFitsFile file(path);
    std::vector<CImagePlane16> planes;
    file.DecodePlanes(FindCamera(file.GetHeader()), 1, planes);
    if (planes.empty()) ThrowMessage(kCorruptFileMessage);
    const CImagePlane16& whole = planes[0];
    if (firstRow < 0 || rowCount < 0 || firstRow + rowCount > whole.height) ThrowMessage(kCorruptFileMessage);
    EnsurePlaneSize(band, whole.width, rowCount);
    std::memcpy(band.pixels, whole.Row(firstRow), size_t(whole.width) * size_t(rowCount) * 2);
}
