#pragma once
// CHistogramControl: 256 columns of the node's luminance histogram (white), or of its red,
// green and blue histograms layered with their mixed colours, each column trunc(6 ln(count))
// pixels high, in a grey frame.
// Threading: the user-interface thread only.
#include <vector>

#include "image/ImageHistogram.h"
#include "ui/controls/CommandControls.h"

enum EHistogramMode {
    histogramLuminance = 1,
    histogramColour = 3,
};

// Height of column c (0..255) of the histogram, at most `limit`.
int HistogramColumnHeight(const CImageHistogram& histogram, int column, int limit);

class CHistogramControl : public ICommandControl {
public:
    using ICommandControl::ICommandControl;

    void Bind(const CString& name, int valueKind) override;
    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    int GetMode() const { return m_mode; }
    int GetHistogramCount() const { return int(m_histograms.size()); }
    const CImageHistogram& GetHistogram(int index) const { return m_histograms[size_t(index)]; }

private:
    int m_mode = histogramLuminance;
    std::vector<CImageHistogram> m_histograms;
    CString m_property; // kept, not read
};
