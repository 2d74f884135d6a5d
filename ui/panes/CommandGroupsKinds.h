#pragma once
// The command groups of the command pane, one per entry of the group table: the New group
// (new-stack and add-images buttons), the stack's options, a frame's alignment, the levels
// sliders, the image's channel exposures with Save As, the histogram, the HDR brighten and
// colour adjustment sliders, the RL sharpen sliders and the capture information; and the
// group table that decides from the node's boolean properties which groups the pane shows on
// which tab.
// Threading: the user-interface thread only.
#include <memory>

#include "base/CString.h"
#include "ui/controls/CommandGroups.h"

// Tabs of the command pane.
enum ECommandTab {
    tabHome = 0,
    tabBrighten = 1,
    tabInfo = 2,
    kCommandTabCount = 3,
};

struct SCommandGroupEntry {
    const char* groupId;  // selects the class
    const char* property; // the node's boolean property that asks for the group
    int tab;
};

// The group table, in creation order.
extern const SCommandGroupEntry kCommandGroupTable[];
extern const int kCommandGroupCount;

// The group of a table id, or null for an id not in the table.
std::unique_ptr<ICommandGroup> CreateCommandGroup(const CString& groupId);

class CCheckBoxControl;
class CChoiceControl;
class CEditControl;
class CSliderControl;

class CNewStackGroup : public ICommandGroup {
public:
    int GetWidth() override { return 124 * m_buttons + 8; }
    void OnGroupCommand(const CString& command) override;
    void CreateControls() override;

private:
    int m_buttons = 0;
};

class CStackGroup : public ICommandGroup {
public:
    int GetWidth() override { return 328; }
    void OnGroupCommand(const CString& command) override;
    void CreateControls() override;
};

// The frame's alignment status and placement (a frame of an aligning stack, or a stack's
// highlighted frame).
class CAlignmentGroup : public ICommandGroup {
public:
    int GetWidth() override { return 240; }
    void CreateControls() override;

private:
    CEditControl* m_status = nullptr;
    CEditControl* m_offsetX = nullptr;
    CEditControl* m_offsetY = nullptr;
    CEditControl* m_rotation = nullptr;
};

class CStackLevelsGroup : public ICommandGroup {
public:
    int GetWidth() override { return 232; }
    void CreateControls() override;
};

class CSaveAsGroup : public ICommandGroup {
public:
    int GetWidth() override { return 252; }
    void OnGroupCommand(const CString& command) override;
    void CreateControls() override;
};

class CHistogramGroup : public ICommandGroup {
public:
    int GetWidth() override { return 268; }
    void CreateControls() override;
};

class CHDRCurvesGroup : public ICommandGroup {
public:
    int GetWidth() override { return 240; }
    void CreateControls() override;
    void UpdateEnabled() override;

private:
    CCheckBoxControl* m_enable = nullptr;
    CSliderControl* m_sliders[3] = {};
};

// The colour group: the stack's white balance and the HDR colour adjustment sliders (enabled
// with HDR Brighten; the white balance always is).
class CHDRCurvesColorAdjGroup : public ICommandGroup {
public:
    int GetWidth() override { return 240; }
    void CreateControls() override;
    void UpdateEnabled() override;

private:
    CChoiceControl* m_whiteBalance = nullptr;
    CSliderControl* m_sliders[3] = {};
};

class CRLDeconvolutionGroup : public ICommandGroup {
public:
    int GetWidth() override { return 240; }
    void CreateControls() override;
    void UpdateEnabled() override;

private:
    CCheckBoxControl* m_enable = nullptr;
    CSliderControl* m_sliders[3] = {};
};

// A group of three text lines and a temperature range, one under the other.
class CInfoLinesGroup : public ICommandGroup {
public:
    int GetWidth() override { return 332; }

protected:
    struct SInfoLine {
        const char* property; // a string property
        const char* caption;
        int y;
    };
    void AddInfoLines(const SInfoLine (&lines)[3], const char* temperatureProperty,
                      const char* temperatureCaption);
};

// A calibration group's frames: their count, exposures and sensor temperatures, and its master.
class CCalibrationGroupInfo : public CInfoLinesGroup {
public:
    void CreateControls() override;
};

class CImageInfoGroup : public CInfoLinesGroup {
public:
    void CreateControls() override;
};
