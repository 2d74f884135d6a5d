/*
 * Checks the command pane's controls against a fake node: where they are placed, what text or
 * picture they show, and which mouse events write to the node. A typical test fills the node's
 * maps, calls Build to make a group under a real pane, calls the mouse handlers directly and reads
 * back both control and node. Build refreshes the controls once at its end, so a later change in
 * the node needs another refresh before the shown text is compared. One test lets the pane build
 * its own groups and route the events, and the temperature format and histogram heights are tested
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <functional>
#include <memory>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "ui/controls/CheckBoxControl.h"
#include "ui/controls/ChoiceControl.h"
#include "ui/controls/EditControl.h"
#include "ui/controls/HistogramControl.h"
#include "ui/controls/SliderControl.h"
#include "ui/controls/TemperatureControl.h"
#include "ui/framework/VisualStyle.h"
#include "ui/panes/CommandPane.h"
#include "workspace/WorkspaceDoc.h"

namespace {

// A group whose controls the test makes.
class CTestGroup : public ICommandGroup {
public:
    // The callables passed in capture test locals by reference, and the group keeps its copy after
    // those locals are gone. CreateControls must therefore run only while Build is still on the
    // stack.
    explicit CTestGroup(std::function<void(CTestGroup&)> make) : m_make(std::move(make)) {}
    void CreateControls() override { m_make(*this); }
    // Makes AddControl callable from a test. Position and size are in layout units; -1 leaves a
    // dimension at the control's default.
    template <class T> T* Add(int x, int y, int w = -1, int h = -1) { return AddControl<T>(x, y, w, h); }

private:
    std::function<void(CTestGroup&)> m_make;
};

class CommandControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_host = std::make_unique<QWidget>();
        m_pane = new CCommandPaneUI;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // m_pane without checking it.
        ASSERT_NE(CreateChildWindow(SRect(0, 0, 600, 123), m_host.get(), 101, 0, m_pane), nullptr);
        m_pane->SetStyle(&SharedStyle());
    }
    void TearDown() override {
        // The group was created with a pointer to the pane, so it goes before the host that holds
        // the pane's window.
        m_group.reset();
        m_host.reset();
    }
    // Builds the group at the pane's origin row (top 18) over the test node.
    void Build(std::function<void(CTestGroup&)> make) {
        // A second Build in the same test replaces the group, so control pointers must be taken
        // again from the new one.
        m_group = std::make_unique<CTestGroup>(std::move(make));
        // The group's top of 18 is what separates a control's GetRect from its GetPaneRect: a
        // control at y 22 in the group is at y 40 in the pane.
        m_group->Create(&SharedStyle(), m_pane, SRect(0, 18, 400, 123), &m_node);
        // Loads the values the test put in the node before Build; without it the controls would
        // not have been refreshed from the node.
        m_group->RefreshControls();
    }
    // Width and label are in units of four pixels, so 70 and 4 give a slider 280 pixels wide with
    // a 16 pixel label. The slider is bound to "level", the key the tests set in the node's
    // floats.
    CSliderControl* MakeSlider(float minimum, float maximum, int width, int label) {
        CSliderControl* slider = nullptr;
        Build([&](CTestGroup& group) {
            slider = group.Add<CSliderControl>(0, 5, width);
            slider->Bind("level", valueNone);
            slider->SetLabelWidth(label);
            slider->SetRange(minimum, maximum);
        });
        return slider;
    }

    std::unique_ptr<QWidget> m_host;
    CCommandPaneUI* m_pane = nullptr;
    // Outlives the group and the pane's host, which TearDown drops first, so the pointers handed
    // to them stay valid.
    CFakeNode m_node{4, "stack", true};
    std::unique_ptr<CTestGroup> m_group;
};

TEST_F(CommandControlsTest, PlaceUsesUnitsOfFourPixels) {
    ICommandControl* control = nullptr;
    Build([&](CTestGroup& group) { control = group.Add<CEditControl>(3, 5); });
    // Units are scaled by 4 and then shifted by 4 pixels across and 2 down: x is 3 * 4 + 4 = 16
    // and y is 5 * 4 + 2 = 22.
    EXPECT_EQ(control->GetRect(), SRect(16, 22, 16 + 80, 22 + 16)) << "default size 20 x 4 units";
    EXPECT_EQ(control->GetPaneRect(), SRect(16, 40, 96, 56));
}

TEST_F(CommandControlsTest, SliderLayoutAndKnobFollowTheValue) {
    m_node.floats["level"] = 25.0f;
    CSliderControl* slider = MakeSlider(-50.0f, 50.0f, 70, 4);
    const SRect r = slider->GetPaneRect();
    // The 20 pixels before the track are the 16 pixel label and a gap of 4. From the right edge
    // inwards come the plus button (8), the value box (32), the minus button (8) and a gap of 8,
    // which makes the 56 taken off the right.
    EXPECT_EQ(slider->GetTrack(), SRect(r.left + 20, r.top, r.right - 56, r.bottom));
    EXPECT_EQ(slider->GetMinusButton(), SRect(r.right - 48, r.top, r.right - 40, r.bottom));
    EXPECT_EQ(slider->GetValueBox(), SRect(r.right - 40, r.top, r.right - 8, r.bottom));
    EXPECT_EQ(slider->GetPlusButton(), SRect(r.right - 8, r.top, r.right, r.bottom));
    // The slider runs from 4 to 284, so the track runs from 24 to 228, 204 wide. Two pixels less
    // is the knob's travel, 202.
    const int c = slider->GetTrack().Width() - 2;
    ASSERT_EQ(c, 202);
    // 25 lies 75 above the minimum, and one pixel stands for 100 / 202 of the range, so the knob
    // is 151.5 pixels along, cut to 151. Repeating the division in float keeps the rounding the
    // same on both sides.
    EXPECT_EQ(slider->GetKnobX(), slider->GetTrack().left + int(75.0f / (100.0f / 202.0f)));
    EXPECT_EQ(slider->GetValueText(), CString("25.0"));
    m_node.floats["level"] = 80.0f;
    slider->RefreshValue();
    EXPECT_EQ(slider->GetKnobX(), slider->GetTrack().left) << "a value outside the range puts the knob left";
}

TEST_F(CommandControlsTest, SliderTrackEndsGiveTheRangeEndsAndValuesSnapToTenths) {
    CSliderControl* slider = MakeSlider(-50.0f, 50.0f, 70, 4);
    const SRect track = slider->GetTrack();
    EXPECT_EQ(slider->SliderValueAt(track.left).value(), -50.0f) << "left end";
    // The last position is track.right - 2, the knob's full travel of 202 pixels from the left
    // end.
    EXPECT_EQ(slider->SliderValueAt(track.right - 2).value(), 50.0f) << "right end";
    // One pixel is about 0.495, so the raw value one pixel in is -49.505, which has to come out as
    // a whole tenth. The tolerance is there because a float cannot hold most tenths exactly.
    for (int p = track.left; p <= track.right - 2; ++p) {
        const float v = slider->SliderValueAt(p).value();
        ASSERT_GE(v, -50.0f);
        ASSERT_LE(v, 50.0f);
        ASSERT_NEAR(v * 10.0f, std::round(v * 10.0f), 1e-3) << "value " << v << " at track x " << p;
    }
    EXPECT_LE(slider->SliderValueAt(track.left + 1).value(), slider->SliderValueAt(track.left + 2).value());
}

TEST_F(CommandControlsTest, SliderDragWritesWhereItIsReleased) {
    m_node.floats["level"] = 0.0f;
    CSliderControl* slider = MakeSlider(-50.0f, 50.0f, 70, 4);
    const SRect track = slider->GetTrack();
    const int knob = slider->GetKnobX();
    const int y = track.top + 4;
    slider->OnLButtonDown(knob, y);
    ASSERT_TRUE(slider->IsDragging());
    // The handlers take any x, so a point far outside the track stands for a mouse that left the
    // control during the drag.
    slider->OnMouseMove(knob - 500, y);
    slider->OnLButtonUp(knob - 500, y);
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_EQ(m_node.floats["level"], -50.0f) << "dragged past the left end";
    EXPECT_EQ(slider->GetValueText(), CString("-50.0"));

    // Pressing 2 pixels right of the knob's position still takes hold of it. No move is sent, so
    // the release point alone has to decide the value.
    slider->OnLButtonDown(slider->GetKnobX() + 2, y);
    slider->OnLButtonUp(slider->GetKnobX() + 2 + 1000, y);
    EXPECT_EQ(m_node.floats["level"], 50.0f) << "dragged past the right end";

    const int writes = m_node.floatWrites;
    // The write count shows what the value alone cannot: writing 50 again would leave the same
    // number. The release x is read after the move, so the check also relies on GetKnobX staying
    // at the stored value's place during a drag.
    slider->OnLButtonDown(slider->GetKnobX(), y);
    slider->OnMouseMove(slider->GetKnobX() - 30, y);
    slider->OnLButtonUp(slider->GetKnobX(), y);
    EXPECT_EQ(m_node.floatWrites, writes) << "a drag released where it started writes nothing";
    EXPECT_EQ(m_node.floats["level"], 50.0f);
}

TEST_F(CommandControlsTest, SliderButtonsStepByATenthWithinTheRange) {
    // A step of a tenth would give 50.05, past the maximum, so the result is held at 50. The next
    // step down then gives 49.9.
    m_node.floats["level"] = 49.95f;
    CSliderControl* slider = MakeSlider(-50.0f, 50.0f, 70, 4);
    const SRect plus = slider->GetPlusButton();
    const SRect minus = slider->GetMinusButton();
    slider->OnLButtonDown(plus.left + 1, plus.top + 1);
    slider->OnLButtonUp(plus.left + 1, plus.top + 1);
    EXPECT_EQ(m_node.floats["level"], 50.0f) << "held at the maximum";
    slider->OnLButtonDown(minus.left + 1, minus.top + 1);
    slider->OnLButtonUp(minus.left + 1, minus.top + 1);
    EXPECT_FLOAT_EQ(m_node.floats["level"], 49.9f);
    const int writes = m_node.floatWrites;
    // Pressed on minus and released on plus: neither button may act, since a click counts only
    // when it ends on the button it began on.
    slider->OnLButtonDown(minus.left + 1, minus.top + 1);
    slider->OnLButtonUp(plus.left + 1, plus.top + 1);
    EXPECT_EQ(m_node.floatWrites, writes) << "released off the pressed button";
    // The node changes here without a refresh, so the step has to start from the node's current
    // value. Starting from the 49.9 written before would give 49.8 instead of the minimum.
    m_node.floats["level"] = -49.95f;
    slider->OnLButtonDown(minus.left + 1, minus.top + 1);
    slider->OnLButtonUp(minus.left + 1, minus.top + 1);
    EXPECT_EQ(m_node.floats["level"], -50.0f) << "held at the minimum";
}

TEST_F(CommandControlsTest, DisabledSliderOrEmptyRangeIgnoresTheUser) {
    // With both ends at 10 there is no span to divide by. SliderValueAt answers with no value, and
    // the knob rests at the left end.
    CSliderControl* slider = MakeSlider(10.0f, 10.0f, 70, 4);
    EXPECT_FALSE(slider->SliderValueAt(slider->GetTrack().left + 5).has_value()) << "empty range";
    EXPECT_EQ(slider->GetKnobX(), slider->GetTrack().left);
    slider = MakeSlider(0.0f, 100.0f, 70, 4);
    slider->SetEnabled(false);
    slider->OnLButtonDown(slider->GetKnobX(), slider->GetTrack().top + 2);
    EXPECT_FALSE(slider->IsDragging());
    const SRect plus = slider->GetPlusButton();
    slider->OnLButtonDown(plus.left + 1, plus.top + 1);
    slider->OnLButtonUp(plus.left + 1, plus.top + 1);
    // The fixture and its node are new for each test, so zero covers the knob press and the plus
    // click together.
    EXPECT_EQ(m_node.floatWrites, 0);
}

TEST(TemperatureFormat, FormatsEachUnitWithSignAndSuffix) {
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the C would be read as part of the escape. The two bytes are the degree sign in
    // UTF-8.
    const CString celsius = " \xC2\xB0"
                            "C";
    const CString fahrenheit = " \xC2\xB0"
                               "F";
    // Inputs are in Celsius. A result above zero gets a plus, and zero gets no sign, as with
    // -273.15, which is 0.0 K. Freezing point gives +32.0 in Fahrenheit, and -40 is the same in
    // both scales. 20 degrees is 293.15 K, which a float holds slightly below that, so one decimal
    // gives 293.1.
    const struct {
        float t;
        int unit;
        bool suffix;
        CString text;
    } cases[] = {
        {-10.0f, unitCelsius, true, "-10.0" + celsius},
        {5.0f, unitCelsius, false, "+5.0"},
        {0.0f, unitFahrenheit, true, "+32.0" + fahrenheit},
        {0.0f, unitCelsius, true, "0.0" + celsius},
        {-40.0f, unitFahrenheit, true, "-40.0" + fahrenheit},
        {-273.15f, unitKelvin, true, "0.0 K"},
        {20.0f, unitKelvin, false, "+293.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTemperature(c.t, c.unit, c.suffix), c.text)
            << "t " << c.t << " unit " << c.unit << " suffix " << c.suffix;
}

TEST_F(CommandControlsTest, TemperatureShowsTheRangeAndAClickSwitchesTheUnit) {
    CTemperatureControl* temperature = nullptr;
    Build([&](CTestGroup& group) {
        temperature = group.Add<CTemperatureControl>(0, 16, 80);
        temperature->Bind("temperature", valueNone);
    });
    EXPECT_EQ(temperature->GetText(unitCelsius), CString("-")) << "never set";
    m_node.temperature = SPropertyRange{5.0f, 7.5f};
    temperature->RefreshValue();
    EXPECT_EQ(temperature->GetText(unitCelsius), CString("+5.0 to +7.5 \xC2\xB0"
                                                         "C"));
    // Equal ends collapse to a single value instead of "-10.0 to -10.0".
    m_node.temperature = SPropertyRange{-10.0f, -10.0f};
    temperature->RefreshValue();
    EXPECT_EQ(temperature->GetText(unitCelsius), CString("-10.0 \xC2\xB0"
                                                         "C"));
    EXPECT_EQ(m_pane->GetTemperatureUnit(), unitCelsius);
    // The press alone switches, without a release, and the point is outside the control's own
    // rectangle, so the control does not test it. The unit is kept by the pane, and two clicks
    // return to Celsius, so Kelvin is not part of the cycle.
    temperature->OnLButtonDown(1, 1);
    EXPECT_EQ(m_pane->GetTemperatureUnit(), unitFahrenheit);
    temperature->OnLButtonDown(1, 1);
    EXPECT_EQ(m_pane->GetTemperatureUnit(), unitCelsius);
}

TEST_F(CommandControlsTest, EditShowsFloatsStringsAndUnknownKinds) {
    CEditControl* edits[3] = {};
    Build([&](CTestGroup& group) {
        edits[0] = group.Add<CEditControl>(0, 0);
        edits[0]->Bind("notAProperty", valueFloat);
        edits[1] = group.Add<CEditControl>(0, 5);
        edits[1]->Bind("cameraName", valueString);
        edits[2] = group.Add<CEditControl>(0, 10);
        edits[2]->Bind("cameraName", 7);
    });
    EXPECT_EQ(edits[0]->GetText(), CString("0.00")) << "an unknown float property";
    // Controls bind with mixed-case names, but keys in the fake node's maps are written in lower
    // case.
    m_node.strings["cameraname"] = "DSI Pro III";
    m_group->RefreshControls();
    EXPECT_EQ(edits[1]->GetText(), CString("DSI Pro III"));
    EXPECT_EQ(edits[2]->GetText(), CString("???"));
}

TEST_F(CommandControlsTest, CheckBoxTogglesOnlyWhenReleasedInsideTheBox) {
    m_node.bools["usedrizzle"] = false;
    CCheckBoxControl* box = nullptr;
    Build([&](CTestGroup& group) {
        box = group.Add<CCheckBoxControl>(0, 5, 34);
        box->Bind("useDrizzle", valueNone);
    });
    const SRect r = box->GetBox();
    EXPECT_EQ(r, SRect(box->GetPaneRect().left, box->GetPaneRect().top, box->GetPaneRect().left + 16,
                       box->GetPaneRect().bottom));
    // The control is 136 pixels wide but only its first 16 are the box, so this point is on the
    // control and still must not press it.
    box->OnLButtonDown(r.left + 20, r.top + 2);
    EXPECT_FALSE(box->IsPressed()) << "a press beside the box";
    box->OnLButtonDown(r.left + 2, r.top + 2);
    EXPECT_TRUE(box->IsPressedInside());
    // Moving out shows the box as not pressed inside, and the release at the same place then
    // leaves the property alone.
    box->OnMouseMove(r.left + 40, r.top + 2);
    EXPECT_FALSE(box->IsPressedInside());
    box->OnLButtonUp(r.left + 40, r.top + 2);
    EXPECT_FALSE(m_node.bools["usedrizzle"]) << "released outside";
    box->OnLButtonDown(r.left + 2, r.top + 2);
    box->OnLButtonUp(r.left + 3, r.top + 3);
    EXPECT_TRUE(m_node.bools["usedrizzle"]);
    EXPECT_TRUE(box->GetChecked());
}

TEST_F(CommandControlsTest, ChoiceMovesToTheNextChoiceOnAClickInItsField) {
    m_node.ints["rejection"] = 0;
    CChoiceControl* choice = nullptr;
    Build([&](CTestGroup& group) {
        choice = group.Add<CChoiceControl>(0, 15, 34);
        choice->Bind("rejection", valueNone);
        choice->SetLabelWidth(14);
        choice->SetChoices({CString("None"), CString("Sigma"), CString("Winsorized"), CString("Median")});
    });
    const SRect field = choice->GetField();
    // The label is 14 units, 56 pixels, and the field follows with no gap, unlike the slider's
    // track.
    EXPECT_EQ(field.left, choice->GetPaneRect().left + 56) << "the field starts after the label";
    EXPECT_EQ(choice->GetText(), CString("None"));
    // The rows run in order on one control, so each starts from the choice the row before left.
    // The second and third rows must change nothing and repeat Sigma; the last row wraps from
    // index 3 to 0.
    const struct {
        int pressX, releaseX;
        int expected;
        const char* text;
    } clicks[] = {
        {field.left + 2, field.left + 3, 1, "Sigma"},
        {field.left - 10, field.left + 3, 1, "Sigma"}, // pressed on the label
        {field.left + 2, field.right + 20, 1, "Sigma"}, // released outside
        {field.left + 2, field.left + 3, 2, "Winsorized"},
        {field.left + 2, field.left + 3, 3, "Median"},
        {field.left + 2, field.left + 3, 0, "None"}, // after the last, the first
    };
    for (const auto& c : clicks) {
        choice->OnLButtonDown(c.pressX, field.top + 2);
        choice->OnLButtonUp(c.releaseX, field.top + 2);
        EXPECT_EQ(m_node.ints["rejection"], c.expected) << "after a click ending on " << c.text;
        EXPECT_EQ(choice->GetText(), CString(c.text));
    }
    m_node.ints["rejection"] = 9;
    m_group->RefreshControls();
    EXPECT_EQ(choice->GetText(), CString("???")) << "a value outside the choices";
}

TEST_F(CommandControlsTest, PaneRoutesPressMoveAndReleaseToTheCapturedControl) {
    m_node.bools["hdrcurvesprocess"] = true;
    m_node.bools["hdrcurvesprocessenabled"] = true;
    m_node.floats["hdrcurveslightadj"] = 0.0f;
    // The pane makes its own groups from the node's flags here, so Build is not used and m_group
    // stays empty.
    m_pane->SetNode(&m_node);
    m_pane->SelectTab(tabBrighten);
    ICommandGroup* hdr = m_pane->FindGroup("HDR Brighten", tabBrighten);
    ASSERT_NE(hdr, nullptr);
    auto* light = dynamic_cast<CSliderControl*>(hdr->GetControl(2));
    ASSERT_NE(light, nullptr);
    // The slider is found by its index in the group. This check stops the test if the controls are
    // put in another order.
    ASSERT_EQ(light->GetProperty(), CString("hdrCurvesLightAdj"));
    EXPECT_TRUE(light->IsEnabled());
    const int y = light->GetTrack().top + 3;
    m_pane->OnLButtonDown(light->GetKnobX(), y);
    EXPECT_EQ(m_pane->GetCapturedControl(), light);
    // The point is beyond the track, so the event reaches the slider through the capture and not
    // by its position. The release there gives the top of the range, 50, and ends the capture.
    m_pane->OnMouseMove(light->GetTrack().right + 50, y);
    m_pane->OnLButtonUp(light->GetTrack().right + 50, y);
    EXPECT_EQ(m_pane->GetCapturedControl(), nullptr);
    EXPECT_EQ(m_node.floats["hdrcurveslightadj"], 50.0f);

    m_node.bools["hdrcurvesprocessenabled"] = false;
    // A refresh must update the existing controls and not rebuild the groups, as the pointer to
    // the slider is used again below.
    m_pane->RefreshControls();
    EXPECT_FALSE(light->IsEnabled()) << "the sliders follow the group's check box";
}

TEST(HistogramColumns, HeightIsSixTimesTheLogOfTheColumnCount) {
    CImagePlane16 plane;
    // A single row of 152 samples, exactly the 148 + 1 + 3 filled below. A column covers 256
    // levels, so 1290 falls in column 5.
    plane.Allocate("histogram", 152, 1);
    // 148 samples in column 5 (levels 1280..1535), 1 in column 7, 3 in column 9.
    for (int i = 0; i < 148; ++i)
        plane.Row(0)[i] = 1290;
    plane.Row(0)[148] = 7 * 256 + 3;
    for (int i = 149; i < 152; ++i)
        plane.Row(0)[i] = 9 * 256 + 100;
    CImageHistogram histogram;
    BuildHistogram(histogram, plane);
    EXPECT_EQ(HistogramColumnHeight(histogram, 5, 100), 29) << "trunc(6 ln 148)";
    // The logarithm of 1 is 0, so a lone sample looks the same as an empty column, whose count of
    // 0 has no logarithm and needs its own case.
    EXPECT_EQ(HistogramColumnHeight(histogram, 7, 100), 0) << "one sample";
    EXPECT_EQ(HistogramColumnHeight(histogram, 9, 100), 6) << "trunc(6 ln 3)";
    EXPECT_EQ(HistogramColumnHeight(histogram, 6, 100), 0) << "empty";
    EXPECT_EQ(HistogramColumnHeight(histogram, 5, 20), 20) << "held at the control's height";
    EXPECT_EQ(HistogramColumnHeight(CImageHistogram(), 5, 100), 0) << "no bins";
}

TEST_F(CommandControlsTest, ColourHistogramLayersWhiteMixAndTheHighestChannel) {
    // Column 0 heights: red trunc(6 ln 148) = 29, green trunc(6 ln 3) = 6, blue trunc(6 ln 20) = 17.
    auto make = [](int count) {
        CImagePlane16 plane;
        plane.Allocate("c", count, 1);
        // Level 100 lies in column 0, so the sample count alone sets the height of the one column
        // under test.
        for (int i = 0; i < count; ++i)
            plane.Row(0)[i] = 100;
        CImageHistogram histogram;
        BuildHistogram(histogram, plane);
        return histogram;
    };
    m_node.channels = {SChannelInfo{channelRed, 60, 0}, SChannelInfo{channelGreen, 60, 0},
                       SChannelInfo{channelBlue, 60, 0}};
    // Matched to the channels by index: red has 148 samples, green 3 and blue 20.
    m_node.histograms = {make(148), make(3), make(20)};
    CHistogramControl* control = nullptr;
    Build([&](CTestGroup& group) { control = group.Add<CHistogramControl>(0, 0, 65, 21); });
    EXPECT_EQ(control->GetMode(), histogramColour);
    ASSERT_EQ(control->GetHistogramCount(), 3);

    CBitmap bitmap;
    MakeFilledBitmap(bitmap, 300, 100, 0);
    CDrawContext dc(&bitmap);
    const SRect r(0, 0, 260, 84);
    control->Paint(dc, r);
    // The frame takes x 0 and 257, leaving 256 columns between, so column 0 is drawn at x 1. A
    // column of height h fills the rows from base - 1 up to base - h, which is why each colour is
    // checked at its last row and the row above it.
    const int x = 1, base = 83;
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 1)), Describe(SColor(255, 255, 255))) << "up to green's 6";
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 6)), Describe(SColor(255, 255, 255)));
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 7)), Describe(SColor(255, 0, 255))) << "red with blue to 17";
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 17)), Describe(SColor(255, 0, 255)));
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 18)), Describe(SColor(255, 0, 0))) << "red alone to 29";
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 29)), Describe(SColor(255, 0, 0)));
    EXPECT_EQ(Describe(ColorAt(bitmap, x, base - 30)), Describe(SColor(0, 0, 0))) << "above the column";
    EXPECT_EQ(Describe(ColorAt(bitmap, 0, 40)), Describe(SColor(145, 145, 145))) << "frame";
    EXPECT_EQ(Describe(ColorAt(bitmap, 257, 40)), Describe(SColor(145, 145, 145))) << "frame, 258 wide";

    m_node.channels = {SChannelInfo{channelLuminance, 60, 0}};
    m_node.histograms = {make(148)};
    // The mode follows the node's channels at each refresh: a lone luminance channel switches the
    // same control from colour to luminance.
    control->RefreshValue();
    EXPECT_EQ(control->GetMode(), histogramLuminance);
    EXPECT_EQ(control->GetHistogramCount(), 1);
}

} // namespace
