#pragma once
// CQualityPlotControl: the FWHM and the sky background of the group's stack over its frames,
// two lines in frame order, each scaled to its own range, under a legend that names each line
// in its colour with its range ("FWHM 2.10-3.40 px", "Sky 980-1020"). Frames that take no part
// in the stack (left out, excluded, not aligned) get a red mark under the lines, so poor frames
// stand out at a glance. While the stack rejects samples, a last line gives the rejected share
// of every channel ("Rejected: L 0.41 %"). Re-read from the stack at every refresh.
// Threading: the user-interface thread only.
#include <vector>

#include "app/FrameFigures.h"
#include "ui/controls/CommandControls.h"
#include "ui/framework/Color.h"

enum EQualitySeries {
    seriesFwhm = 0,
    seriesBackground = 1,
};

// The lowest and highest value a plotted line spans, with a margin so that no point sits on
// the plot's edge; a line of equal values spans a small band around them.
struct SPlotRange {
    float low = 0.0f;
    float high = 1.0f;
};
SPlotRange PlotRangeOf(const std::vector<float>& values);

class CQualityPlotControl : public ICommandControl {
public:
    static constexpr int kLegendLineHeight = 11;
    static constexpr int kRejectedHeight = 12;
    static constexpr SColor kFwhmColour{255, 208, 64};
    static constexpr SColor kBackgroundColour{96, 200, 255};
    static constexpr SColor kOutColour{255, 96, 96};

    using ICommandControl::ICommandControl;

    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    int GetFrameCount() const { return int(m_frames.size()); }
    // Where the series' point of frame `index` is drawn (pane coordinates); false when the
    // frame has no value for it (not measured, or no stars for the FWHM).
    bool GetPoint(int series, int index, SPointF& point) const;
    // The legend text of a series.
    CString GetLegend(int series) const;
    // Empty while the stack does not reject samples.
    const CString& GetRejectedText() const { return m_rejected; }
    // The plot area, pane coordinates.
    SRect GetPlotRect() const;

private:
    float FrameX(int index) const; // pane coordinates
    bool HasValue(int series, int index) const;
    float ValueOf(int series, int index) const;

    std::vector<SFrameFigures> m_frames;
    SPlotRange m_ranges[2];
    CString m_rejected;
    CString m_share; // the stack's "rejectedDesc"
};
