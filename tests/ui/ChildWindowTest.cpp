/*
 * Exercises the child window framework through a pane that logs what it receives. Qt events, or
 * calls on the pane, go through the window made by CreateChildWindow to the pane's On... methods,
 * and the tests compare the log entries and their order. The window and its pane are tied
 * together: destroying the parent frees both, and deleting the pane removes its window. Most tests
 * create the pane first and then clear the log, so creation entries do not mix with those under
 * test. Keyboard routing uses a host table shared between tests, so hosts are unregistered again.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "base/Exception.h"
#include "ui/controls/PushButton.h"
#include "ui/controls/ScrollBar.h"
#include "ui/framework/ChildWidget.h"
#include "ui/framework/ChildWindow.h"
#include "ui/framework/DrawPrimitives.h"
#include "ui/framework/KeyCodes.h"
#include "ui/framework/KeyboardRouting.h"
#include "ui/framework/ScriptedUserDialogs.h"

namespace {

// A pane that writes every operation it receives into a shared log.
class CProbeWindow : public TChildWindow<CProbeWindow> {
public:
    explicit CProbeWindow(std::vector<std::string>& log, bool failCreate = false)
        : m_log(log), m_failCreate(failCreate) {}
    // The destructor logs too, which lets tests see when the pane is freed and in what order
    // relative to OnDestroy.
    ~CProbeWindow() override { m_log.push_back("deleted"); }

    void OnCreate(const SCreateInfo& info, void* user) override {
        Log("create id=" + std::to_string(info.controlId) + " user=" + (user ? "set" : "null"));
        // Thrown after the entry is logged, so a failed creation still shows that OnCreate was
        // reached.
        if (m_failCreate) throw CException(0, "The pane cannot start.");
    }
    void OnDestroy() override { Log("destroy"); }
    void OnLButtonDown(int x, int y) override { Log("ldown " + Point(x, y)); }
    void OnLButtonUp(int x, int y) override { Log("lup " + Point(x, y)); }
    void OnRButtonDown(int x, int y) override { Log("rdown " + Point(x, y)); }
    void OnRButtonUp(int x, int y) override { Log("rup " + Point(x, y)); }
    void OnMouseMove(int x, int y) override { Log("move " + Point(x, y)); }
    void OnKeyDown(int key) override { Log("key " + std::to_string(key)); }
    void OnChar(int c) override { Log("char " + std::to_string(c)); }
    bool OnMouseWheel(int delta, int x, int y) override {
        Log("wheel " + std::to_string(delta) + " " + Point(x, y));
        // Reports the wheel as handled; the wheel test expects the Qt event to be accepted as a
        // result.
        return true;
    }
    void OnSize(const SRect& r) override { Log("size " + Point(r.Width(), r.Height())); }
    // Ticks are counted instead of logged because their timing varies. The third tick kills the
    // timer from inside its own callback, which the framework has to allow.
    void OnTimer(int id) override {
        ++ticks;
        lastTimer = id;
        if (ticks == 3) KillTimer(id);
    }
    void OnVScroll(int code, int position) override {
        Log("vscroll " + std::to_string(code) + " " + std::to_string(position));
    }
    void OnChildCommand(int id, int code, QWidget*) override {
        Log("command " + std::to_string(id) + " " + std::to_string(code));
    }
    const CBrush* OnControlColor(QWidget*, SControlColors& colors) override {
        colors.text = SColor(255, 255, 255);
        // The brush is returned by pointer, so it is a member that lives as long as the pane and
        // not a local.
        return &m_brush;
    }
    void OnPaint(CDrawContext& dc) override {
        Log("paint " + Point(dc.GetWidth(), dc.GetHeight()));
        // Covers just the top left 10 x 10 pixels, so the rest of the client area shows the
        // background erased before OnPaint.
        FillRectColor(dc, SRect(0, 0, 10, 10), SColor(200, 30, 10));
    }

    int ticks = 0;
    int lastTimer = 0;

private:
    void Log(const std::string& entry) { m_log.push_back(entry); }
    static std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

    // Held by reference and written to even by the destructor, so the log must outlive the pane.
    // In the fixture TearDown deletes the parent, and with it the pane, before the member log is
    // destroyed.
    std::vector<std::string>& m_log;
    bool m_failCreate;
    CBrush m_brush{SColor(68, 68, 68)};
};

// Matches a whole entry, so a search for "key 8" is not satisfied by "key 88".
bool Contains(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

std::string Joined(const std::vector<std::string>& log) {
    std::string s;
    for (const std::string& e : log)
        s += "[" + e + "] ";
    return s;
}

class ChildWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the first QWidget is constructed.
        EnsureApplication();
        parent = new QWidget;
        parent->resize(400, 300);
        // A Qt child counts as visible only while its parent is shown, and the creation test
        // checks isVisible.
        parent->show();
    }
    // A test that deletes the parent itself sets the pointer to null, and deleting null does
    // nothing.
    void TearDown() override { delete parent; }

    // The rectangle holds left, top, right and bottom, so the default is a 200 x 100 window at
    // (10, 20). The window takes over the pane, which is why the fixture never deletes `probe`.
    // The address of the log is passed as the user pointer to give OnCreate something that is not
    // null.
    CProbeWindow* MakeProbe(const SRect& r = SRect(10, 20, 210, 120)) {
        probe = new CProbeWindow(log);
        window = CreateChildWindow(r, parent, 5, 0, probe, &log);
        return probe;
    }

    QWidget* parent = nullptr;
    CProbeWindow* probe = nullptr;
    QWidget* window = nullptr;
    std::vector<std::string> log;
};

TEST_F(ChildWindowTest, CreationCallsOnCreateThenOnSizeAndShowsTheWindow) {
    MakeProbe();
    ASSERT_NE(window, nullptr);
    ASSERT_GE(log.size(), 2u);
    // The order matters to panes: OnCreate runs first, so OnSize can rely on whatever it set up.
    EXPECT_EQ(log[0], "create id=5 user=set");
    EXPECT_EQ(log[1], "size 200,100");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), QRect(10, 20, 200, 100));
    EXPECT_EQ(GetChildWindowObject(window), probe);
    EXPECT_EQ(probe->GetControlId(), 5);
    EXPECT_EQ(probe->GetClientRect(), SRect(0, 0, 200, 100));
}

TEST_F(ChildWindowTest, MouseButtonsAndMovesArriveInClientCoordinates) {
    MakeProbe();
    log.clear();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 60), window->mapToGlobal(QPointF(50, 60)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    std::vector<std::string> expected = {"ldown 30,40", "lup 30,40", "rdown 5,6", "rup 5,6", "move 50,60"};
    std::vector<std::string> buttons;
    // Moves other than the one sent above are dropped, since simulated clicks may bring moves of
    // their own. Button entries are all kept, so an extra press or a wrong order still fails.
    for (const std::string& e : log)
        if (e.rfind("move", 0) != 0 || e == "move 50,60") buttons.push_back(e);
    EXPECT_EQ(buttons, expected) << Joined(log);
}

TEST_F(ChildWindowTest, DoubleClickArrivesAsTwoPresses) {
    MakeProbe();
    log.clear();
    // Qt delivers a double click to widgets as press, release, double-click, release.
    const QEvent::Type sequence[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                     QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease};
    for (QEvent::Type type : sequence) {
        // Qt reports the buttons held after the event, so a release carries none while a press or
        // double click carries the left button.
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(8, 9), window->mapToGlobal(QPointF(8, 9)), Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }
    int presses = 0;
    for (const std::string& e : log)
        presses += e == "ldown 8,9";
    EXPECT_EQ(presses, 2) << Joined(log);
}

TEST_F(ChildWindowTest, KeysArriveAsVirtualKeysAndCharacters) {
    MakeProbe();
    log.clear();
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Delete);
    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_A);
    // The keypad modifier is what separates this key from the plus on the main keyboard; it must
    // arrive as 107, the virtual key of the keypad plus.
    QTest::keyClick(window, Qt::Key_Plus, Qt::KeypadModifier);
    QTest::keyClick(window, Qt::Key_F5);
    std::vector<std::string> keys;
    for (const std::string& e : log)
        if (e.rfind("key", 0) == 0) keys.push_back(e);
    // These are Windows virtual key codes. Tab has to arrive as a key instead of moving the focus,
    // and the A key gives 65 whatever its case, while the typed character arrives separately
    // through OnChar.
    std::vector<std::string> expected = {"key 40", "key 46", "key 9", "key 65", "key 107", "key 116"};
    EXPECT_EQ(keys, expected) << Joined(log);
    EXPECT_TRUE(Contains(log, "char 97")) << "typing a gives the character 'a': " << Joined(log);
}

TEST_F(ChildWindowTest, WheelArrivesWithDeltaAndScreenPosition) {
    MakeProbe();
    log.clear();
    QPointF local(20, 30);
    QPointF global = window->mapToGlobal(local);
    // The delta of -120 is one notch towards the user. The local and screen positions are given
    // separately, and the pane must receive the screen one, cut to whole pixels.
    QWheelEvent wheel(local, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_TRUE(Contains(log, "wheel -120 " + std::to_string(int(global.x())) + "," +
                                  std::to_string(int(global.y()))))
        << Joined(log);
}

TEST_F(ChildWindowTest, TimersTickByIdUntilKilled) {
    MakeProbe();
    probe->SetTimer(100, 5);
    EXPECT_TRUE(probe->HasTimer(100));
    QElapsedTimer clock;
    clock.start();
    // qWait runs the event loop, without which no timer would fire. The limit of 5 seconds ends
    // the test with a failure instead of a hang if ticks never come.
    while (probe->ticks < 3 && clock.elapsed() < 5000)
        QTest::qWait(10);
    EXPECT_EQ(probe->ticks, 3);
    EXPECT_EQ(probe->lastTimer, 100);
    EXPECT_FALSE(probe->HasTimer(100)) << "KillTimer from OnTimer stops it";
    // 60 ms is twelve times the 5 ms interval, enough for a timer that was not really stopped to
    // show another tick.
    QTest::qWait(60);
    EXPECT_EQ(probe->ticks, 3) << "no tick after KillTimer";
}

TEST_F(ChildWindowTest, PaintErasesWithTheBackgroundThenPaintsOffScreen) {
    MakeProbe();
    probe->SetBackgroundColor(SColor(10, 20, 30));
    log.clear();
    // Grabbing the window renders it at once, so the test does not have to wait for a paint event.
    QImage shot = window->grab().toImage();
    EXPECT_TRUE(Contains(log, "paint 200,100")) << Joined(log);
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(200, 30, 10)) << "what OnPaint drew";
    EXPECT_EQ(shot.pixelColor(100, 50), QColor(10, 20, 30)) << "the erased background";

    CBitmap print;
    print.Create32(200, 100);
    CMemoryDC dc(print);
    // Prints into a bitmap of the client size. Both the erased background and the OnPaint output
    // must appear here too, so printing cannot skip the erase step.
    probe->PrintClient(dc);
    EXPECT_EQ(ColorAt(print, 3, 3), SColor(200, 30, 10));
    EXPECT_EQ(ColorAt(print, 150, 80), SColor(10, 20, 30));
}

TEST_F(ChildWindowTest, MoveWindowDeliversTheNewClientSize) {
    MakeProbe();
    log.clear();
    probe->MoveWindow(SRect(0, 0, 120, 70));
    // The log is read without running the event loop, so the new size has to be delivered before
    // MoveWindow returns.
    EXPECT_TRUE(Contains(log, "size 120,70")) << Joined(log);
    EXPECT_EQ(probe->GetClientRect(), SRect(0, 0, 120, 70));
}

TEST_F(ChildWindowTest, DestroyingTheParentCallsOnDestroyThenDeletesTheObject) {
    MakeProbe();
    log.clear();
    delete parent;
    // Keeps TearDown from deleting the parent twice. After this point `window` and `probe` are
    // dangling as well and must not be used.
    parent = nullptr;
    std::vector<std::string> expected = {"destroy", "deleted"};
    EXPECT_EQ(log, expected);
}

TEST_F(ChildWindowTest, DeletingTheObjectDestroysItsWindowWithoutOnDestroy) {
    MakeProbe();
    // QPointer turns null when its widget is destroyed, which makes it possible to ask about the
    // window after it is gone.
    QPointer<QWidget> guard(window);
    log.clear();
    delete probe;
    EXPECT_TRUE(guard.isNull());
    // There is no "destroy" entry: once the destructor of CProbeWindow has finished, a call made
    // from a base class destructor can no longer reach its OnDestroy. Cleanup that has to happen
    // on this path belongs in the pane's destructor.
    std::vector<std::string> expected = {"deleted"};
    EXPECT_EQ(log, expected);
}

TEST_F(ChildWindowTest, FailingOnCreateShowsErrorAndTheWindowDoesNotAppear) {
    // Must be in place before the failing call, so that the error message is recorded here and can
    // be inspected.
    CScriptedUserDialogs dialogs;
    CProbeWindow* failing = new CProbeWindow(log, true);
    QWidget* created = CreateChildWindow(SRect(0, 0, 50, 50), parent, 7, 0, failing);
    EXPECT_EQ(created, nullptr);
    ASSERT_EQ(dialogs.CountQuestions(questionMessageBox), 1);
    const SRecordedQuestion* shown = dialogs.GetLastQuestion(questionMessageBox);
    EXPECT_STREQ(shown->caption.c_str(), "Error");
    EXPECT_STREQ(shown->text.c_str(), "The pane cannot start.");
    EXPECT_EQ(shown->flags & messageIconMask, unsigned(messageIconError));
    EXPECT_EQ(shown->owner, parent) << "the message is owned by the parent window";
    EXPECT_TRUE(parent->findChildren<CChildWidget*>().isEmpty()) << "no window was left behind";
    // The failed pane gets OnDestroy and is then deleted by CreateChildWindow, so `failing` must
    // not be touched afterwards. No size entry appears because OnSize would follow a successful
    // OnCreate.
    std::vector<std::string> expected = {"create id=7 user=null", "destroy", "deleted"};
    EXPECT_EQ(log, expected);
}

TEST_F(ChildWindowTest, PushButtonClickReachesOnChildCommandWithControlColours) {
    MakeProbe();
    CPushButton* button = CreateChildButton(*probe, SRect(4, 4, 124, 84), "Add Images...", 100, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->palette().color(QPalette::Button), QColor(68, 68, 68)) << "OnControlColor's brush";
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(255, 255, 255));
    log.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    // The click arrives as the id given at creation and the code 0, with no mouse entries, because
    // the button handles the mouse itself.
    std::vector<std::string> expected = {"command 100 0"};
    EXPECT_EQ(log, expected);

    CImageList icons;
    icons.Create(48, 48);
    CBitmap strip;
    MakeFilledBitmap(strip, 48, 48, 0xFF00FF00u);
    icons.Add(strip, nullptr, 0, 0);
    button->SetImageList(&icons);
    QImage shot = button->grab().toImage();
    // The button is 120 x 80, so a centred 48 pixel icon covers columns 36 to 83 and x = 60 is its
    // middle.
    EXPECT_EQ(shot.pixelColor(60, 20), QColor(0, 255, 0)) << "the icon sits centred above the caption";
    // The button is destroyed in TearDown, after the local image list, so the list is detached
    // while it still exists.
    button->SetImageList(nullptr);
}

TEST_F(ChildWindowTest, ScrollBarActionsArriveAsScrollCodesAndTheOwnerMovesTheBar) {
    MakeProbe();
    QScrollBar* bar = CreateVerticalScrollBar(*probe, SRect(180, 0, 200, 100), 100);
    ASSERT_NE(bar, nullptr);
    // The arguments are minimum, maximum, page size and position, so the highest position is 500 -
    // 100 + 1 = 401.
    SetScrollBarInfo(bar, 0, 500, 100, 40);
    EXPECT_EQ(bar->maximum(), 401) << "highest position is maximum - page + 1";
    log.clear();
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(bar->value(), 40) << "the bar does not move by itself";
    // Imitates a drag with the thumb: press, move to 250, release.
    bar->setSliderDown(true);
    bar->setSliderPosition(250);
    bar->setSliderDown(false);
    // The codes are those of Windows: 1 is a line down, 2 a page up, 5 a thumb being dragged, 4 a
    // thumb released and 8 the end of scrolling. The drag entries carry the dragged position 250,
    // while the last one shows 40 again because this pane never moved the bar.
    std::vector<std::string> expected = {"vscroll 1 40", "vscroll 2 40", "vscroll 5 250", "vscroll 4 250",
                                         "vscroll 8 40"};
    EXPECT_EQ(log, expected);
    SetScrollBarPosition(bar, 260);
    EXPECT_EQ(bar->value(), 260);
}

TEST_F(ChildWindowTest, KeyboardRoutingSendsTabEnterEscapeToTheRegisteredHost) {
    MakeProbe();
    InstallKeyboardRouting(QCoreApplication::instance());
    // The edit is a child of the pane's window, so its keys can be redirected to the host above
    // it. Enter and Escape go to the pane, while X stays and ends up as text.
    QLineEdit* edit = new QLineEdit(window);
    edit->show();
    bool returnPressed = false;
    QObject::connect(edit, &QLineEdit::returnPressed, [&] { returnPressed = true; });
    ASSERT_TRUE(RegisterKeyboardHost(window));
    log.clear();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_X);
    UnregisterKeyboardHost(window);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(Contains(log, "key 13")) << Joined(log);
    EXPECT_TRUE(Contains(log, "key 27")) << Joined(log);
    EXPECT_FALSE(Contains(log, "key 88")) << "other keys stay with the control: " << Joined(log);
    EXPECT_EQ(edit->text(), "x");
    EXPECT_TRUE(returnPressed) << "after unregistering, Enter reaches the control again";
}

TEST(KeyboardRouting, TableHoldsAtMostEightHosts) {
    EnsureApplication();
    std::vector<std::unique_ptr<QWidget>> hosts;
    // Makes one widget more than the table has room for, so the last one can be refused and then
    // accepted once a slot is free.
    for (int i = 0; i < kMaxKeyboardHosts + 1; ++i)
        hosts.push_back(std::make_unique<QWidget>());
    for (int i = 0; i < kMaxKeyboardHosts; ++i)
        EXPECT_TRUE(RegisterKeyboardHost(hosts[size_t(i)].get())) << i;
    // If a repeated registration took a slot or failed, hosts could not register twice without
    // harm. The refusal that follows shows that the table is full.
    EXPECT_TRUE(RegisterKeyboardHost(hosts[0].get())) << "registering again takes no new slot";
    EXPECT_FALSE(RegisterKeyboardHost(hosts[kMaxKeyboardHosts].get()));
    UnregisterKeyboardHost(hosts[3].get());
    EXPECT_TRUE(RegisterKeyboardHost(hosts[kMaxKeyboardHosts].get()));
    // Empties the shared table before the widgets are destroyed, so no entry points to a deleted
    // widget. Host 3 was removed above, so unregistering a host that is not in the table has to be
    // harmless.
    for (auto& host : hosts)
        UnregisterKeyboardHost(host.get());
}

} // namespace
