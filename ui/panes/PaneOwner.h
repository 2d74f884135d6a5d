#pragma once
// IPaneOwner: what the panes need from the application controller that owns them, so that
// the panes sit below it: the selection, the node commands of the context menu and the
// command pane's buttons, the workspace document, and the main window's focus.
//
// Threading: the user-interface thread only.
#include "base/CString.h"

class CWorkspaceDoc;
class IImageNode;
class QMenu;

class IPaneOwner {
public:
    virtual ~IPaneOwner() = default;

    // Makes the node (or nothing) the selection of every pane.
    virtual void Select(IImageNode* node) = 0;
    // A command of the node context menu or of a key of the workspace pane, for the node.
    virtual void DispatchNodeCommand(int commandId, IImageNode* node) = 0;
    // A named command of a command group, for the group's node.
    virtual void OnNamedCommand(const CString& name, IImageNode* node) = 0;
    // Sets the node context menu's states for the node.
    virtual void UpdateImageMenu(QMenu* menu, IImageNode* node) = 0;
    virtual void FocusMainWindow() = 0;
    virtual bool IsWorkspaceOpen() const = 0;
    virtual CWorkspaceDoc& GetDocument() = 0;
};
