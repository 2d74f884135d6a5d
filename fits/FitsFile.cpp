#include "fits/FitsFile.h"

#include <fitsio.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/MemoryStream.h"
#include "base/Text.h"
#include "fits/FitsDecode.h"
#include "fits/RiceCheck.h"

namespace {

constexpr int64_t kBlock = CFitsHeader::kBlockSize;
// A header longer than this (about 360000 cards) is no frame's header.
constexpr int64_t kMaxHeaderBytes = 10000 * kBlock;
// Data of the HDUs before the image that a compressed stream may hold.
constexpr int64_t kMaxSkippedBytes = int64_t(1) << 30;
// The most data an image HDU of a compressed stream may declare: three planes of the largest
// size of 8-byte samples.
constexpr int64_t kMaxImageBytes = 3 * kMaxPlanePixels * 8;
// The most of a plain file read while its headers are sought before the file is read whole
// instead.
constexpr int64_t kMaxHeaderSearchBytes = int64_t(4) << 20;

int64_t Padded(int64_t bytes) {
    return (bytes + kBlock - 1) / kBlock * kBlock;
}

bool IsTrue(const CFitsHeader& header, const char* keyword) {
    CString value;
    return header.GetString(keyword, value) && Trim(value).EqualsNoCase("T");
}

CString Text(const CFitsHeader& header, const char* keyword) {
    CString value;
    header.GetString(keyword, value);
    return Trim(value);
}

// The bytes of an HDU's data as its header declares them; -1 when it declares no sensible size
// (negative axes, or more than any file could hold).
int64_t DeclaredDataBytes(const CFitsHeader& header, bool primary) {
    const int bitpix = header.GetInteger("BITPIX");
    const int naxis = header.GetAxisCount();
    if (naxis < 0 || naxis > 999) return -1;
    if (naxis == 0) return 0;
    const int64_t limit = int64_t(1) << 50;
    int64_t count = 1;
    for (int i = 0; i < naxis; ++i) {
        const int64_t n = header.GetAxis(i);
        if (n < 0) return -1;
        if (n != 0 && count > limit / n) return -1;
        count *= n;
    }
    if (!primary) {
        const int64_t pcount = header.GetInteger("PCOUNT");
        const int64_t gcount = header.HasKeyword("GCOUNT") ? header.GetInteger("GCOUNT") : 1;
        if (pcount < 0 || gcount < 0 || pcount > limit || (gcount != 0 && count + pcount > limit / gcount))
            return -1;
        count = (count + pcount) * gcount;
    }
    const int64_t bytes = std::abs(bitpix) / 8;
    if (bytes == 0 || count > limit / bytes) return count == 0 ? 0 : -1;
    return count * bytes;
}

bool IsIndexedKeyword(const CString& keyword, const char* stem) {
    const int length = int(std::strlen(stem));
    if (keyword.GetLength() <= length || !keyword.Left(length).EqualsNoCase(stem)) return false;
    for (int i = length; i < keyword.GetLength(); ++i)
        if (keyword[i] < '0' || keyword[i] > '9') return false;
    return true;
}

// Cards of a primary header that describe its own (empty) data, left out of a merged header.
bool IsPrimaryStructure(const CString& k) {
    for (const char* name : {"SIMPLE", "BITPIX", "NAXIS", "EXTEND", "BZERO", "BSCALE", "BLANK", "CHECKSUM",
                             "DATASUM", "PCOUNT", "GCOUNT"})
        if (k.EqualsNoCase(name)) return true;
    return IsIndexedKeyword(k, "NAXIS");
}

// Cards of a tile-compressed image's table that describe the table, not the image.
bool IsTableStructure(const CString& k) {
    for (const char* name :
         {"XTENSION", "BITPIX",   "NAXIS",    "PCOUNT",   "GCOUNT",   "TFIELDS",  "THEAP",   "ZIMAGE",
          "ZBITPIX",  "ZNAXIS",   "ZCMPTYPE", "ZSIMPLE",  "ZEXTEND",  "ZTENSION", "ZPCOUNT", "ZGCOUNT",
          "ZQUANTIZ", "ZDITHER0", "ZHECKSUM", "ZDATASUM", "ZBLOCKED", "ZMASKCMP", "ZBLANK"})
        if (k.EqualsNoCase(name)) return true;
    for (const char* stem : {"NAXIS", "ZNAXIS", "ZTILE", "ZNAME", "ZVAL", "TTYPE", "TFORM", "TUNIT", "TDIM",
                             "TNULL", "TSCAL", "TZERO"})
        if (IsIndexedKeyword(k, stem)) return true;
    return false;
}

// The image header of a tile-compressed image: BITPIX and the axes from ZBITPIX and ZNAXISn,
// then the table's other cards.
CFitsHeader ImageHeaderOfTable(const CFitsHeader& table) {
    CFitsHeader image;
    image.Add(SFitsKeyword{"XTENSION", "IMAGE", "the image of a tile-compressed table"});
    CString value;
    table.GetString("ZBITPIX", value);
    image.Add(SFitsKeyword{"BITPIX", value, CString()});
    table.GetString("ZNAXIS", value);
    image.Add(SFitsKeyword{"NAXIS", value, CString()});
    const int axes = std::clamp(table.GetInteger("ZNAXIS"), 0, 999);
    for (int i = 1; i <= axes; ++i) {
        const CString name = FormatString("NAXIS%d", i);
        table.GetString("Z" + name, value);
        image.Add(SFitsKeyword{name, value, CString()});
    }
    for (int i = 0; i < table.GetCount(); ++i)
        if (!IsTableStructure(table.GetEntry(i).keyword)) image.Add(table.GetEntry(i));
    return image;
}

bool IsKnownCompression(const CString& method) {
    for (const char* name : {"RICE_1", "RICE_ONE", "GZIP_1", "GZIP_2", "PLIO_1", "HCOMPRESS_1", "NOCOMPRESS"})
        if (method.EqualsNoCase(name)) return true;
    return false;
}

// Bytes of a frame file held in memory. New bytes are left uninitialised, since inflate or a
// read writes them at once, and the buffer grows by copying only while headers are sought: the
// image's data is then asked for in one step of its exact end.
class CByteBuffer {
public:
    uint8_t* Data() { return m_data.get(); }
    int64_t GetSize() const { return m_size; }
    int64_t GetCapacity() const { return m_capacity; }
    // Room for at least `capacity` bytes, keeping those held. It grows at least twofold up to
    // 16 MB, so a search through long headers copies each byte a bounded number of times.
    void Reserve(int64_t capacity) {
        if (capacity <= m_capacity) return;
        const int64_t grown = std::max(capacity, std::min(2 * m_capacity, kMaxGrowth));
        std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size_t(grown)]);
        if (!data) ThrowOutOfMemory();
        if (m_size > 0) std::memcpy(data.get(), m_data.get(), size_t(m_size));
        m_data = std::move(data);
        m_capacity = grown;
    }
    // `size` must not exceed the capacity.
    void SetSize(int64_t size) { m_size = size; }

private:
    static constexpr int64_t kMaxGrowth = int64_t(1) << 24;
    std::unique_ptr<uint8_t[]> m_data;
    int64_t m_size = 0;
    int64_t m_capacity = 0;
};

// zlib's inflate over a whole gzip file, producing bytes on demand straight into the buffer.
class CInflater {
public:
    CInflater(const uint8_t* data, int64_t size, const CString& path) : m_path(path) {
        std::memset(&m_zip, 0, sizeof m_zip);
        m_zip.next_in = const_cast<Bytef*>(data);
        m_inputLeft = size;
        // 15 + 32: gzip or zlib headers, detected.
        if (inflateInit2(&m_zip, 15 + 32) != Z_OK) ThrowOutOfMemory();
    }
    ~CInflater() { inflateEnd(&m_zip); }
    CInflater(const CInflater&) = delete;
    CInflater& operator=(const CInflater&) = delete;

    // Inflates until the output holds `size` bytes or the stream ends.
    void Fill(CByteBuffer& out, int64_t size) {
        out.Reserve(size);
        while (out.GetSize() < size && !m_ended) {
            const int64_t chunk = std::min<int64_t>(size - out.GetSize(), int64_t(1) << 30);
            m_zip.next_out = out.Data() + out.GetSize();
            m_zip.avail_out = uInt(chunk);
            while (m_zip.avail_out > 0 && !m_ended) {
                if (m_zip.avail_in == 0) {
                    const int64_t take = std::min<int64_t>(m_inputLeft, int64_t(1) << 30);
                    m_zip.avail_in = uInt(take);
                    m_inputLeft -= take;
                }
                const int result = inflate(&m_zip, Z_NO_FLUSH);
                if (result == Z_STREAM_END) {
                    // Another gzip member may follow.
                    if (m_zip.avail_in == 0 && m_inputLeft == 0)
                        m_ended = true;
                    else if (inflateReset(&m_zip) != Z_OK)
                        m_ended = true;
                } else if (result == Z_BUF_ERROR && m_zip.avail_in == 0 && m_inputLeft == 0) {
                    m_ended = true; // cut short: the reader finds the data missing
                } else if (result != Z_OK) {
                    ThrowMessage(CFitsFile::Refusal(m_path, "its gzip compression is damaged"));
                }
            }
            out.SetSize(out.GetSize() + chunk - int64_t(m_zip.avail_out));
        }
    }

private:
    CString m_path;
    z_stream m_zip;
    int64_t m_inputLeft = 0;
    bool m_ended = false;
};

// What walking the HDUs of the bytes so far found.
struct SWalk {
    bool found = false;    // the image HDU is known
    int64_t need = 0;      // when not found: bytes to have before walking again (0: none more)
    int hduNumber = 0;     // 1-based, for CFITSIO
    int64_t dataStart = 0; // of the image HDU
    int64_t dataBytes = 0; // as declared
    bool compressed = false;
    CFitsHeader primary;
    CFitsHeader image;
    CString failure; // a reason to refuse the file
};

// Walks the HDUs of `size` bytes; `complete` tells whether more bytes could follow.
SWalk WalkHdus(const uint8_t* data, int64_t size, bool complete) {
    SWalk walk;
    int64_t pos = 0;
    for (int hdu = 1;; ++hdu) {
        if (pos >= size && complete) {
            walk.failure = hdu == 1 ? "the file is empty" : "no image in any HDU";
            return walk;
        }
        CMemoryStream stream(data + std::min(pos, size), size - std::min(pos, size));
        CFitsHeader header;
        try {
            ParseHeader(stream, header);
        } catch (const CException& e) {
            if (e.GetCode() != errorGeneral) throw;
            if (!complete && size - pos < kMaxHeaderBytes) {
                walk.need = pos + std::min<int64_t>(size - pos + 16 * kBlock, kMaxHeaderBytes);
                return walk;
            }
            walk.failure = hdu == 1 ? "its header has no END card" : "an extension's header has no END card";
            return walk;
        }
        const int64_t dataStart = pos + stream.GetPos();
        const int64_t dataBytes = DeclaredDataBytes(header, hdu == 1);
        if (hdu == 1) {
            walk.primary = header;
            // A primary array of any axes is the image; the frame's axis rules judge it.
            if (header.GetAxisCount() > 0) {
                walk.found = true;
                walk.hduNumber = 1;
                walk.image = header;
                walk.dataStart = dataStart;
                walk.dataBytes = dataBytes;
                return walk;
            }
        } else {
            const CString extension = Text(header, "XTENSION");
            const bool image = extension.EqualsNoCase("IMAGE") && header.GetAxisCount() > 0;
            const bool compressed = extension.EqualsNoCase("BINTABLE") && IsTrue(header, "ZIMAGE");
            if (image || compressed) {
                if (compressed && !IsKnownCompression(Text(header, "ZCMPTYPE"))) {
                    walk.failure = FormatString("its image is compressed with an unknown method (\"%s\")",
                                                Text(header, "ZCMPTYPE"));
                    return walk;
                }
                walk.found = true;
                walk.hduNumber = hdu;
                walk.compressed = compressed;
                walk.image = compressed ? ImageHeaderOfTable(header) : header;
                walk.dataStart = dataStart;
                walk.dataBytes = dataBytes;
                return walk;
            }
        }
        if (dataBytes < 0) {
            walk.failure = "an HDU before the image declares an impossible size";
            return walk;
        }
        pos = dataStart + Padded(dataBytes);
        if (pos > size) {
            if (complete) {
                walk.failure = "no image in any HDU";
                return walk;
            }
            if (pos > kMaxSkippedBytes) {
                walk.failure = "no image in the first gigabyte of the file";
                return walk;
            }
            walk.need = pos + kBlock;
            return walk;
        }
    }
}

// The image header merged over the primary one: the image's cards, then the primary's others.
CFitsHeader MergeHeaders(const CFitsHeader& image, const CFitsHeader& primary) {
    CFitsHeader merged = image;
    for (int i = 0; i < primary.GetCount(); ++i) {
        const SFitsKeyword& entry = primary.GetEntry(i);
        if (IsPrimaryStructure(entry.keyword) || image.HasKeyword(entry.keyword)) continue;
        merged.Add(entry);
    }
    return merged;
}

CString FitsErrorText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return CString(text);
}

// Samples of a CFITSIO data type, stored big-endian as a FITS data array holds them.
template <class T> void StoreBigEndian(const T* values, int64_t count, uint8_t* out) {
    for (int64_t i = 0; i < count; ++i) {
        auto bits = std::bit_cast<
            std::conditional_t<sizeof(T) == 1, uint8_t,
                               std::conditional_t<sizeof(T) == 2, uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>>(
            values[i]);
        if constexpr (sizeof(T) == 2) bits = __builtin_bswap16(bits);
        if constexpr (sizeof(T) == 4) bits = __builtin_bswap32(bits);
        if constexpr (sizeof(T) == 8) bits = __builtin_bswap64(bits);
        std::memcpy(out + i * int64_t(sizeof(T)), &bits, sizeof(T));
    }
}

} // namespace

// A frame file as a plain stream of bytes: the decoder then reads its samples a few rows at a
// time instead of asking for the whole file in memory.
class CUnmappedFile final : public IByteStream {
public:
    explicit CUnmappedFile(CFileBlock& file) : m_file(file) {}
    int64_t GetPos() override { return m_file.GetPos(); }
    int64_t GetSize() override { return m_file.GetSize(); }
    int64_t Read(void* buffer, int64_t count) override { return m_file.Read(buffer, count); }
    void Seek(int64_t position, bool fromEnd) override { m_file.Seek(position, fromEnd); }
    int64_t Write(const void*, int64_t) override { return 0; }

private:
    CFileBlock& m_file;
};

struct CFitsFile::SImpl {
    CString path;
    std::unique_ptr<CFileBlock> file;
    CByteBuffer bytes;             // inflated gzip data, or the headers of a file whose samples stay in it
    const uint8_t* data = nullptr; // the whole file; null when its samples stay in it
    int64_t size = 0;              // of the whole file
    bool samplesInFile = false;    // decoding reads the image's samples from `file`
    SWalk walk;

    explicit SImpl(const CString& p) : path(p) {}
    void Open(const uint8_t* mapped, int64_t length);
    bool OpenHeadersOnly(int64_t length);
};

CString CFitsFile::Refusal(const CString& path, const CString& reason) {
    return FormatString("%s is not a supported FITS file: %s.", path, reason);
}

CString DescribeUnsupportedBitpix(int bitpix) {
    switch (bitpix) {
    case 8:
    case 16:
    case 32:
    case -32:
    case -64:
        return CString();
    case 64:
        return "BITPIX 64 (64-bit integers) is not supported";
    default:
        return FormatString("BITPIX %d is not a FITS sample type", bitpix);
    }
}

CFitsFile::CFitsFile(const CString& path) : m_impl(std::make_unique<SImpl>(path)) {
    SImpl& d = *m_impl;
    d.file = std::make_unique<CFileBlock>(path);
    const int64_t length = d.file->GetLength();
    if (!d.OpenHeadersOnly(length)) {
        d.bytes = CByteBuffer();
        d.Open(d.file->GetPointer(), length);
    }
    m_header = d.walk.hduNumber == 1 ? d.walk.image : MergeHeaders(d.walk.image, d.walk.primary);
}

CFitsFile::CFitsFile(const CString& name, const uint8_t* data, int64_t size)
    : m_impl(std::make_unique<SImpl>(name)) {
    m_impl->Open(data, std::max<int64_t>(size, 0));
    const SWalk& walk = m_impl->walk;
    m_header = walk.hduNumber == 1 ? walk.image : MergeHeaders(walk.image, walk.primary);
}

void CFitsFile::SImpl::Open(const uint8_t* mapped, int64_t length) {
    SImpl& d = *this;
    if (IsGzipFrameFileName(path) || (length >= 2 && mapped[0] == 0x1F && mapped[1] == 0x8B)) {
        CByteBuffer inflated;
        CInflater inflater(mapped, length, path);
        int64_t need = 16 * kBlock;
        for (;;) {
            inflater.Fill(inflated, need);
            const bool complete = inflated.GetSize() < need;
            d.walk = WalkHdus(inflated.Data(), inflated.GetSize(), complete);
            if (!d.walk.failure.IsEmpty() || complete) break;
            if (d.walk.found) {
                // Only as far as the image's data: what follows is never inflated.
                if (d.walk.dataBytes < 0 || d.walk.dataBytes > kMaxImageBytes) {
                    d.walk.failure = "its image declares more data than Starloom can hold";
                    break;
                }
                const int64_t end = d.walk.dataStart + d.walk.dataBytes;
                if (inflated.GetSize() < end) inflater.Fill(inflated, end);
                break;
            }
            need = std::max(d.walk.need, need + kBlock);
        }
        d.bytes = std::move(inflated);
        d.data = d.bytes.Data();
        d.size = d.bytes.GetSize();
    } else {
        d.data = mapped;
        d.size = length;
        d.walk = WalkHdus(d.data, d.size, true);
    }
    if (!d.walk.failure.IsEmpty()) ThrowMessage(Refusal(path, d.walk.failure));
}

// A plain file whose image is an uncompressed array of 16-bit samples, as cameras write them,
// is read only as far as the image's header: DecodePlanes reads the samples from the file a
// few rows at a time, so no copy of the whole file is held meanwhile. False, with nothing
// decided, for any other file (gzip, compressed images, other sample types, a header not
// found early, a file refused), which is then read whole and walked again from its start.
bool CFitsFile::SImpl::OpenHeadersOnly(int64_t length) {
    if (IsGzipFrameFileName(path)) return false;
    int64_t want = std::min<int64_t>(length, 16 * kBlock);
    while (want > bytes.GetSize() && want <= kMaxHeaderSearchBytes) {
        const int64_t have = bytes.GetSize();
        bytes.Reserve(want);
        file->Seek(have);
        ReadExact(*file, bytes.Data() + have, want - have);
        bytes.SetSize(want);
        if (want >= 2 && bytes.Data()[0] == 0x1F && bytes.Data()[1] == 0x8B) return false;
        SWalk found = WalkHdus(bytes.Data(), want, want == length);
        if (!found.failure.IsEmpty()) return false;
        if (found.found) {
            if (found.compressed || found.image.GetSampleCode() != sampleInt16) return false;
            walk = std::move(found);
            data = nullptr;
            size = length;
            samplesInFile = true;
            return true;
        }
        want = std::min(length, std::max(found.need, want + kBlock));
    }
    return false;
}

CFitsFile::~CFitsFile() = default;

CString CFitsFile::DescribeMissingData() const {
    const SImpl& d = *m_impl;
    if (d.walk.dataBytes < 0 || d.walk.dataBytes > kMaxImageBytes)
        return "its image declares more data than Starloom can hold";
    const int64_t held = std::max<int64_t>(d.size - std::min(d.walk.dataStart, d.size), 0);
    if (held >= d.walk.dataBytes) return CString();
    return CString("its image data is cut short: the header announces " + std::to_string(d.walk.dataBytes) +
                   " bytes, the file holds " + std::to_string(held));
}

namespace {

// CFITSIO's Rice decoder reads a tile without bounds, so a damaged tile would make it read far
// past the tile's bytes: every Rice tile is checked first (IsWholeRiceTile). True when the image
// is not Rice-compressed or every tile holds its pixels; false, with `status` set when CFITSIO
// failed, otherwise.
bool RiceTilesAreWhole(fitsfile* fits, int64_t width, int64_t height, int planes, int& status) {
    char method[FLEN_VALUE] = {};
    int missing = 0;
    if (fits_read_key(fits, TSTRING, "ZCMPTYPE", method, nullptr, &missing)) return true;
    const CString compression = Trim(CString(method));
    if (!compression.EqualsNoCase("RICE_1") && !compression.EqualsNoCase("RICE_ONE")) return true;
    // The parameters as CFITSIO reads them: ZNAMEn / ZVALn pairs, 32 pixels a block and 4 bytes
    // a pixel unless they say otherwise.
    int blockSize = 32, bytesPerPixel = 4;
    for (int n = 1; n <= 999; ++n) {
        char key[FLEN_KEYWORD], name[FLEN_VALUE] = {};
        std::snprintf(key, sizeof key, "ZNAME%d", n);
        missing = 0;
        if (fits_read_key(fits, TSTRING, key, name, nullptr, &missing)) break;
        long value = 0;
        std::snprintf(key, sizeof key, "ZVAL%d", n);
        missing = 0;
        if (fits_read_key(fits, TLONG, key, &value, nullptr, &missing)) continue;
        const CString text = Trim(CString(name));
        if (text.EqualsNoCase("BLOCKSIZE")) blockSize = int(std::clamp<long>(value, 0, 1 << 20));
        if (text.EqualsNoCase("BYTEPIX")) bytesPerPixel = int(std::clamp<long>(value, 0, 8));
    }
    // The tiles' size: ZTILEn, whole rows unless they say otherwise.
    const int64_t sizes[3] = {width, height, planes};
    int64_t tile[3] = {width, 1, 1}, across[3];
    for (int a = 0; a < 3; ++a) {
        char key[FLEN_KEYWORD];
        std::snprintf(key, sizeof key, "ZTILE%d", a + 1);
        long value = 0;
        missing = 0;
        if (!fits_read_key(fits, TLONG, key, &value, nullptr, &missing))
            tile[a] = std::clamp<long>(value, 1, long(sizes[a]));
        across[a] = (sizes[a] + tile[a] - 1) / tile[a];
    }
    int column = 0;
    char columnName[] = "COMPRESSED_DATA";
    if (fits_get_colnum(fits, CASEINSEN, columnName, &column, &status)) return false;
    long rows = 0;
    if (fits_get_num_rows(fits, &rows, &status)) return false;
    std::vector<uint8_t> bytes;
    for (long row = 1; row <= rows; ++row) {
        const int64_t index = row - 1;
        const int64_t i = index % across[0], j = (index / across[0]) % across[1];
        const int64_t k = index / (across[0] * across[1]);
        if (k >= across[2]) break; // CFITSIO does not read rows past the image
        const int64_t pixels = std::min<int64_t>(tile[0], width - i * tile[0]) *
                               std::min<int64_t>(tile[1], height - j * tile[1]) *
                               std::min<int64_t>(tile[2], planes - k * tile[2]);
        LONGLONG repeat = 0, offset = 0;
        if (fits_read_descriptll(fits, column, row, &repeat, &offset, &status)) return false;
        if (repeat <= 0) continue; // a tile kept another way (uncompressed, gzip)
        if (uint64_t(repeat) > uint64_t(kMaxImageBytes)) return false;
        bytes.resize(size_t(repeat));
        int anyNull = 0;
        if (fits_read_col(fits, TBYTE, column, row, 1, repeat, nullptr, bytes.data(), &anyNull, &status))
            return false;
        if (!IsWholeRiceTile(bytes.data(), bytes.size(), pixels, bytesPerPixel, blockSize)) return false;
    }
    return true;
}

} // namespace

void CFitsFile::DecodePlanes(const SCameraInfo* camera, int count, std::vector<CImagePlane16>& planes) {
    SImpl& d = *m_impl;
    planes.clear();
    if (!d.walk.compressed) {
        const int64_t start = std::min(d.walk.dataStart, d.size);
        std::unique_ptr<IByteStream> stream;
        if (d.samplesInFile)
            stream = std::make_unique<CUnmappedFile>(*d.file);
        else
            stream = std::make_unique<CMemoryStream>(d.data, d.size);
        stream->Seek(start);
        for (int i = 0; i < count; ++i) {
            planes.emplace_back();
            DecodePlane(*stream, m_header, camera, planes.back());
        }
        return;
    }

    // Tile-compressed: CFITSIO decompresses the stored values (no scaling of its own), which are
    // then written out as a plain data array and decoded by the same rules as any file.
    const int code = m_header.GetSampleCode();
    const int64_t bytesPerSample = GetBytesPerSample(code);
    const int64_t width = m_header.GetAxis(0);
    const int64_t height = m_header.GetAxis(1);
    if (bytesPerSample == 0 || width < 1 || height < 1) ThrowMessage(kFitsNotImageMessage);
    if (width * height > kMaxPlanePixels / std::max(count, 1)) ThrowOutOfMemory();
    const int64_t pixels = width * height * count;

    fitsfile* fits = nullptr;
    int status = 0;
    // CFITSIO reads whole 2880-byte blocks, also the last one of a file cut short: it gets a
    // copy padded with zeros to a whole block, so it never reads past the bytes it was given.
    const size_t blocks = (size_t(d.size) + CFitsHeader::kBlockSize - 1) / CFitsHeader::kBlockSize;
    std::unique_ptr<uint8_t[]> padded(new (std::nothrow) uint8_t[blocks * CFitsHeader::kBlockSize]);
    if (!padded) ThrowOutOfMemory();
    std::memcpy(padded.get(), d.data, size_t(d.size));
    std::memset(padded.get() + d.size, 0, blocks * CFitsHeader::kBlockSize - size_t(d.size));
    void* memory = padded.get();
    size_t memorySize = blocks * CFitsHeader::kBlockSize;
    auto fail = [&](const char* what) {
        const CString reason =
            FormatString("its compressed image is damaged (%s: %s)", what, FitsErrorText(status));
        int ignored = 0;
        if (fits) fits_close_file(fits, &ignored);
        ThrowMessage(Refusal(d.path, reason));
    };
    if (fits_open_memfile(&fits, "frame.fits", READONLY, &memory, &memorySize, 0, nullptr, &status))
        fail("opening");
    int type = 0;
    if (fits_movabs_hdu(fits, d.walk.hduNumber, &type, &status)) fail("finding the image");
    int bitpix = 0, naxis = 0;
    long naxes[3] = {0, 0, 0};
    if (fits_get_img_param(fits, 3, &bitpix, &naxis, naxes, &status)) fail("reading the image size");
    // The table must hold what the header announced, or the planes would not match it.
    if (naxes[0] != width || naxes[1] != height) {
        status = 0;
        fail("its size differs from the header");
    }
    fits_set_bscale(fits, 1.0, 0.0, &status);
    if (!RiceTilesAreWhole(fits, width, height, count, status)) {
        if (status == 0) status = DATA_DECOMPRESSION_ERR;
        fail("a tile is cut short");
    }

    std::unique_ptr<uint8_t[]> values(new (std::nothrow) uint8_t[size_t(pixels * 8)]);
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[size_t(pixels * bytesPerSample)]);
    if (!values || !stored) {
        int ignored = 0;
        fits_close_file(fits, &ignored);
        ThrowOutOfMemory();
    }
    int anyNull = 0;
    auto read = [&](int dataType) {
        if (fits_read_img(fits, dataType, 1, LONGLONG(pixels), nullptr, values.get(), &anyNull, &status))
            fail("decompressing");
    };
    switch (code) {
    case sampleInt8:
        read(TBYTE);
        StoreBigEndian(reinterpret_cast<const uint8_t*>(values.get()), pixels, stored.get());
        break;
    case sampleInt16:
        read(TSHORT);
        StoreBigEndian(reinterpret_cast<const int16_t*>(values.get()), pixels, stored.get());
        break;
    case sampleInt32:
        read(TINT);
        StoreBigEndian(reinterpret_cast<const int32_t*>(values.get()), pixels, stored.get());
        break;
    case sampleFloat32:
        read(TFLOAT);
        StoreBigEndian(reinterpret_cast<const float*>(values.get()), pixels, stored.get());
        break;
    default:
        read(TDOUBLE);
        StoreBigEndian(reinterpret_cast<const double*>(values.get()), pixels, stored.get());
        break;
    }
    fits_close_file(fits, &status);
    values.reset();

    CMemoryStream stream(stored.get(), pixels * bytesPerSample);
    for (int i = 0; i < count; ++i) {
        planes.emplace_back();
        DecodePlane(stream, m_header, camera, planes.back());
    }
}
