#include "fits/RawReader.h"

#include <libraw/libraw.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/Format.h"
#include "base/FrameFiles.h"
#include "base/LargePages.h"
#include "base/Path.h"
#include "fits/BayerPattern.h"
#include "fits/FitsDecode.h"
#include "image/ImageStore.h"
#include "workspace/ImageNode.h"

namespace {

// The largest sensor area read: far beyond any camera (the largest backs have about 150
// megapixels), small enough that a damaged size field cannot ask for unbounded memory.
constexpr int64_t kMaxRawPixels = 400LL * 1000 * 1000;
// No raw format stores a pixel in less than one bit; a file that declares more pixels than
// that is damaged, and refusing it before unpacking bounds the memory a small file can claim.
constexpr int64_t kMinBitsPerPixel = 1;
// LibRaw's own ceiling for one allocation, in megabytes (the 400-megapixel mosaic needs 800).
constexpr unsigned kLibRawMemoryMegabytes = 1024;

// Counts LibRaw's data errors instead of printing them.
void CountDataError(void* data, const char*, const int) {
    ++*static_cast<int*>(data);
}

[[noreturn]] void ThrowRawError(const CString& name, int code) {
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
    case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
        ThrowMessage(FormatString("%s is not a camera raw file Starloom can read.", name));
    case LIBRAW_IO_ERROR:
    case LIBRAW_DATA_ERROR:
    case LIBRAW_BAD_CROP:
        ThrowMessage(FormatString("%s is damaged or cut short.", name));
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
        ThrowMessage(FormatString("There is not enough memory to read %s.", name));
    case LIBRAW_TOO_BIG:
        ThrowMessage(FormatString("%s declares an image too large to read.", name));
    default:
        ThrowMessage(FormatString("%s could not be read as a camera raw file (%s).", name,
                                  CString(libraw_strerror(code))));
    }
}

// A LibRaw decoder over one file in memory; LibRaw's messages are counted, never printed.
class CRawDecoder {
public:
    // A file in memory.
    CRawDecoder(const CString& name, const uint8_t* data, size_t size) : m_name(name), m_size(size) {
        Create();
        if (size == 0) ThrowRawError(name, LIBRAW_FILE_UNSUPPORTED);
        // LibRaw reads from the buffer and never writes to it.
        Opened(m_raw->open_buffer(const_cast<uint8_t*>(data), size));
    }
    // A file on disk, read by LibRaw's own file stream (no copy of the whole file first).
    explicit CRawDecoder(const CString& path) : m_name(path) {
        int64_t size = 0;
        const int fd = OpenRegularFileForReading(path, size);
        if (fd < 0) throw CException(errorOpenFile, path);
        ::close(fd);
        m_size = size_t(size);
        Create();
        if (size == 0) ThrowRawError(path, LIBRAW_FILE_UNSUPPORTED);
        Opened(m_raw->open_file(path.c_str()));
    }

    LibRaw& Get() { return *m_raw; }
    int GetDataErrors() const { return m_dataErrors; }

    void Unpack() {
        const int result = m_raw->unpack();
        if (result != LIBRAW_SUCCESS) ThrowRawError(m_name, result);
        if (m_dataErrors > 0 || m_raw->error_count() > 0) ThrowRawError(m_name, LIBRAW_DATA_ERROR);
        const libraw_rawdata_t& data = m_raw->imgdata.rawdata;
        if (!data.raw_image) {
            // Three or four values per pixel: the camera has demosaiced (or never mosaiced) them.
            ThrowMessage(FormatString("%s holds colour pixels from a sensor without a Bayer colour filter; "
                                      "Starloom reads Bayer and monochrome sensors only.",
                                      m_name));
        }
        if (data.ioparams.fuji_width)
            ThrowSensorKind("a Fuji SuperCCD sensor, whose pixels lie on a rotated grid");
        CheckSize();
    }

    [[noreturn]] void ThrowSensorKind(const char* kind) {
        ThrowMessage(FormatString("%s comes from %s; Starloom reads Bayer and monochrome sensors only.",
                                  m_name, CString(kind)));
    }

private:
    void Create() {
        m_raw.reset(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
        if (!m_raw) ThrowMessage(FormatString("There is not enough memory to read %s.", m_name));
        m_raw->set_dataerror_handler(&CountDataError, &m_dataErrors);
        m_raw->imgdata.params.max_raw_memory_mb = kLibRawMemoryMegabytes;
    }

    void Opened(int result) {
        // A file whose structure LibRaw cannot even follow is rarely a raw file cut short.
        if (result == LIBRAW_IO_ERROR || result == LIBRAW_DATA_ERROR)
            ThrowMessage(
                FormatString("%s is not a camera raw file Starloom can read, or it is damaged.", m_name));
        if (result != LIBRAW_SUCCESS) ThrowRawError(m_name, result);
        CheckSensor();
        CheckSize();
    }

    // Bayer (a 2 x 2 red, green, blue cell) and one-colour sensors are read; the others are
    // named in the refusal.
    void CheckSensor() {
        const libraw_iparams_t& id = m_raw->imgdata.idata;
        if (id.is_foveon) ThrowSensorKind("a Foveon sensor");
        if (id.filters == 9) ThrowSensorKind("a Fuji X-Trans sensor");
        if (id.filters == 0) {
            if (id.colors == 1) return;
            ThrowSensorKind(
                "a sensor without a Bayer colour filter (the file holds demosaiced colour pixels)");
        }
        if (id.filters < 1000)
            ThrowSensorKind("a sensor with a colour filter that is not a 2 x 2 Bayer pattern");
        // The pattern LibRaw reports repeats every 2 columns; a Bayer pattern repeats every 2
        // rows as well and holds only red, green and blue.
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 2; ++col)
                if (m_raw->COLOR(row, col) != m_raw->COLOR(row & 1, col)) {
                    ThrowSensorKind("a sensor with a colour filter that is not a 2 x 2 Bayer pattern");
                }
        int counts[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i)
            ++counts[ColourAt(i & 1, i >> 1)];
        if (counts[channelNone] > 0) ThrowSensorKind("a sensor with a four-colour (CMYG) filter");
        const bool greenDiagonal = (ColourAt(0, 0) == channelGreen && ColourAt(1, 1) == channelGreen) ||
                                   (ColourAt(1, 0) == channelGreen && ColourAt(0, 1) == channelGreen);
        if (counts[channelRed] != 1 || counts[channelGreen] != 2 || counts[channelBlue] != 1 ||
            !greenDiagonal)
            ThrowSensorKind("a sensor with a colour filter that is not a 2 x 2 Bayer pattern");
    }

    void CheckSize() {
        const libraw_image_sizes_t& s = m_raw->imgdata.sizes;
        const int64_t rawPixels = int64_t(s.raw_width) * s.raw_height;
        if (s.width < 1 || s.height < 1 || s.raw_width < 1 || s.raw_height < 1)
            ThrowMessage(FormatString("%s holds no image.", m_name));
        if (rawPixels > kMaxRawPixels || rawPixels > int64_t(m_size) * 8 / kMinBitsPerPixel ||
            int64_t(s.left_margin) + s.width > s.raw_width || int64_t(s.top_margin) + s.height > s.raw_height)
            ThrowMessage(FormatString("%s declares an image of %d x %d pixels that it cannot hold.", m_name,
                                      int(s.raw_width), int(s.raw_height)));
    }

public:
    // ChannelKind of the visible pixel (x, y) of a Bayer sensor.
    int ColourAt(int x, int y) {
        const int index = m_raw->COLOR(y, x);
        if (index < 0 || index > 3) return channelNone;
        switch (m_raw->imgdata.idata.cdesc[index]) {
        case 'R':
            return channelRed;
        case 'G':
            return channelGreen;
        case 'B':
            return channelBlue;
        default:
            return channelNone;
        }
    }

private:
    CString m_name;
    size_t m_size = 0;
    std::unique_ptr<LibRaw> m_raw;
    int m_dataErrors = 0;
};

CString TrimmedText(const char* text, size_t capacity) {
    size_t length = 0;
    while (length < capacity && text[length])
        ++length;
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    size_t start = 0;
    while (start < length && text[start] == ' ')
        ++start;
    return CString(std::string(text + start, length - start).c_str());
}

SDateTime UniversalDate(time_t timestamp) {
    SDateTime date = MakeDateTime(dateTimeNull);
    if (timestamp <= 0) return date;
    std::tm parts{};
    if (!gmtime_r(&timestamp, &parts)) return date;
    const int year = parts.tm_year + 1900;
    if (year < 1900 || year > 2200) return date;
    SetDate(date, year, parts.tm_mon + 1, parts.tm_mday);
    SetTime(date, parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), 0);
    return date;
}

// Black level of the visible pixel (x, y): the common level, the level of the pixel's colour
// and the level of its place in a repeating black pattern.
uint32_t BlackAt(LibRaw& raw, int x, int y) {
    const libraw_colordata_t& color = raw.imgdata.color;
    uint64_t black = color.black;
    const int index = raw.COLOR(y, x);
    if (index >= 0 && index < 4) black += color.cblack[index];
    const unsigned rows = color.cblack[4], cols = color.cblack[5];
    if (rows > 0 && cols > 0 && int64_t(rows) * cols <= LIBRAW_CBLACK_SIZE - 6)
        black += color.cblack[6 + (unsigned(y) % rows) * cols + unsigned(x) % cols];
    return uint32_t(std::min<uint64_t>(black, 65535));
}

void FillInfo(CRawDecoder& decoder, SRawFrameInfo& info) {
    LibRaw& raw = decoder.Get();
    const libraw_image_sizes_t& s = raw.imgdata.sizes;
    info = SRawFrameInfo();
    info.width = s.width;
    info.height = s.height;
    info.rawWidth = s.raw_width;
    info.rawHeight = s.raw_height;
    info.leftMargin = s.left_margin;
    info.topMargin = s.top_margin;
    info.monochrome = raw.imgdata.idata.filters == 0;
    for (int i = 0; i < 4; ++i) {
        info.cellColours[i] = info.monochrome ? channelNone : decoder.ColourAt(i & 1, i >> 1);
        info.blackLevels[i] = BlackAt(raw, i & 1, i >> 1);
    }
    info.whiteLevel = std::min<unsigned>(raw.imgdata.color.maximum, 65535);

    info.make = TrimmedText(raw.imgdata.idata.make, sizeof(raw.imgdata.idata.make));
    info.model = TrimmedText(raw.imgdata.idata.model, sizeof(raw.imgdata.idata.model));
    if (info.make.IsEmpty() && info.model.IsEmpty())
        info.cameraName = "Unknown";
    else if (info.make.IsEmpty() || info.model.Left(info.make.GetLength()).EqualsNoCase(info.make))
        info.cameraName = info.model;
    else if (info.model.IsEmpty())
        info.cameraName = info.make;
    else
        info.cameraName = info.make + " " + info.model;

    const libraw_imgother_t& other = raw.imgdata.other;
    info.exposureSeconds = other.shutter > 0.0f && other.shutter < 1.0e7f ? other.shutter : 0.0f;
    info.iso = other.iso_speed > 0.0f && other.iso_speed < 1.0e7f ? other.iso_speed : 0.0f;
    info.captureDate = UniversalDate(other.timestamp);
    // The sensor's own temperature where the maker notes give one, else the camera body's,
    // else the air's around the camera (the maker notes', then EXIF AmbientTemperature): the
    // nearer to the sensor, the better it tells the dark signal. LibRaw marks temperatures it
    // did not find with values far below absolute zero.
    const libraw_metadata_common_t& common = raw.imgdata.makernotes.common;
    for (float temperature : {common.SensorTemperature, common.CameraTemperature, common.AmbientTemperature,
                              common.exifAmbientTemperature})
        if (temperature > -273.0f && temperature < 200.0f) {
            info.temperature = temperature;
            break;
        }

    const float* multipliers = raw.imgdata.color.cam_mul;
    if (multipliers[0] > 0.0f && multipliers[1] > 0.0f && multipliers[2] > 0.0f) {
        info.whiteBalance[0] = multipliers[0] / multipliers[1];
        info.whiteBalance[2] = multipliers[2] / multipliers[1];
    }
}

// A raw value as a 16-bit pixel: the black level subtracted (nothing below it), then scaled so
// that the white level becomes 65535, truncated toward zero; white must be above black.
inline uint16_t ScaleRawValue(uint32_t value, uint32_t black, uint32_t white) {
    if (value <= black) return 0;
    return uint16_t(std::min<uint64_t>(uint64_t(value - black) * 65535 / (white - black), 65535));
}

std::unique_ptr<uint16_t[]> Unpack(CRawDecoder& decoder, const CString& name, SRawFrameInfo& info) {
    decoder.Unpack();
    FillInfo(decoder, info);
    LibRaw& raw = decoder.Get();
    const int width = info.width, height = info.height;

    // One table per pixel of the 2 x 2 cell maps a raw value to its 16-bit pixel; the cell
    // pixels of one colour share the black level unless the file sets them apart.
    const uint32_t white = info.whiteLevel;
    for (uint32_t black : info.blackLevels)
        if (white <= black)
            ThrowMessage(FormatString("%s gives a white level (%d) at or below its black level (%d).", name,
                                      int(white), int(black)));
    const libraw_colordata_t& color = raw.imgdata.color;
    const bool cellBlack = color.cblack[4] <= 2 && color.cblack[5] <= 2;
    // Cell pixels with the same black level (usually all four) share one table.
    std::vector<uint16_t> tables;
    size_t tableOf[4] = {0, 0, 0, 0};
    int tableCount = 0;
    for (int i = 0; i < 4; ++i) {
        int same = 0;
        while (same < i && info.blackLevels[same] != info.blackLevels[i])
            ++same;
        if (same < i) {
            tableOf[i] = tableOf[same];
            continue;
        }
        tableOf[i] = size_t(tableCount++) * 65536;
        try {
            tables.resize(size_t(tableCount) * 65536);
        } catch (const std::bad_alloc&) {
            ThrowOutOfMemory();
        }
        for (uint32_t v = 0; v < 65536; ++v)
            tables[tableOf[i] + v] = ScaleRawValue(v, info.blackLevels[i], white);
    }

    const size_t pixelCount = size_t(width) * size_t(height);
    std::unique_ptr<uint16_t[]> pixels(new (std::nothrow) uint16_t[pixelCount]);
    if (!pixels) ThrowOutOfMemory();
    AdviseLargePages(pixels.get(), pixelCount * sizeof(uint16_t));
    const uint16_t* source = raw.imgdata.rawdata.raw_image;
    const size_t pitch =
        raw.imgdata.sizes.raw_pitch ? raw.imgdata.sizes.raw_pitch / 2 : size_t(info.rawWidth);
    const int left = info.leftMargin, top = info.topMargin;
    uint16_t* out = pixels.get();
    const uint16_t* lut = tables.data();
    if (cellBlack) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < height; ++y) {
            const uint16_t* in = source + size_t(y + top) * pitch + left;
            uint16_t* row = out + size_t(y) * size_t(width);
            const uint16_t* even = lut + tableOf[(y & 1) * 2];
            const uint16_t* odd = lut + tableOf[(y & 1) * 2 + 1];
            int x = 0;
            for (; x + 1 < width; x += 2) {
                row[x] = even[in[x]];
                row[x + 1] = odd[in[x + 1]];
            }
            if (x < width) row[x] = even[in[x]];
        }
    } else {
        // A black pattern larger than the cell: each pixel's own level.
        for (int y = 0; y < height; ++y) {
            const uint16_t* in = source + size_t(y + top) * pitch + left;
            uint16_t* row = out + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x) {
                const uint32_t black = BlackAt(raw, x, y);
                if (white <= black)
                    ThrowMessage(FormatString("%s gives a white level at or below its black level.", name));
                row[x] = ScaleRawValue(in[x], black, white);
            }
        }
    }
    return pixels;
}

} // namespace

SRawFrameInfo ReadRawInfoFromMemory(const CString& name, const uint8_t* data, size_t size) {
    CRawDecoder decoder(name, data, size);
    SRawFrameInfo info;
    FillInfo(decoder, info);
    return info;
}

std::unique_ptr<uint16_t[]> ReadRawMosaicFromMemory(const CString& name, const uint8_t* data, size_t size,
                                                    SRawFrameInfo& info) {
    CRawDecoder decoder(name, data, size);
    return Unpack(decoder, name, info);
}

SRawFrameInfo ReadRawInfo(const CString& path) {
    CRawDecoder decoder(path);
    SRawFrameInfo info;
    FillInfo(decoder, info);
    return info;
}

std::unique_ptr<uint16_t[]> ReadRawMosaic(const CString& path, SRawFrameInfo& info) {
    CRawDecoder decoder(path);
    return Unpack(decoder, path, info);
}

CFitsHeader MakeRawHeader(const SRawFrameInfo& info) {
    CFitsHeader header;
    auto add = [&](const char* keyword, const CString& value, const char* comment) {
        header.Add(SFitsKeyword{CString(keyword), value, CString(comment)});
    };
    auto number = [](double value) {
        // Six significant digits; a million and more in full, since the whole-number reading
        // of a keyword (EXPTIME's) stops at an exponent.
        char text[40];
        std::snprintf(text, sizeof(text), std::fabs(value) < 1.0e6 ? "%.6g" : "%.1f", value);
        return CString(text);
    };
    add("BITPIX", "16", "16-bit mosaic");
    add("NAXIS", "2", "");
    add("NAXIS1", FormatString("%d", info.width), "visible width");
    add("NAXIS2", FormatString("%d", info.height), "visible height");
    add("CAMERA", info.cameraName, "");
    add("MAKE", info.make, "");
    add("MODEL", info.model, "");
    add("EXPTIME", number(info.exposureSeconds), "seconds");
    add("ISOSPEED", number(info.iso), "");
    if (IsDateSet(info.captureDate)) {
        const SDateTime& d = info.captureDate;
        char text[40];
        std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", int(d.year), int(d.month),
                      int(d.day), int(d.hour), int(d.minute), int(d.second));
        add("DATE-OBS", CString(text), "UTC");
    }
    if (info.temperature != -666.0f) add("CCD-TEMP", number(info.temperature), "degrees C");
    if (!info.monochrome) {
        BayerPattern pattern;
        if (MakeBayerPattern(info.cellColours[0], info.cellColours[1], info.cellColours[2],
                             info.cellColours[3], pattern))
            add("BAYERPAT", GetBayerPatternName(pattern), "");
    }
    add("BLACKLEV", FormatString("%d", int(info.blackLevels[0])), "");
    add("WHITELEV", FormatString("%d", int(info.whiteLevel)), "");
    add("WBRED", number(info.whiteBalance[0]), "as shot");
    add("WBBLUE", number(info.whiteBalance[2]), "as shot");
    return header;
}

void LoadFramePlanes(const CString& path, CImageStore& store) {
    if (!IsRawFrameFileName(path)) {
        LoadFitsPlanes(path, store);
        return;
    }
    SRawFrameInfo info;
    std::unique_ptr<uint16_t[]> pixels = ReadRawMosaic(path, info);
    store.RegisterPlane(FormatString("%s:%d", path, 0), info.width, info.height, pixels.release());
}
