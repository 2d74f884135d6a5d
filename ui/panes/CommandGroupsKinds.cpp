/*
 * Defines the groups of controls in the command pane and the table and factory that name them. A
 * group's CreateControls lays out controls on a small grid and binds each to a property or command
 * name, consulting the node where the set of controls depends on it. Commands come back through
 * OnGroupCommand, which passes on the names it knows to the pane together with the group's node.
 * Groups with an on/off state also have UpdateEnabled, which brings their sliders into line with
 * it.
 */
#include "ui/panes/CommandGroupsKinds.h"

#include "base/Format.h"
#include "ui/controls/ButtonControl.h"
#include "ui/controls/CheckBoxControl.h"
#include "ui/controls/ChoiceControl.h"
#include "ui/controls/CommandControlHost.h"
#include "ui/controls/EditControl.h"
#include "ui/controls/HistogramControl.h"
#include "ui/controls/SliderControl.h"
#include "ui/controls/TemperatureControl.h"
#include "ui/panes/FrameInfoGroups.h"
#include "workspace/ImageNode.h"

#include <initializer_list>

namespace {

// A missing node counts as lacking the property, so callers can ask without checking for null
// first.
bool Has(IImageNode* node, const char* property) {
    return node && node->GetPropertyBool(property);
}

// Passes a command the group offers to the main window.
void RaiseCommand(ICommandGroup& group, const CString& command) {
    // Without a pane the command is dropped. The node goes along unchecked and may be null, as
    // when a new stack is started with no node.
    if (ICommandControlHost* pane = group.GetPane()) pane->RaiseNamedCommand(command, group.GetNode());
}

bool IsOneOf(const CString& command, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (command.EqualsNoCase(name)) return true;
    return false;
}

// One row of a slider table. The strings are held by pointer and must outlive the setup; the
// tables here use literals.
struct SSliderSetup {
    const char* property;
    const char* caption;
    float minimum;
    float maximum;
    int y;
};

} // namespace

void CNewStackGroup::CreateControls() {
    SetCaption("New");
    struct SButton {
        const char* caption;
        const char* command;
        int icon;
        bool shown;
    };
    IImageNode* node = m_node;
    // With no node only New Luminance, New One-Shot Color and New RGB are offered, the last in
    // that case alone. With a node its properties decide, and an aligning node adds the three
    // calibration buttons.
    const SButton buttons[] = {
        {"Add Images...", "addImages", 1, Has(node, "hasAddImagesButton")},
        {"New Luminance", "newLuminance", 1, !node || Has(node, "hasNewLuminanceButton")},
        {"New Red", "newRed", 5, Has(node, "hasNewRedButton")},
        {"New Green", "newGreen", 6, Has(node, "hasNewGreenButton")},
        {"New Blue", "newBlue", 7, Has(node, "hasNewBlueButton")},
        {"New One-Shot Color", "newOneShotColor", 2, !node || Has(node, "hasNewOneShotColorButton")},
        {"New RGB", "newRGB", 3, !node},
        // A stack's calibration groups.
        {"New Bias", "newBias", 1, Has(node, "isAligningNode")},
        {"New Darks", "newDarks", 1, Has(node, "isAligningNode")},
        {"New Flats", "newFlats", 1, Has(node, "isAligningNode")},
    };
    // Counts only the buttons actually created, so hidden entries leave no gaps. Starting from 0
    // again lets the layout begin at the left edge each time.
    m_buttons = 0;
    for (const SButton& setup : buttons) {
        if (!setup.shown) continue;
        // Each button is 30 wide with 1 between: the three shown without a node stand at x = 0, 31
        // and 62.
        CButtonControl* button = AddControl<CButtonControl>(31 * m_buttons, 0, 30, 20);
        button->SetCaption(setup.caption);
        button->Bind(setup.command, valueNone);
        button->SetIcon(setup.icon);
        ++m_buttons;
    }
}

void CNewStackGroup::OnGroupCommand(const CString& command) {
    // Must name each command in the button table above; a button whose command is absent here
    // would do nothing when pressed.
    if (IsOneOf(command, {"newLuminance", "newRed", "newGreen", "newBlue", "newOneShotColor", "newRGB",
                          "addImages", "newBias", "newDarks", "newFlats"}))
        RaiseCommand(*this, command);
}

// Two columns: 34 wide from x = 0, then 40 wide from x = 36, each with rows 5 apart. Labels have
// one width per column so that the fields line up.
void CStackGroup::CreateControls() {
    SetCaption("Stack");
    CEditControl* exposure = AddControl<CEditControl>(0, 0, 34);
    exposure->Bind("totalExposure:minutes", valueFloat);
    exposure->SetCaption("Exposure (min.):");
    exposure->SetLabelWidth(22);
    CCheckBoxControl* drizzle = AddControl<CCheckBoxControl>(0, 5, 34);
    drizzle->Bind("useDrizzle", valueNone);
    drizzle->SetCaption("Hi-Res Stacking");
    CCheckBoxControl* flat = AddControl<CCheckBoxControl>(0, 10, 34);
    flat->Bind("useSynthFlatField", valueNone);
    flat->SetCaption("Fix Gradients");
    // How the frames' samples of a pixel are combined, in a second column.
    CChoiceControl* rejection = AddControl<CChoiceControl>(36, 0, 40);
    rejection->Bind("rejection", valueNone);
    rejection->SetCaption("Rejection:");
    rejection->SetLabelWidth(14);
    rejection->SetChoices({CString("None"), CString("Sigma"), CString("Winsorized"), CString("Median")});
    CSliderControl* kappa = AddControl<CSliderControl>(36, 5, 40);
    kappa->Bind("kappa", valueNone);
    kappa->SetCaption("Kappa:");
    kappa->SetLabelWidth(14);
    kappa->SetRange(1.0f, 6.0f);
    CEditControl* rejected = AddControl<CEditControl>(36, 10, 40);
    rejected->Bind("rejectedDesc", valueString);
    rejected->SetCaption("Rejected:");
    rejected->SetLabelWidth(14);
}

void CStackGroup::OnGroupCommand(const CString& command) {
    // Only this command goes on to the main window; others end here.
    if (command.EqualsNoCase("addImages")) RaiseCommand(*this, command);
}

void CAlignmentGroup::CreateControls() {
    SetCaption("Alignment");
    // Where the stack stands with the frame ("aligned", "not aligned: no match", "left out:
    // FWHM 4.8 > 4.0"), then its placement.
    m_status = AddControl<CEditControl>(0, 0, 58);
    m_status->Bind("alignmentStatus", valueString);
    m_status->SetCaption("Status:");
    m_status->SetLabelWidth(10);
    // Adds one numeric row and returns its control, so that the three placement fields share width
    // and label size and differ only in property, caption and row.
    auto add = [this](const char* property, const char* caption, int y) {
        CEditControl* edit = AddControl<CEditControl>(0, y, 22);
        edit->Bind(property, valueFloat);
        edit->SetCaption(caption);
        edit->SetLabelWidth(10);
        return edit;
    };
    m_offsetX = add("alignOffsetX", "x:", 5);
    m_offsetY = add("alignOffsetY", "y:", 10);
    m_rotation = add("alignRotation", "rot:", 15);
}

namespace {

// Applies a table row to a slider that already exists and hands the same slider back, so a caller
// can create, set up and store it in one expression. setup.y is not used here: the caller has
// already passed the position to AddControl.
CSliderControl* ConfigureSlider(CSliderControl* slider, const SSliderSetup& setup, int labelUnits) {
    slider->Bind(setup.property, valueNone);
    slider->SetCaption(setup.caption);
    slider->SetLabelWidth(labelUnits);
    slider->SetRange(setup.minimum, setup.maximum);
    return slider;
}

} // namespace

void CStackLevelsGroup::CreateControls() {
    SetCaption("Levels");
    // Colour stacks get an overall slider and one per channel, in rows 0 to 15. Other stacks, and
    // a missing node, get just the overall one at y = 8, near the middle of the space the four
    // would take.
    if (Has(m_node, "stackHasRGBLevels")) {
        const SSliderSetup sliders[] = {{"stackLevelAdj", "Levels:", -100.0f, 100.0f, 0},
                                        {"stackRedLevelAdj", "Red:", -100.0f, 100.0f, 5},
                                        {"stackGreenLevelAdj", "Green:", -100.0f, 100.0f, 10},
                                        {"stackBlueLevelAdj", "Blue:", -100.0f, 100.0f, 15}};
        for (const SSliderSetup& setup : sliders)
            ConfigureSlider(AddControl<CSliderControl>(0, setup.y, 54), setup, 13);
    } else {
        ConfigureSlider(AddControl<CSliderControl>(0, 8, 54),
                        {"stackLevelAdj", "Levels:", -100.0f, 100.0f, 8}, 13);
    }
}

void CSaveAsGroup::CreateControls() {
    SetCaption("Image");
    // With no node the count is 0, so the loop below never touches the null pointer and only the
    // button is made.
    const int channels = m_node ? m_node->GetChannelCount() : 0;
    // Centres the rows, 5 apart, in a height of 22. One channel gives 17 / 2 = 8; three give 7 / 2
    // = 3, so rows 3, 8 and 13; four give rows 1, 6, 11 and 16. From five channels on the start
    // would be negative.
    int y = (22 - 5 * channels) / 2;
    for (int i = 0; i < channels; ++i, y += 5) {
        SChannelInfo info;
        m_node->GetChannelInfo(i, info);
        CEditControl* edit = AddControl<CEditControl>(0, y, 28);
        edit->SetLabelWidth(16);
        // The caption and property follow the channel's kind, not its index, so a node may report
        // its channels in any order.
        switch (info.kind) {
        case channelLuminance:
            edit->Bind("exposureLuminance", valueFloat);
            edit->SetCaption("Luminance:");
            break;
        case channelRed:
            edit->Bind("exposureRed", valueFloat);
            edit->SetCaption("Red:");
            break;
        case channelGreen:
            edit->Bind("exposureGreen", valueFloat);
            edit->SetCaption("Green:");
            break;
        case channelBlue:
            edit->Bind("exposureBlue", valueFloat);
            edit->SetCaption("Blue:");
            break;
        default:
            break; // unbound and unlabelled: shows "???"
        }
    }
    // Stands to the right of the exposure fields, which end at x = 28.
    CButtonControl* save = AddControl<CButtonControl>(30, 0, 30, 20);
    save->SetCaption("Save As...");
    save->Bind("saveImageAs", valueNone);
    save->SetIcon(2);
}

void CSaveAsGroup::OnGroupCommand(const CString& command) {
    if (command.EqualsNoCase("saveImageAs")) RaiseCommand(*this, command);
}

void CHistogramGroup::CreateControls() {
    SetCaption("Histogram");
    // The group is this one control, 65 x 21, bound as soon as it is created.
    AddControl<CHistogramControl>(0, 0, 65, 21)->Bind("histogram:luminance", valueNone);
}

// A checkbox in the top row governs three sliders below it. The pointers are kept because
// UpdateEnabled needs them later; the rows come from the table, in the order of m_sliders.
void CHDRCurvesGroup::CreateControls() {
    SetCaption("HDR Brighten");
    m_enable = AddControl<CCheckBoxControl>(0, 0, 56);
    m_enable->Bind("hdrCurvesProcessEnabled", valueNone);
    m_enable->SetCaption("Enable HDR Brighten");
    const SSliderSetup sliders[] = {{"hdrCurvesIntensity", "Level:", 0.0f, 100.0f, 5},
                                    {"hdrCurvesLightAdj", "Bright Adj:", -50.0f, 50.0f, 10},
                                    {"hdrCurvesDarkAdj", "Dark Adj:", -50.0f, 50.0f, 15}};
    for (int i = 0; i < 3; ++i)
        m_sliders[i] = ConfigureSlider(AddControl<CSliderControl>(0, sliders[i].y, 56), sliders[i], 15);
}

void CHDRCurvesGroup::UpdateEnabled() {
    // Reads the checkbox itself rather than the node. Before CreateControls has run there is no
    // checkbox, which counts as off, and empty slider slots are skipped.
    const bool enabled = m_enable && m_enable->GetChecked();
    for (CSliderControl* slider : m_sliders)
        if (slider) slider->SetEnabled(enabled);
}

// Puts the white balance choice in the top row and the three colour sliders below. The slider
// labels are 13 wide and the choice's 15, to suit its longer caption.
void CHDRCurvesColorAdjGroup::CreateControls() {
    SetCaption("Color Adj");
    // The white balance of the stacked colour channels: none, or the camera's as-shot one.
    m_whiteBalance = AddControl<CChoiceControl>(0, 0, 54);
    m_whiteBalance->Bind("whiteBalance", valueNone);
    m_whiteBalance->SetCaption("White Bal.:");
    m_whiteBalance->SetLabelWidth(15);
    m_whiteBalance->SetChoices({CString("None"), CString("Camera")});
    const SSliderSetup sliders[] = {{"hdrCurvesColorAdjRed", "Red:", -100.0f, 100.0f, 5},
                                    {"hdrCurvesColorAdjGreen", "Green:", -100.0f, 100.0f, 10},
                                    {"hdrCurvesColorAdjBlue", "Blue:", -100.0f, 100.0f, 15}};
    for (int i = 0; i < 3; ++i)
        m_sliders[i] = ConfigureSlider(AddControl<CSliderControl>(0, sliders[i].y, 54), sliders[i], 13);
}

void CHDRCurvesColorAdjGroup::UpdateEnabled() {
    // The checkbox for this state belongs to another group, the HDR one, so the property is read
    // from the node. A missing node disables the sliders; the white balance choice is not
    // affected.
    const bool enabled = Has(m_node, "hdrCurvesProcessEnabled");
    for (CSliderControl* slider : m_sliders)
        if (slider) slider->SetEnabled(enabled);
}

void CRLDeconvolutionGroup::CreateControls() {
    SetCaption("RL Sharpen");
    m_enable = AddControl<CCheckBoxControl>(0, 0, 56);
    // Yields "rlDeconvolutionProcessEnabled", the group's id in the table below followed by
    // "Enabled", the same pattern as the HDR group's property.
    m_enable->Bind(FormatString("%sEnabled", "rlDeconvolutionProcess"), valueNone);
    m_enable->SetCaption("Enable RL Sharpen");
    // Ranges differ in kind: the radius may go down to 0, the iterations start at 1, and the
    // threshold is an adjustment to either side of 0.
    const SSliderSetup sliders[] = {{"rlDeconvolutionRadius", "Radius:", 0.0f, 25.0f, 5},
                                    {"rlDeconvolutionIterations", "Intensity:", 1.0f, 100.0f, 10},
                                    {"rlDeconvolutionRelaxAdj", "Threshold:", -50.0f, 50.0f, 15}};
    for (int i = 0; i < 3; ++i)
        m_sliders[i] = ConfigureSlider(AddControl<CSliderControl>(0, sliders[i].y, 56), sliders[i], 15);
}

void CRLDeconvolutionGroup::UpdateEnabled() {
    // Same rule as in the HDR group: the group's own checkbox decides, and its absence means off.
    const bool enabled = m_enable && m_enable->GetChecked();
    for (CSliderControl* slider : m_sliders)
        if (slider) slider->SetEnabled(enabled);
}

// Shared by the two information groups. The array reference fixes the number of text lines at
// exactly three at compile time, because the temperature row has a fixed place at y = 16, directly
// after rows 1, 6 and 11. Another line would need that row moved too.
void CInfoLinesGroup::AddInfoLines(const SInfoLine (&lines)[3], const char* temperatureProperty,
                                   const char* temperatureCaption) {
    for (const SInfoLine& line : lines) {
        CEditControl* edit = AddControl<CEditControl>(0, line.y, 80);
        edit->Bind(line.property, valueString);
        edit->SetCaption(line.caption);
        edit->SetLabelWidth(24);
    }
    CTemperatureControl* temperature = AddControl<CTemperatureControl>(0, 16, 80);
    temperature->Bind(temperatureProperty, valueNone);
    temperature->SetCaption(temperatureCaption);
    temperature->SetLabelWidth(24);
}

void CImageInfoGroup::CreateControls() {
    SetCaption("Capture");
    // The rows are 5 apart and stop at 11 to leave y = 16 to the temperature.
    const SInfoLine lines[] = {{"captureDateDesc", "Date taken:", 1},
                               {"cameraName", "Camera:", 6},
                               {"exposureDesc", "Exposure:", 11}};
    AddInfoLines(lines, "temperature", "CCD temperature:");
}

void CCalibrationGroupInfo::CreateControls() {
    SetCaption("Calibration Frames");
    // Same layout as the capture group, but the properties describe a set of calibration frames.
    const SInfoLine lines[] = {{"calibrationFramesDesc", "Frames:", 1},
                               {"calibrationExposureDesc", "Exposures:", 6},
                               {"masterStatus", "Master:", 11}};
    AddInfoLines(lines, "calibrationTemperature", "Temperatures:");
}

// The first name in a row is an id that CreateCommandGroup understands, and each id it knows has a
// row here. "histogramGroup" has two, on the Home and Brighten tabs, so an id alone does not
// identify a row. In two rows the second name differs from the first: the Home histogram pairs
// with "stackLevelsGroup", the quality plot with "frameTableGroup".
const SCommandGroupEntry kCommandGroupTable[] = {
    {"newStackGroup", "newStackGroup", tabHome},
    {"histogramGroup", "stackLevelsGroup", tabHome},
    {"stackGroup", "stackGroup", tabHome},
    {"alignmentGroup", "alignmentGroup", tabHome},
    {"stackLevelsGroup", "stackLevelsGroup", tabHome},
    {"saveAsGroup", "saveAsGroup", tabHome},
    {"calibrationGroup", "calibrationGroup", tabHome},
    {"histogramGroup", "histogramGroup", tabBrighten},
    {"hdrCurvesProcess", "hdrCurvesProcess", tabBrighten},
    {"hdrCurvesColorAdj", "hdrCurvesColorAdj", tabBrighten},
    {"rlDeconvolutionProcess", "rlDeconvolutionProcess", tabBrighten},
    {"frameTableGroup", "frameTableGroup", tabInfo},
    {"qualityPlotGroup", "frameTableGroup", tabInfo},
    {"frameFiguresGroup", "frameFiguresGroup", tabInfo},
    {"imageInfoGroup", "imageInfoGroup", tabInfo},
};
// Taken from the array's size, 15 at present, so it follows when rows are added or removed.
const int kCommandGroupCount = int(sizeof(kCommandGroupTable) / sizeof(kCommandGroupTable[0]));

// Maps an id to a new group, ignoring case; the caller owns the result. An unknown id gives null,
// so a new kind needs a line here as well as a row in the table. The group is only constructed:
// its controls come from a separate CreateControls call.
std::unique_ptr<ICommandGroup> CreateCommandGroup(const CString& groupId) {
    if (groupId.EqualsNoCase("alignmentGroup")) return std::make_unique<CAlignmentGroup>();
    if (groupId.EqualsNoCase("frameFiguresGroup")) return std::make_unique<CFrameFiguresGroup>();
    if (groupId.EqualsNoCase("frameTableGroup")) return std::make_unique<CFrameTableGroup>();
    if (groupId.EqualsNoCase("qualityPlotGroup")) return std::make_unique<CQualityPlotGroup>();
    if (groupId.EqualsNoCase("calibrationGroup")) return std::make_unique<CCalibrationGroupInfo>();
    if (groupId.EqualsNoCase("hdrCurvesColorAdj")) return std::make_unique<CHDRCurvesColorAdjGroup>();
    if (groupId.EqualsNoCase("hdrCurvesProcess")) return std::make_unique<CHDRCurvesGroup>();
    if (groupId.EqualsNoCase("histogramGroup")) return std::make_unique<CHistogramGroup>();
    if (groupId.EqualsNoCase("imageInfoGroup")) return std::make_unique<CImageInfoGroup>();
    if (groupId.EqualsNoCase("newStackGroup")) return std::make_unique<CNewStackGroup>();
    if (groupId.EqualsNoCase("rlDeconvolutionProcess")) return std::make_unique<CRLDeconvolutionGroup>();
    if (groupId.EqualsNoCase("saveAsGroup")) return std::make_unique<CSaveAsGroup>();
    if (groupId.EqualsNoCase("stackGroup")) return std::make_unique<CStackGroup>();
    if (groupId.EqualsNoCase("stackLevelsGroup")) return std::make_unique<CStackLevelsGroup>();
    return nullptr;
}
