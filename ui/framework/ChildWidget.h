#pragma once
// CChildWidget: the QWidget behind a CChildWindow. It forwards Qt's events to the bound
// object's operations and owns the object (see ChildWindow.h). User-interface thread only.
#include <QWidget>
#include <map>

#include "ui/framework/Bitmap.h"
#include "ui/framework/ChildWindow.h"

class CChildWidget : public QWidget {
public:
    CChildWidget(QWidget* parent, CChildWindow* object, int controlId, unsigned style);
    ~CChildWidget() override;

    CChildWindow* GetObject() const { return m_object; }
    int GetControlId() const { return m_controlId; }
    unsigned GetWindowStyle() const { return m_style; }
    // Detaches the object without calling it (the object is being deleted by its owner).
    void Forget() { m_object = nullptr; }
    // Gives the object its client size unless it already has it.
    void DeliverSize();
    void PrintClient(CDrawContext& dc);
    void StartTimer(int id, int milliseconds);
    void StopTimer(int id);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    void ApplyCursor();
    // Colours of a child control from the object's OnControlColor.
    void ApplyControlColors(QWidget* control);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    template <class F> void Dispatch(F&& call);

    CChildWindow* m_object;
    int m_controlId;
    unsigned m_style;
    CBitmap m_backBuffer;
    std::map<int, int> m_timers; // timer id -> Qt timer id
    SRect m_deliveredSize{-1, -1, -1, -1};
};
