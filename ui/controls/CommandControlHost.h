#pragma once
// ICommandControlHost: what the command controls and their groups need from the window that
// shows them (the command pane), so that the controls sit below the panes: the window that
// owns their native buttons, control ids, redrawing, the temperature unit, the focus and the
// named commands a button raises.
//
// Threading: the user-interface thread only.
#include "base/CString.h"

class CChildWindow;
class ICommandControl;
class IImageNode;

class ICommandControlHost {
public:
    virtual ~ICommandControlHost() = default;

    // The window that owns the controls' native buttons.
    virtual CChildWindow& GetHostWindow() = 0;
    // The next native control id.
    virtual int TakeControlId() = 0;
    // Redraws one control at once.
    virtual void RedrawControl(const ICommandControl& control) = 0;
    // The workspace's temperature unit and its switch.
    virtual int GetTemperatureUnit() const = 0;
    virtual void ToggleTemperatureUnit() = 0;
    // Gives the keyboard focus back to the main window.
    virtual void FocusMainWindow() = 0;
    virtual bool IsWorkspaceOpen() const = 0;
    // Passes a named command of a group (for its node) on to the main window.
    virtual void RaiseNamedCommand(const CString& command, IImageNode* node) = 0;
};
