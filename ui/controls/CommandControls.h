#pragma once
// ICommandControl: the base of the controls that the command groups place in the command
// pane. Each control is bound to one named property of its group's node (or, for buttons, to
// a command name the group turns into a main window command); all but the buttons are drawn
// by the program into the pane's off-screen bitmap and receive the pane's mouse events (in
// pane coordinates) while they hold the pointer capture. Values are re-read from the node at
// every refresh and every change is written back to the node at once.
//
// Layout: a control placed at (x, y) with size (w, h), in units of 4 pixels, occupies left =
// 4x + 4, top = 4y + 2, right = left + 4w, bottom = top + 4h relative to its group's top-left
// corner; -1 takes the kind's default size.
//
// Threading: the user-interface thread only.
#include <QWidget>

#include "base/CString.h"
#include "ui/framework/Geometry.h"
#include "ui/framework/MemoryDC.h"

class ICommandGroup;
class ICommandControlHost;
class IImageNode;
struct SVisualStyle;

// Value kinds of a bound edit control.
enum EControlValueKind {
    valueNone = -1,
    valueFloat = 2,
    valueString = 3,
};

class ICommandControl {
public:
    explicit ICommandControl(ICommandGroup* group) : m_group(group) {}
    ICommandControl(const ICommandControl&) = delete;
    ICommandControl& operator=(const ICommandControl&) = delete;

    virtual ~ICommandControl();
    virtual bool GetChecked();
    virtual void Bind(const CString& name, int valueKind);
    virtual void SetIcon(int iconList);
    virtual void SetCaption(const CString& text);
    virtual void SetLabelWidth(int units);
    virtual void SetRange(float minimum, float maximum);
    // Default size in units.
    virtual int GetDefaultHeight();
    virtual int GetDefaultWidth();
    // True when the command came from this control's native window.
    virtual bool OnChildCommand(int id, int code, QWidget* window);
    // Called once the control is placed and its group positioned.
    virtual void Attach();
    virtual void OnLButtonDown(int x, int y);
    virtual void OnLButtonUp(int x, int y);
    virtual void OnMouseMove(int x, int y);
    // Draws the control into `r` (its pane rectangle).
    virtual void Paint(CDrawContext& dc, const SRect& r);
    virtual void Show(bool visible);
    virtual void RefreshValue();
    // A turn of the mouse wheel over the control (the platform's signed delta, 120 a notch);
    // true when the control used it.
    virtual bool OnMouseWheel(int delta);

    void Place(int x, int y, int w, int h);
    // Stores the flag; a change redraws the control.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    // The pane's show or hide of the control's group.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    // Relative to the group's top-left corner.
    const SRect& GetRect() const { return m_rect; }
    SRect GetPaneRect() const;
    ICommandGroup* GetGroup() const { return m_group; }

protected:
    IImageNode* GetNode() const;
    const SVisualStyle* GetStyle() const;
    ICommandControlHost* GetPane() const;
    // Redraws the control in the pane at once.
    void Repaint();
    // The keyboard focus goes back to the main window.
    void FocusMainWindow();

    ICommandGroup* m_group;
    SRect m_rect;
    bool m_enabled = true;
    bool m_visible = true;
};
