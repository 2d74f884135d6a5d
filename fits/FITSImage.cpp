#include "fits/FITSImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/Exception.h"
#include "base/FileBlock.h"
#include "base/FrameFiles.h"
#include "base/Format.h"
#include "base/Path.h"
#include "base/Random.h"
#include "base/Text.h"
#include "fits/FitsDecode.h"
#include "fits/FitsFile.h"
#include "fits/OneShotColor.h"
#include "fits/RawReader.h"
#include "image/ImageStore.h"
#include "workspace/WorkspaceIO.h"

namespace {

// The file version that added temperature and capture date, and the one that added the colour
// base id and the plane count.
constexpr uint32_t kCaptureInfoVersion = 51;
constexpr uint32_t kColorBaseVersion = 54;
// The file version that added the colour filter layout and the filter name.
constexpr uint32_t kColorFilterVersion = 55;
// The file version that added a raw file's camera name, ISO and white balance.
constexpr uint32_t kRawValuesVersion = 55;
// Saved in place of a layout when the frame has none of its own.
constexpr int32_t kNoColorFilter = -1;
// The largest pixel scale a frame read from a workspace may have.
constexpr float kMaxPixelScale = 64.0f;

bool IsFile(const CString& path) {
    return PathExists(path) && !IsDirectory(path);
}

// A plane lent by the store for the length of a scope.
class CLockedPlane {
public:
    CLockedPlane() = default;
    ~CLockedPlane() {
        if (m_locked) GetImageStore().UnlockPlane(m_plane);
    }
    CLockedPlane(const CLockedPlane&) = delete;
    CLockedPlane& operator=(const CLockedPlane&) = delete;

    bool Lock(const CString& id) { return m_locked = GetImageStore().LockPlane(id, m_plane); }
    void Unlock() {
        if (m_locked) GetImageStore().UnlockPlane(m_plane);
        m_locked = false;
    }
    const CImagePlane16& Get() const { return m_plane; }

private:
    CImagePlane16 m_plane;
    bool m_locked = false;
};

// Reads an unsigned decimal number at `pos`; -1 (and `pos` unchanged) when there is no digit.
int ReadNumber(const CString& text, int& pos) {
    if (pos >= text.GetLength() || text[pos] < '0' || text[pos] > '9') return -1;
    int value = 0;
    for (; pos < text.GetLength() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = std::min(value * 10 + (text[pos] - '0'), 100000000);
    return value;
}

void SkipOne(const CString& text, int& pos) {
    if (pos < text.GetLength()) ++pos;
}

// The capture time of DATE-OBS (year, month, day, then optionally the time) or, when the
// header has TIME-OBS, of DATE-OBS's date and TIME-OBS's time; the null date when the date is
// missing or invalid, midnight when only the time is.
SDateTime ParseCaptureDate(const CFitsHeader& header) {
    SDateTime result = MakeDateTime(dateTimeNull);
    CString date;
    if (!header.GetString("DATE-OBS", date)) return result;
    int pos = 0;
    const int year = ReadNumber(date, pos);
    SkipOne(date, pos);
    const int month = ReadNumber(date, pos);
    SkipOne(date, pos);
    const int day = ReadNumber(date, pos);
    if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return result;
    while (pos < date.GetLength() && (date[pos] == ' ' || date[pos] == 'T'))
        ++pos;

    CString time = date.Mid(pos);
    CString timeObs;
    if (header.GetString("TIME-OBS", timeObs)) time = timeObs;
    pos = 0;
    const int hour = ReadNumber(time, pos);
    SkipOne(time, pos);
    const int minute = ReadNumber(time, pos);
    SkipOne(time, pos);
    const int second = ReadNumber(time, pos);
    SkipOne(time, pos);
    int millisecond = ReadNumber(time, pos);
    if (millisecond < 0) millisecond = 0;

    SetDate(result, year, month, day);
    if (hour >= 0 && minute >= 0 && second >= 0 && hour <= 23 && minute <= 59 && second <= 59)
        SetTime(result, hour, minute, second, std::min(millisecond, 999));
    else
        SetTime(result, 0, 0, 0, 0);
    return result;
}

// Seconds of exposure: EXPTIME (or EXPOSURE), multiplied by the SNAPSHOT count of short stacked exposures;
// at least 1.
int ParseExposure(const CFitsHeader& header) {
    // Capture programs of today write EXPOSURE where the camera software wrote EXPTIME.
    int64_t exposure = header.GetInteger(header.HasKeyword("EXPTIME") ? "EXPTIME" : "EXPOSURE");
    CString snapshot;
    if (header.GetString("SNAPSHOT", snapshot)) {
        const int count = ParseIntegerOr(snapshot, 1);
        if (exposure <= 120) exposure *= count;
    }
    if (exposure <= 0) return 1;
    return int(std::min<int64_t>(exposure, INT32_MAX));
}

void WriteDateTime(IByteStream& stream, const SDateTime& time) {
    const uint16_t fields[8] = {time.year, time.month,  time.dayOfWeek, time.day,
                                time.hour, time.minute, time.second,    time.millisecond};
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = uint8_t(fields[i] & 0xFF);
        bytes[2 * i + 1] = uint8_t(fields[i] >> 8);
    }
    stream.Write(bytes, sizeof(bytes));
}

SDateTime ReadDateTime(IByteStream& stream) {
    uint8_t bytes[16];
    ReadExact(stream, bytes, sizeof(bytes));
    uint16_t fields[8];
    for (int i = 0; i < 8; ++i)
        fields[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    SDateTime time;
    time.year = fields[0];
    time.month = fields[1];
    time.dayOfWeek = fields[2];
    time.day = fields[3];
    time.hour = fields[4];
    time.minute = fields[5];
    time.second = fields[6];
    time.millisecond = fields[7];
    return time;
}

} // namespace

CFITSImage::CFITSImage(NodeId id) : IImageNode(id), m_captureDate(MakeDateTime(dateTimeNull)) {}

CFITSImage::~CFITSImage() = default;

CFITSImage* CFITSImage::CreateFromFile(NodeId id, const CString& path) {
    std::unique_ptr<CFITSImage> node(new CFITSImage(id));
    const bool raw = IsRawFrameFileName(path);
    // A FITS frame is checked for the data its header announces, so that a file cut short (a
    // copy that did not finish) is refused when it is added rather than when it is stacked.
    CString missingData;
    if (raw) {
        node->m_header = MakeRawHeader(ReadRawInfo(path));
    } else {
        const CFitsFile file(path);
        node->m_header = file.GetHeader();
        missingData = file.DescribeMissingData();
    }
    node->m_path = path;
    node->m_headerLoaded = true;
    node->m_name = GetFilenamePart(path);

    const CFitsHeader& header = node->m_header;
    const int axes = header.GetAxisCount();
    int planes = 0;
    if (axes == 2)
        planes = 1;
    else if (axes == 3)
        planes = header.GetAxis(2);
    node->m_width = header.GetAxis(0);
    node->m_height = header.GetAxis(1);
    const CString bitpix = DescribeUnsupportedBitpix(header.GetInteger("BITPIX"));
    if (!bitpix.IsEmpty()) ThrowMessage(CFitsFile::Refusal(path, bitpix));
    if (axes == 3 && planes != 1 && planes != 3)
        ThrowMessage(CFitsFile::Refusal(
            path, FormatString("it holds a cube of %d planes of %d x %d pixels; a frame has one or three planes",
                               planes, node->m_width, node->m_height)));
    if (axes != 2 && axes != 3)
        ThrowMessage(CFitsFile::Refusal(
            path, FormatString("its image has %d %s; a frame has two, or three with one or three planes", axes,
                               axes == 1 ? "axis" : "axes")));
    // A frame without pixels could never be shown or stacked.
    if (node->m_width < 1 || node->m_height < 1)
        ThrowMessage(CFitsFile::Refusal(
            path, FormatString("its image is %d x %d pixels", node->m_width, node->m_height)));
    if (!missingData.IsEmpty()) ThrowMessage(CFitsFile::Refusal(path, missingData));
    node->m_planesInFile = planes;

    node->IdentifyCamera();
    if (!node->m_camera) node->ReadPixelScales();
    node->ReadColorFilter();
    if (node->IsOneShotColor()) {
        node->m_channelCount = 3;
        node->MakeColorBaseId();
    } else {
        node->m_channelCount = planes;
    }
    node->ResetHistograms();
    node->ReadHeaderValues();
    node->m_exposure = ParseExposure(header);
    if (raw) node->ReadRawValues();
    node->m_stamp = NextUpdateStamp();
    return node.release();
}

bool CFITSImage::IsRawFile() const {
    return IsRawFrameFileName(m_path);
}

void CFITSImage::ReadRawValues() {
    CString camera;
    m_rawCamera = m_header.GetString("CAMERA", camera) ? camera : CString("Unknown");
    double value;
    m_iso = m_header.GetDouble("ISOSPEED", value) && value > 0.0 && value < 1.0e7 ? float(value) : 0.0f;
    m_whiteBalance[0] = m_header.GetDouble("WBRED", value) && value > 0.0 && value < 1000.0 ? float(value) : 1.0f;
    m_whiteBalance[1] = 1.0f;
    m_whiteBalance[2] = m_header.GetDouble("WBBLUE", value) && value > 0.0 && value < 1000.0 ? float(value) : 1.0f;
}

bool CFITSImage::IsOneShotColor() const {
    const bool colourCamera = m_camera && (m_camera->flags & cameraOneShotColour) != 0;
    return (colourCamera || m_hasColorFilter) && m_planesInFile == 1;
}

BayerPattern CFITSImage::GetBayerPattern() const {
    if (m_camera && (m_camera->flags & cameraOneShotColour) != 0) return bayerGBRG;
    return m_bayerPattern;
}

void CFITSImage::SetColorFilterPattern(BayerPattern pattern) {
    const bool wasColour = IsOneShotColor();
    m_hasColorFilter = true;
    m_bayerPattern = pattern;
    if (!wasColour && IsOneShotColor()) {
        m_channelCount = 3;
        MakeColorBaseId();
        ResetHistograms();
    }
}

// Non-square pixels of a camera outside the table: XPIXSZ and YPIXSZ in the table's convention,
// the smaller side 1.0. Sizes that are no positive numbers, or too far apart to be pixels, leave
// the scales at 1.0.
void CFITSImage::ReadPixelScales() {
    double x = 0.0, y = 0.0;
    if (!m_header.GetDouble("XPIXSZ", x) || !m_header.GetDouble("YPIXSZ", y)) return;
    if (!(x > 0.0 && y > 0.0 && std::isfinite(x) && std::isfinite(y))) return;
    const double smaller = std::min(x, y);
    if (std::max(x, y) / smaller > double(kMaxPixelScale)) return;
    m_scaleX = float(x / smaller);
    m_scaleY = float(y / smaller);
}

// BAYERPAT (or COLORTYP when it is absent) names the layout of the stored rows from the first
// pixel; XBAYROFF and YBAYROFF move that origin, and rows stored bottom-up are reversed on
// decoding, so the layout of the decoded mosaic follows both.
void CFITSImage::ReadColorFilter() {
    m_filterName.Empty();
    CString filter;
    if (m_header.GetString("FILTER", filter)) m_filterName = filter;
    CString text;
    if (!m_header.GetString("BAYERPAT", text) && !m_header.GetString("COLORTYP", text)) return;
    BayerPattern pattern;
    if (!ParseBayerPattern(text, pattern)) return;
    pattern = ShiftBayerPattern(pattern, m_header.GetInteger("XBAYROFF"), m_header.GetInteger("YBAYROFF"));
    if (IsStoredBottomUp(m_header, m_camera)) pattern = FlipBayerPatternRows(pattern, m_height);
    m_hasColorFilter = true;
    m_bayerPattern = pattern;
}

void CFITSImage::IdentifyCamera() {
    if (m_camera) return;
    const SCameraInfo* camera = FindCamera(m_header);
    m_scaleX = m_scaleY = 1.0f;
    if (!camera) return;
    if (m_width == camera->width && m_height == camera->height) {
        m_scaleX = camera->scaleX;
        m_scaleY = camera->scaleY;
    } else if (m_width == camera->binnedWidth && m_height == camera->binnedHeight) {
        m_scaleX = camera->scaleX * 2.0f;
        m_scaleY = camera->scaleY * 2.0f;
    }
    m_camera = camera;
    // A frame saved without its camera turns out to be a colour mosaic. Its channels need a
    // colour base id of their own: an empty one would share "-<i>" with every such frame.
    if (IsOneShotColor() && (m_channelCount == 1 || (m_channelCount == 3 && m_colorBaseId.IsEmpty()))) {
        m_channelCount = 3;
        MakeColorBaseId();
        ResetHistograms();
    }
}

void CFITSImage::ReadHeaderValues() {
    float temperature;
    m_temperature = m_header.GetFloat("CCD-TEMP", temperature) ? temperature : kNoTemperature;
    m_captureDate = ParseCaptureDate(m_header);
}

void CFITSImage::MakeColorBaseId() {
    m_colorBaseId = FormatString("%s-%d", StripExtension(m_name), RandomInRange(10000000, 99999999));
}

void CFITSImage::ResetHistograms() {
    m_histograms.assign(size_t(std::max(m_channelCount, 0)), SHistogramSlot());
}

void CFITSImage::LoadHeader() {
    if (m_headerLoaded) return;
    try {
        m_header = IsRawFile() ? MakeRawHeader(ReadRawInfo(m_path)) : CFitsFile(m_path).GetHeader();
        IdentifyCamera();
    } catch (const CException&) {
        m_header.Clear();
    }
    m_headerLoaded = true;
}

IImageNode* CFITSImage::FindImageByFilename(const CString& path) {
    // Paths compare exactly: Light.fts and light.fts are two files.
    return m_path == path ? this : nullptr;
}

CString CFITSImage::GetName() {
    return m_name;
}

void CFITSImage::RelocateFiles(const CString& oldFolder, const CString& newFolder) {
    if (!m_missing) return;
    if (GetFolderPart(m_path) != oldFolder) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_path = AppendPath(newFolder, GetFilenamePart(m_path));
    }
    if (!IsFile(m_path)) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_missing = false;
    }
    NotifyChanged(nullptr);
}

const CFitsHeader* CFITSImage::GetFITSHeader() {
    std::lock_guard<std::mutex> guard(m_lock);
    LoadHeader();
    return &m_header;
}

int CFITSImage::GetChannelCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_missing ? 0 : m_channelCount;
}

void CFITSImage::GetChannelHistogram(int index, CImageHistogram& histogram) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index < 0 || index >= int(m_histograms.size())) {
            histogram.Clear();
            return;
        }
        if (m_histograms[size_t(index)].computed) {
            histogram = m_histograms[size_t(index)].histogram;
            return;
        }
    }
    // Built outside the lock: two threads may both build it and store the same result.
    CImageHistogram built(CImageHistogram::kDefaultBinCount);
    CImagePlane16 plane;
    GetChannelImage(index, plane);
    try {
        BuildHistogram(built, plane);
    } catch (...) {
        ReleaseChannelImage(plane);
        throw;
    }
    ReleaseChannelImage(plane);

    std::lock_guard<std::mutex> guard(m_lock);
    // A plane that could not be had is asked for again next time.
    if (built.HasBins() && index < int(m_histograms.size())) {
        m_histograms[size_t(index)].histogram = built;
        m_histograms[size_t(index)].computed = true;
    }
    histogram = std::move(built);
}

void CFITSImage::GetChannelInfo(int index, SChannelInfo& info) {
    std::lock_guard<std::mutex> guard(m_lock);
    info = SChannelInfo();
    if (index < 0 || index >= m_channelCount) return;
    if (m_channelCount == 1)
        info.kind = channelLuminance;
    else
        info.kind = index == 0 ? channelRed : index == 1 ? channelGreen : channelBlue;
    info.exposure = m_exposure;
    info.extra = 0;
}

void CFITSImage::SetFrameCalibration(const FrameCalibrationPtr& calibration) {
    std::lock_guard<std::mutex> guard(m_lock);
    const CString before = m_calibration ? m_calibration->tag : CString();
    const CString after = calibration ? calibration->tag : CString();
    m_calibration = calibration;
    if (before.CompareNoCase(after) != 0)
        for (SHistogramSlot& slot : m_histograms)
            slot.computed = false;
}

FrameCalibrationPtr CFITSImage::GetFrameCalibration() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calibration;
}

bool CFITSImage::LockSourcePlane(const CString& path, int index, const FrameCalibrationPtr& calibration,
                                 CImagePlane16& plane) {
    CImageStore& store = GetImageStore();
    const CString rawId = FormatString("%s:%d", path, index);
    if (!calibration) return store.LockPlane(rawId, plane);
    const CString id = calibration->PlaneId(FormatString("%d", m_id), index);
    if (store.LockPlane(id, plane)) return true;
    CLockedPlane raw;
    if (!raw.Lock(rawId)) return false;
    CImagePlane16 calibrated;
    calibrated.id = id;
    CalibratePlane(*calibration, raw.Get(), float(m_exposure), calibrated);
    raw.Unlock();
    // The caller goes on with the plane while its cache file is written (a write under the
    // store's lock would hold up every other frame meanwhile). A calibrated plane is cheap to
    // compute again, so a cache only this run uses does not keep it.
    if (store.IsCacheKeptForReopening()) store.SaveToCacheBehind(calibrated);
    store.UnlockPlane(calibrated);
    return store.LockPlane(id, plane);
}

void CFITSImage::GetChannelImage(int index, CImagePlane16& plane) {
    CString path, colorBaseId;
    bool oneShotColor, available;
    float scaleX, scaleY;
    int width, height;
    FrameCalibrationPtr calibration;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = m_path;
        colorBaseId = m_colorBaseId;
        width = m_width;
        height = m_height;
        oneShotColor = IsOneShotColor();
        available = !m_missing && index >= 0 && index < m_channelCount;
        scaleX = m_scaleX;
        scaleY = m_scaleY;
        calibration = m_calibration;
    }
    CImageStore& store = GetImageStore();
    if (!available) {
        if (plane.owns) plane.Free();
        plane.Reset();
        return;
    }
    if (!oneShotColor) {
        std::unique_lock<std::mutex> conversion(m_conversionLock, std::defer_lock);
        if (calibration) conversion.lock();
        if (LockSourcePlane(path, index, calibration, plane)) {
            plane.scaleX = scaleX;
            plane.scaleY = scaleY;
        }
        return;
    }

    // Calibrated colour channels are ids of their own, so the uncalibrated ones stay valid.
    const CString channelId = calibration ? calibration->PlaneId(FormatString("%d-C", m_id), index)
                                          : FormatString("%s-%d", colorBaseId, index);
    // A converted channel of another size than the frame (a damaged or foreign cache file) is
    // converted again.
    auto lockConverted = [&] {
        if (!store.LockPlane(channelId, plane)) return false;
        if (plane.width != width || plane.height != height) {
            store.UnlockPlane(plane);
            return false;
        }
        plane.scaleX = scaleX;
        plane.scaleY = scaleY;
        return true;
    };
    if (lockConverted()) return;
    std::lock_guard<std::mutex> conversion(m_conversionLock);
    // Another thread may have converted the channel while this one waited.
    if (lockConverted()) return;
    // The cleaned mosaic and the channel are held outside the store until the channel is
    // given back to it.
    CImageStore::CRoom room(store, 2 * int64_t(width) * height * 2);
    SChannelInfo info;
    GetChannelInfo(index, info);
    const BayerPattern pattern = GetBayerPattern();
    CImagePlane16 cleaned;
    {
        // The mosaic is calibrated before the colour conversion.
        CImagePlane16 raw;
        if (!LockSourcePlane(path, 0, calibration, raw)) return;
        try {
            SuppressHotPixels(raw, cleaned, pattern);
        } catch (...) {
            store.UnlockPlane(raw);
            throw;
        }
        store.UnlockPlane(raw);
    }
    plane.id = channelId;
    Demosaic(cleaned, info.kind, plane, pattern);
    plane.scaleX = scaleX;
    plane.scaleY = scaleY;
    // The stack goes on with the channel while its cache file is written. A converted channel
    // is cheap to convert again, so a cache only this run uses does not keep it.
    if (store.IsCacheKeptForReopening()) store.SaveToCacheBehind(plane);
}

void CFITSImage::ReleaseChannelImage(CImagePlane16& plane) {
    GetImageStore().UnlockPlane(plane);
}

CString CFITSImage::GetMessageText() {
    if (m_missing) return FormatString("Unable to load %s", m_path);
    // A frame its stack could not read says why.
    const CString failure = GetPropertyString("frameFailure");
    if (!failure.IsEmpty()) return FormatString("Unable to read %s: %s", m_path, failure);
    return IImageNode::GetMessageText();
}

bool CFITSImage::GetPropertyBool(const CString& name) {
    if (name.EqualsNoCase("isCCDImage")) return !IsOneShotColor();
    return IImageNode::GetPropertyBool(name);
}

float CFITSImage::GetPropertyFloat(const CString& name) {
    // The as-shot white balance of a raw file (1 for FITS frames), which colour stacks may apply.
    if (name.EqualsNoCase("whiteBalanceRed")) return m_whiteBalance[0];
    if (name.EqualsNoCase("whiteBalanceGreen")) return m_whiteBalance[1];
    if (name.EqualsNoCase("whiteBalanceBlue")) return m_whiteBalance[2];
    return IImageNode::GetPropertyFloat(name);
}

SPropertyRange CFITSImage::GetPropertyRange(const CString& name) {
    if (name.EqualsNoCase("temperature")) return SPropertyRange{m_temperature, m_temperature};
    return IImageNode::GetPropertyRange(name);
}

CString CFITSImage::GetPropertyString(const CString& name) {
    if (name.EqualsNoCase("nodeType")) return CString(IsRawFile() ? "Camera Raw Image" : "FITS Image");
    if (name.EqualsNoCase("cameraName")) {
        if (m_camera) return m_camera->displayName;
        return m_rawCamera.IsEmpty() ? CString("Unknown") : m_rawCamera;
    }
    if (name.EqualsNoCase("filterName")) return m_filterName;
    if (name.EqualsNoCase("captureDateDesc")) {
        // Blank-padded time fields, as the date and time of a single frame are shown.
        const SDateTime local = UniversalToLocal(m_captureDate);
        char text[96];
        std::snprintf(text, sizeof(text), "%d %s %d %2d:%2d:%2d", int(local.day),
                      GetMonthName(local.month).c_str(), int(local.year), int(local.hour), int(local.minute),
                      int(local.second));
        return CString(text);
    }
    return IImageNode::GetPropertyString(name);
}

void CFITSImage::GetCaptureDates(TArray<SCaptureDate>& dates) {
    // A frame without a known capture time adds no night.
    if (IsDateSet(m_captureDate)) AddCaptureDate(dates, m_captureDate);
}

void CFITSImage::CheckFiles(CWorkspaceIO& io) {
    const bool exists = IsFile(m_path);
    if (!exists) io.AddMissingFolder(GetFolderPart(m_path));
    if (m_missing != !exists) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_missing = !exists;
        }
        NotifyChanged(nullptr);
    }
    if (!exists) return;
    // A raw file names its camera itself; a FITS frame without one may have gained it.
    const bool noCamera = IsRawFile() ? m_rawCamera.IsEmpty() : !m_camera;
    if (m_temperature == kNoTemperature || !IsDateSet(m_captureDate) || noCamera) {
        std::lock_guard<std::mutex> guard(m_lock);
        LoadHeader();
        // An unreadable header keeps what the workspace file said.
        if (m_header.GetCount() > 0) {
            ReadHeaderValues();
            if (IsRawFile()) ReadRawValues();
        }
    }
}

void CFITSImage::LoadData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    const uint32_t version = io.GetFileVersion();
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = io.ReadPath();
    m_name = ReadString(stream);
    m_colorBaseId = version >= kColorBaseVersion ? ReadString(stream) : CString();
    m_missing = (ReadInt32(stream) & 1) != 0;
    m_width = ReadInt32(stream);
    m_height = ReadInt32(stream);
    m_channelCount = ReadInt32(stream);
    m_planesInFile = version >= kColorBaseVersion ? ReadInt32(stream) : m_channelCount;
    m_exposure = ReadInt32(stream);
    if (version >= kCaptureInfoVersion) {
        m_temperature = ReadFloat(stream);
        m_captureDate = ReadDateTime(stream);
    } else {
        m_temperature = kNoTemperature;
        m_captureDate = MakeDateTime(dateTimeNull);
    }
    m_camera = FindCameraByShortName(ReadString(stream));
    m_scaleX = ReadFloat(stream);
    m_scaleY = ReadFloat(stream);
    m_hasColorFilter = false;
    m_bayerPattern = bayerGBRG;
    m_filterName.Empty();
    if (version >= kColorFilterVersion) {
        const int32_t pattern = ReadInt32(stream);
        if (pattern != kNoColorFilter && !IsBayerPattern(pattern)) ThrowMessage(kCorruptFileMessage);
        m_hasColorFilter = pattern != kNoColorFilter;
        if (m_hasColorFilter) m_bayerPattern = BayerPattern(pattern);
        m_filterName = ReadString(stream);
    }
    m_rawCamera.Empty();
    m_iso = 0.0f;
    m_whiteBalance[0] = m_whiteBalance[1] = m_whiteBalance[2] = 1.0f;
    if (version >= kRawValuesVersion) {
        m_rawCamera = ReadString(stream);
        m_iso = ReadFloat(stream);
        for (float& multiplier : m_whiteBalance)
            multiplier = ReadFloat(stream);
        // Multipliers are ratios of the order of 1 to 4; anything else is damage.
        for (float multiplier : m_whiteBalance)
            if (!(multiplier > 0.0f && multiplier < 1000.0f)) ThrowMessage(kCorruptFileMessage);
        if (!(m_iso >= 0.0f && m_iso < 1.0e7f)) ThrowMessage(kCorruptFileMessage);
    }
    m_header.Clear();
    m_headerLoaded = false;

    if (IsOneShotColor() && m_channelCount == 1) m_channelCount = 3;
    // Frames have one or three channels and planes; anything else is damage, and would size
    // the histogram slots from a stray number.
    if ((m_channelCount != 1 && m_channelCount != 3) || (m_planesInFile != 1 && m_planesInFile != 3))
        ThrowMessage(kCorruptFileMessage);
    // Pixel scales come from the camera table (1 to about 2.5); a value that is no positive
    // number of that order is damage too, and would size a stack's canvas beyond any memory.
    if (!(m_scaleX > 0.0f && m_scaleX <= kMaxPixelScale && m_scaleY > 0.0f && m_scaleY <= kMaxPixelScale))
        ThrowMessage(kCorruptFileMessage);
    if (IsOneShotColor() && m_colorBaseId.IsEmpty()) MakeColorBaseId();
    ResetHistograms();
    if (m_stamp == 0) m_stamp = NextUpdateStamp();
}

void CFITSImage::SaveData(CWorkspaceIO& io) {
    IByteStream& stream = io.Stream();
    std::lock_guard<std::mutex> guard(m_lock);
    io.WritePath(m_path);
    WriteString(stream, m_name);
    WriteString(stream, m_colorBaseId);
    WriteInt32(stream, m_missing ? 1 : 0);
    WriteInt32(stream, m_width);
    WriteInt32(stream, m_height);
    WriteInt32(stream, m_channelCount);
    WriteInt32(stream, m_planesInFile);
    WriteInt32(stream, m_exposure);
    WriteFloat(stream, m_temperature);
    WriteDateTime(stream, m_captureDate);
    WriteString(stream, m_camera ? m_camera->shortName : CString());
    WriteFloat(stream, m_scaleX);
    WriteFloat(stream, m_scaleY);
    WriteInt32(stream, m_hasColorFilter ? int32_t(m_bayerPattern) : kNoColorFilter);
    WriteString(stream, m_filterName);
    WriteString(stream, m_rawCamera);
    WriteFloat(stream, m_iso);
    for (float multiplier : m_whiteBalance)
        WriteFloat(stream, multiplier);
}
