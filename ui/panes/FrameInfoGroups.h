#pragma once
// The Info tab's groups about frames and their quality: a stack's table of its frames
// ("Frames") and its plot of FWHM and background over them with the rejected share
// ("Quality"), and a frame's own figures in its stack ("Frame Quality"). Their values come
// from the stack at every refresh of the pane, so they follow the analysis as it runs.
// Threading: the user-interface thread only.
#include "ui/controls/CommandGroups.h"

class CFrameTableControl;
class CQualityPlotControl;
class CFrameFiguresControl;

class CFrameTableGroup : public ICommandGroup {
public:
    int GetWidth() override;
    void CreateControls() override;
    CFrameTableControl* GetTable() const { return m_table; }

private:
    CFrameTableControl* m_table = nullptr;
};

class CQualityPlotGroup : public ICommandGroup {
public:
    int GetWidth() override { return 188; }
    void CreateControls() override;
    CQualityPlotControl* GetPlot() const { return m_plot; }

private:
    CQualityPlotControl* m_plot = nullptr;
};

class CFrameFiguresGroup : public ICommandGroup {
public:
    int GetWidth() override { return 332; }
    void CreateControls() override;
    CFrameFiguresControl* GetFigures() const { return m_figures; }

private:
    CFrameFiguresControl* m_figures = nullptr;
};
