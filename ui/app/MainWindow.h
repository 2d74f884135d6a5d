#pragma once
// CMainWindow: the program's top-level window, captioned "Starloom", with the main menu and a
// client area that holds the three panes over the drawn background (gradient, the framed
// workspace pane with the workspace's title, the framed command pane). Create builds the
// application controller; resizing lays the panes out; a popup being opened is prepared by
// the controller; closing stops the engine and saves the open workspace; destroying the
// window destroys the controller (the engine first, then the document, then the style).
// Files and folders dropped anywhere on the window are handed to the controller's DropFrames.
// Threading: the user-interface thread only.
#include <QMainWindow>
#include <QMenu>
#include <memory>

#include "base/CString.h"
#include "ui/framework/Bitmap.h"
#include "ui/panes/Menus.h"

class CStarloomUI;

class CMainWindow : public QMainWindow {
public:
    // workerCount 0 runs one engine worker per processor.
    explicit CMainWindow(int workerCount = 0);
    ~CMainWindow() override;

    // Builds the controller for the command line. A CException is shown (caption "Starloom",
    // error icon) and gives false: the window cannot be used.
    bool Create(const CString& commandLine);

    CStarloomUI* GetController() const { return m_controller.get(); }
    QWidget* GetClient() const;
    // Popup EMainMenuPopup of the main menu.
    QMenu* GetPopup(int index) const { return m_popups[index]; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class CClientArea;

    int m_workerCount;
    CClientArea* m_client;
    QMenu* m_popups[kMainMenuPopupCount] = {};
    std::unique_ptr<CStarloomUI> m_controller;
};
