#pragma once
// Histograms of image planes and the levels derived from them.
//
// CImageHistogram: the 512-bin histogram of a 16-bit plane with minimum, maximum, mean and the
// refined position of its mode (the sky background of a frame). Levels derived from a bin are
// the bin's centre, i x w + 32768 / n for bin width w = 65536 / n.
// CFloatHistogram: 512 bins over the positive samples of a float plane in 0..1.
//
// Threading: plain values without locks. Any number of threads may read one histogram; a
// thread that builds or clears one needs exclusive use of it. The builders read the plane only.
#include <cstdint>
#include <vector>

#include "image/ImagePlane.h"

class CImageHistogram {
public:
    static constexpr int kDefaultBinCount = 512;

    explicit CImageHistogram(int binCount = kDefaultBinCount);
    CImageHistogram(const CImageHistogram& other);
    CImageHistogram& operator=(const CImageHistogram& other);
    CImageHistogram(CImageHistogram&& other) noexcept;
    CImageHistogram& operator=(CImageHistogram&& other) noexcept;
    ~CImageHistogram();

    // Frees the bins and zeroes minimum, maximum, mean and peak; the bin count stays.
    void Clear();
    // Clears and sets the bin count of the next build, 1..65536 (other values throw code 0).
    void SetBinCount(int binCount);

    int GetBinCount() const { return m_binCount; }
    int GetBinWidth() const { return 65536 / m_binCount; }
    bool HasBins() const { return m_bins != nullptr; }
    const uint32_t* GetBins() const { return m_bins; }
    // 0 without bins or outside 0..n-1.
    uint32_t GetBin(int index) const;
    // Centre level of bin `index`: index x w + 32768 / n.
    int GetBinLevel(int index) const;

    uint16_t GetMinimum() const { return m_minimum; }
    uint16_t GetMaximum() const { return m_maximum; }
    uint16_t GetMean() const { return m_mean; }
    float GetPeak() const { return m_peak; }

private:
    friend void BuildHistogram(CImageHistogram& histogram, const CImagePlane16& plane);

    int32_t m_binCount = kDefaultBinCount;
    uint32_t* m_bins = nullptr;
    uint16_t m_minimum = 0;
    uint16_t m_maximum = 0;
    uint16_t m_mean = 0;
    float m_peak = 0.0f;
};

// Replaces the contents with the histogram of the plane (the bin count is kept). Samples 0 are
// treated as missing data when every non-zero sample lies above two bin widths. A plane without
// width, height or pixels leaves the histogram cleared. Allocation failure throws code 2.
void BuildHistogram(CImageHistogram& histogram, const CImagePlane16& plane);

// The single-precision running sum of the samples taken in order, exactly as a plain float
// loop adds them; BuildHistogram's mean divides this sum.
float SumSamples(const uint16_t* samples, int64_t count);

// The level at sorted position `position` (from 0) of samples counted one bin per level in
// `bins`: an exact median or percentile without sorting the samples. 0 when fewer are counted.
int HistogramLevelAt(const std::vector<int64_t>& bins, int64_t position);

// Centre level of the first bin at which the cumulative count reaches `fraction` of all samples.
uint16_t GetPercentileLevel(const CImageHistogram& histogram, float fraction);

// The levels bounding the sky background: the bins around the peak whose counts stay above an
// eighth of the peak bin's count (at most 6 bins above the peak).
void GetBackgroundRange(const CImageHistogram& histogram, uint16_t& low, uint16_t& high);

class CFloatHistogram {
public:
    static constexpr int kBinCount = 512;

    // Zeroes the bins and the statistics.
    void Clear();

    uint32_t GetBin(int index) const { return index >= 0 && index < kBinCount ? m_bins[index] : 0; }
    uint32_t GetCount() const { return m_count; } // samples above 0
    float GetMinimum() const { return m_minimum; }
    float GetMaximum() const { return m_maximum; }
    float GetMean() const { return m_mean; }

private:
    friend void BuildFloatHistogram(CFloatHistogram& histogram, const CImagePlaneFloat& plane);
    friend float GetFloatPercentile(const CFloatHistogram& histogram, float fraction);

    uint32_t m_bins[kBinCount] = {};
    uint32_t m_count = 0;
    float m_minimum = 0.0f;
    float m_maximum = 0.0f;
    float m_mean = 0.0f;
};

// Histogram of the samples above 0 (zero, negative and NaN samples are ignored); bin
// min(trunc(v x 512), 511).
void BuildFloatHistogram(CFloatHistogram& histogram, const CImagePlaneFloat& plane);

// Centre (i + 0.5) / 512 of the bin holding the sample of rank trunc(count x fraction);
// fraction in 0..1.
float GetFloatPercentile(const CFloatHistogram& histogram, float fraction);
