#pragma once
// CFITSImage: the workspace node of one camera frame on disk. It keeps the frame's metadata
// (size, camera, exposure, temperature, capture date), lends its channel planes through the
// image store and saves itself in the workspace file. Monochrome and three-plane files give
// one plane per channel straight from the file ("<path>:<i>"); a one-shot colour frame (a
// colour camera and one plane) gives red, green and blue channels demosaiced from its mosaic
// on first use and cached as "<colour base id>-<i>".
//
// A camera raw file is a frame of the same kind with a second reader: its metadata (read by
// LibRaw, see fits/RawReader.h) stands in for the header as a keyword list, its visible mosaic
// is plane "<path>:0" of the store, and a Bayer sensor's colour cell becomes the colour filter
// pattern, so it is demosaiced like a one-shot colour FITS frame; a one-colour sensor gives one
// luminance channel.
//
// Threading: GetChannelImage, ReleaseChannelImage, GetChannelHistogram and GetFITSHeader may be
// called from update workers and the user-interface thread at once: the store serialises the
// buffers, a node lock guards the histogram slots and the lazily read header, and a second node
// lock lets one thread at a time convert a colour channel (never held while calling back into
// the tree). Everything else (creation, loading, saving, CheckFiles, RelocateFiles, properties)
// runs on the user-interface thread.
#include <mutex>
#include <vector>

#include "fits/BayerPattern.h"
#include "fits/CameraTable.h"
#include "fits/FitsHeader.h"
#include "image/ImageHistogram.h"
#include "workspace/DateTime.h"
#include "workspace/ImageNode.h"

// The temperature of a frame whose file gives none.
constexpr float kNoTemperature = -666.0f;

class CFITSImage : public IImageNode {
public:
    // An empty node, filled by LoadData.
    explicit CFITSImage(NodeId id);
    ~CFITSImage() override;

    // A node for the FITS file at `path`, read from its header (the pixels are read on first
    // use). Throws "%s is not a supported FITS file." unless NAXIS is 2, or 3 with NAXIS3 1 or 3,
    // and both axis lengths are at least 1; the file block's and header reader's exceptions pass on.
    // A camera raw file is read from its metadata instead; the raw reader's refusals pass on.
    static CFITSImage* CreateFromFile(NodeId id, const CString& path);

    IImageNode* FindImageByFilename(const CString& path) override;
    CString GetName() override;
    void RelocateFiles(const CString& oldFolder, const CString& newFolder) override;
    const CFitsHeader* GetFITSHeader() override;
    int GetChannelCount() override;
    void GetChannelHistogram(int index, CImageHistogram& histogram) override;
    void GetChannelInfo(int index, SChannelInfo& info) override;
    void GetChannelImage(int index, CImagePlane16& plane) override;
    void ReleaseChannelImage(CImagePlane16& plane) override;
    ImageNodeType GetNodeType() override { return typeFITSImage; }
    CString GetMessageText() override;
    bool GetPropertyBool(const CString& name) override;
    SPropertyRange GetPropertyRange(const CString& name) override;
    float GetPropertyFloat(const CString& name) override;
    CString GetPropertyString(const CString& name) override;
    void GetCaptureDates(TArray<SCaptureDate>& dates) override;
    void CheckFiles(CWorkspaceIO& io) override;
    void LoadData(CWorkspaceIO& io) override;
    void SaveData(CWorkspaceIO& io) override;
    // Calibrated frames give "<tag>-<node id>-<i>" planes: the raw planes (or, for a one-shot
    // colour frame, its mosaic before the colour conversion) calibrated, cached like converted
    // colour channels. A different calibration forgets the channel histograms.
    void SetFrameCalibration(const FrameCalibrationPtr& calibration) override;
    FrameCalibrationPtr GetFrameCalibration();

    const CString& GetPath() const { return m_path; }
    const CString& GetColorBaseId() const { return m_colorBaseId; }
    bool IsMissing() const { return m_missing; }
    // A frame stored as one raw colour mosaic plane: a colour camera of the table, or a colour
    // filter layout named by the file (SetColorFilterPattern).
    bool IsOneShotColor() const;
    // The layout of the decoded mosaic: the table's for its colour cameras, else the one set.
    BayerPattern GetBayerPattern() const;
    // Makes the frame a one-shot colour frame whose decoded mosaic has `pattern` (a camera of the
    // table keeps its own layout). For readers that learn the layout from the file itself; call
    // it before the node is added to a tree.
    void SetColorFilterPattern(BayerPattern pattern);
    bool HasColorFilterPattern() const { return m_hasColorFilter; }
    // The FILTER value of the header ("" when none).
    const CString& GetFilterName() const { return m_filterName; }
    // A camera raw file (IsRawFrameFileName) rather than a FITS file.
    bool IsRawFile() const;
    // Camera make and model of a raw file ("" for FITS frames: their camera is GetCamera).
    const CString& GetRawCameraName() const { return m_rawCamera; }
    float GetIso() const { return m_iso; } // 0 when unknown
    // The as-shot white balance multipliers of red, green and blue (green 1); all 1 when the
    // file has none (every FITS frame).
    const float* GetWhiteBalance() const { return m_whiteBalance; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetPlanesInFile() const { return m_planesInFile; }
    const SCameraInfo* GetCamera() const { return m_camera; }
    float GetScaleX() const { return m_scaleX; }
    float GetScaleY() const { return m_scaleY; }
    int GetExposure() const { return m_exposure; }                    // seconds, at least 1
    float GetTemperature() const { return m_temperature; }            // kNoTemperature when unknown
    const SDateTime& GetCaptureDate() const { return m_captureDate; } // UTC

private:
    struct SHistogramSlot {
        bool computed = false;
        CImageHistogram histogram;
    };

    void IdentifyCamera();
    void ReadColorFilter();
    void ReadPixelScales();
    void ReadHeaderValues();
    void MakeColorBaseId();
    void ResetHistograms();
    void LoadHeader(); // with m_lock held
    void ReadRawValues(); // from the keyword list made of a raw file's metadata
    // Locks the raw plane `index` of the file, calibrated when a calibration is set (made and
    // cached on first use). False (plane empty) when it cannot be had.
    bool LockSourcePlane(const CString& path, int index, const FrameCalibrationPtr& calibration,
                         CImagePlane16& plane);

    CString m_name;
    CString m_path;
    CString m_colorBaseId;
    bool m_headerLoaded = false;
    bool m_missing = false;
    CFitsHeader m_header;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_planesInFile = 1;
    int32_t m_channelCount = 0;
    const SCameraInfo* m_camera = nullptr;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    int32_t m_exposure = 1;
    SDateTime m_captureDate;
    float m_temperature = kNoTemperature;
    bool m_hasColorFilter = false;
    BayerPattern m_bayerPattern = bayerGBRG;
    CString m_filterName;
    CString m_rawCamera;
    float m_iso = 0.0f;
    float m_whiteBalance[3] = {1.0f, 1.0f, 1.0f};
    std::vector<SHistogramSlot> m_histograms;
    FrameCalibrationPtr m_calibration; // null: the raw planes as they are

    std::mutex m_lock;           // histogram slots and the lazily read header
    std::mutex m_conversionLock; // one colour channel conversion at a time
};
