#pragma once
// CFrameFiguresControl: what the stack of the group's node (a frame) found for it, as labelled
// value fields: its status with the reason ("aligned, left out: FWHM 4.8 > 4.0", "not aligned:
// no match"), then stars, FWHM, roundness, background and noise, two to a line. Re-read from
// the stack at every refresh; "-" for a figure the analysis has not given yet.
// Threading: the user-interface thread only.
#include "app/FrameFigures.h"
#include "ui/controls/CommandControls.h"

class CFrameFiguresControl : public ICommandControl {
public:
    static constexpr int kFieldCount = 6;
    static constexpr int kLineHeight = 20; // pixels from one line of fields to the next
    static constexpr int kFieldHeight = 16;
    static constexpr int kLabelWidth = 64;

    using ICommandControl::ICommandControl;

    void Paint(CDrawContext& dc, const SRect& r) override;
    void RefreshValue() override;

    bool IsKnown() const { return m_known; }
    const SFrameFigures& GetFigures() const { return m_figures; }
    // Field 0 is the status, then stars, FWHM, roundness, background, noise.
    CString GetFieldCaption(int field) const;
    CString GetFieldText(int field) const;
    // The value box of a field in pane coordinates.
    SRect GetFieldRect(int field) const;

private:
    SFrameFigures m_figures;
    bool m_known = false;
};
