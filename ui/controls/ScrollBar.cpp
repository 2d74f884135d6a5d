/*
 * Turns Qt scroll bars into senders of scroll codes to a CChildWindow or, for the tracking kind,
 * into callers of a function. User actions on a vertical bar go through ScrollCodeOf and Send to
 * the owner, which answers with SetScrollBarInfo or SetScrollBarPosition. Those two block the
 * bar's signals, so a position set by the program is not reported back as a user's move. A
 * vertical bar's handlers keep a bare pointer to the owner, which must outlive the bar.
 */
#include "ui/controls/ScrollBar.h"

#include <QApplication>
#include <QStyle>
#include <algorithm>

#include "base/Exception.h"
#include "ui/framework/QtText.h"

namespace {

// SliderMove has no code and gives -1, because a dragged thumb is reported through sliderMoved and
// sliderReleased instead.
int ScrollCodeOf(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        return scrollLineUp;
    case QAbstractSlider::SliderSingleStepAdd:
        return scrollLineDown;
    case QAbstractSlider::SliderPageStepSub:
        return scrollPageUp;
    case QAbstractSlider::SliderPageStepAdd:
        return scrollPageDown;
    case QAbstractSlider::SliderToMinimum:
        return scrollTop;
    case QAbstractSlider::SliderToMaximum:
        return scrollBottom;
    default:
        return -1;
    }
}

// Stops a CException here, since Qt does not support exceptions passing out of a slot.
void Send(CChildWindow& owner, int code, int position) {
    try {
        owner.OnVScroll(code, position);
    } catch (const CException&) {
    }
}

} // namespace

QScrollBar* CreateVerticalScrollBar(CChildWindow& owner, const SRect& rect, int controlId) {
    QWidget* parent = owner.GetWindow();
    if (!parent) return nullptr;
    QScrollBar* bar = new QScrollBar(Qt::Vertical, parent);
    bar->setObjectName(QString("control%1").arg(controlId));
    bar->setProperty("controlId", controlId);
    bar->setGeometry(ToQRect(rect));
    // Without tracking a drag moves only the slider position, and value() stays at the last
    // position the owner set.
    bar->setTracking(false);
    bar->setFocusPolicy(Qt::NoFocus);
    CChildWindow* target = &owner;
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [bar, target](int action) {
        int code = ScrollCodeOf(action);
        if (code < 0) return;
        // The owner decides the new position; the bar's own step is undone first.
        int position = bar->value();
        // Qt copies the slider position into the value when this handler returns. Resetting it
        // before Send keeps the old value, yet lets a position set inside OnVScroll stand.
        bar->setSliderPosition(position);
        Send(*target, code, position);
    });
    QObject::connect(bar, &QAbstractSlider::sliderMoved, bar,
                     [target](int position) { Send(*target, scrollThumbTrack, position); });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [bar, target]() {
        int position = bar->sliderPosition();
        // Putting the thumb back before Send leaves Qt no difference to apply after the release.
        // With value 10 and a release at 25, the owner gets 25, then scrollEnd with the value it
        // chose.
        bar->blockSignals(true);
        bar->setSliderPosition(bar->value());
        bar->blockSignals(false);
        Send(*target, scrollThumbPosition, position);
        Send(*target, scrollEnd, bar->value());
    });
    bar->show();
    return bar;
}

void SetScrollBarInfo(QScrollBar* bar, int minimum, int maximum, int page, int position) {
    if (!bar) return;
    page = std::max(page, 0);
    // Content 0..99 with a page of 20 gives 80, where the last page shows 80..99. Content shorter
    // than a page gives the minimum, so the bar cannot move and the clamp below keeps valid
    // bounds.
    int highest = std::max(minimum, maximum - std::max(page, 1) + 1);
    bar->blockSignals(true);
    bar->setRange(minimum, highest);
    bar->setPageStep(std::max(page, 1));
    bar->setSingleStep(1);
    bar->setValue(std::clamp(position, minimum, highest));
    bar->blockSignals(false);
}

void SetScrollBarPosition(QScrollBar* bar, int position) {
    if (!bar) return;
    bar->blockSignals(true);
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    bar->blockSignals(false);
}

int GetVerticalScrollBarWidth() {
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// Sets no geometry and does not call show, unlike CreateVerticalScrollBar.
QScrollBar* CreateTrackingScrollBar(CChildWindow& owner, Qt::Orientation orientation, int controlId,
                                    std::function<void(int)> moved) {
    QWidget* parent = owner.GetWindow();
    if (!parent) return nullptr;
    QScrollBar* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(QString("control%1").arg(controlId));
    bar->setProperty("controlId", controlId);
    bar->setTracking(true);
    bar->setFocusPolicy(Qt::NoFocus);
    QObject::connect(bar, &QAbstractSlider::valueChanged, bar, [moved = std::move(moved)](int value) {
        try {
            moved(value);
        } catch (const CException&) {
        }
    });
    return bar;
}
