/*
 * Hosts the panes in a client widget that paints the background, and passes window events and menu
 * commands on to the controller. The controller exists from the start of Create until Create fails
 * or the window is destroyed, and the handlers test for it because Qt can deliver events outside
 * that time. The menu lambdas look it up when they fire, so they can be connected in the
 * constructor, before Create.
 */
#include "ui/app/MainWindow.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>

#include "base/Exception.h"
#include "ui/app/StarloomUI.h"
#include "ui/framework/MemoryDC.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/QtText.h"
#include "ui/framework/Resources.h"
#include "ui/framework/StyleDrawing.h"
#include "ui/framework/UserDialogs.h"
#include "ui/panes/Menus.h"

// The client area: draws the main background through an off-screen bitmap and lays the panes
// out when its size changes.
class CMainWindow::CClientArea : public QWidget {
public:
    explicit CClientArea(CMainWindow* owner) : QWidget(owner), m_owner(owner) {
        // With these two attributes Qt erases nothing before paintEvent, so the background drawn
        // there has to cover the whole exposed area.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        CStarloomUI* controller = m_owner->GetController();
        // The style is missing until OnCreate has built it, although the controller can already be
        // reached by then.
        if (!controller || !controller->GetStyle() || width() <= 0 || height() <= 0) return;
        try {
            m_buffer.EnsureDeviceBitmap(width(), height());
            CMemoryDC dc(m_buffer);
            DrawMainBackground(dc, SRect(0, 0, width(), height()), *controller->GetStyle(),
                               controller->GetDocument().GetTitle());
        } catch (const CException&) {
            // An exception must not travel through Qt's event dispatch, so a failed drawing just
            // leaves this paint out.
            return;
        }
        QImage& image = m_buffer.GetImage();
        // Clipping to the widget keeps x and y inside the size the bitmap was prepared for. An
        // empty intersection has its bottom above its top, so the loop does not run.
        const QRect area = event->rect().intersected(rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            // Sets the top byte of each copied pixel, its alpha, to 255 and keeps the colour:
            // 0x00204060 becomes 0xFF204060.
            uint32_t* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
            for (int x = area.left(); x <= area.right(); ++x)
                row[x] |= 0xFF000000u;
        }
        QPainter painter(this);
        painter.drawImage(area.topLeft(), image, area);
    }

    void resizeEvent(QResizeEvent*) override {
        if (CStarloomUI* controller = m_owner->GetController()) controller->Layout(width(), height());
    }

private:
    CMainWindow* m_owner;
    CBitmap m_buffer;
};

CMainWindow::CMainWindow(int workerCount) : m_workerCount(workerCount), m_client(new CClientArea(this)) {
    setWindowTitle("Starloom");
    setCentralWidget(m_client);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    if (HasResource(resourceIcon, resourceWindowIcon)) {
        try {
            setWindowIcon(LoadIconResource(resourceWindowIcon));
        } catch (const CException&) {
        }
    }
    BuildMainMenu(menuBar(), m_popups);
    for (int i = 0; i < kMainMenuPopupCount; ++i) {
        QMenu* popup = m_popups[i];
        connect(popup, &QMenu::aboutToShow, this, [this, i, popup] {
            if (m_controller) m_controller->UpdateMenu(i, popup);
        });
    }
    ConnectMenuCommands(menuBar(), [this](int id) {
        if (m_controller) m_controller->OnCommand(id);
    });
}

QWidget* CMainWindow::GetClient() const {
    return m_client;
}

CMainWindow::~CMainWindow() {
    // reset clears the pointer before it deletes the controller, so events arriving during the
    // teardown find none. The client widget still exists here, as Qt deletes child widgets later,
    // in the base destructor.
    m_controller.reset();
}

bool CMainWindow::Create(const CString& commandLine) {
    try {
        m_controller = std::make_unique<CStarloomUI>(this, m_client, m_workerCount);
        m_controller->OnCreate(commandLine);
    } catch (const CException& error) {
        // The controller goes before the message box opens, because the box runs its own event
        // loop and handlers must not meet a half-built controller.
        m_controller.reset();
        ShowMessageBox(this, error.GetErrorMessage(), "Starloom", messageOk | messageIconError);
        return false;
    }
    // Resizes that came before the panes existed placed nothing, so the current size is applied
    // once here.
    m_controller->Layout(m_client->width(), m_client->height());
    return true;
}

namespace {

// The local files and folders a drag carries, in the order given.
TArray<CString> DroppedPaths(const QMimeData* data) {
    TArray<CString> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.Add(ToCString(url.toLocalFile()));
    return paths;
}

} // namespace

void CMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedPaths(event->mimeData()).IsEmpty()) event->acceptProposedAction();
}

void CMainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedPaths(event->mimeData()).IsEmpty()) event->acceptProposedAction();
}

void CMainWindow::dropEvent(QDropEvent* event) {
    const TArray<CString> paths = DroppedPaths(event->mimeData());
    if (paths.IsEmpty() || !m_controller) return;
    event->acceptProposedAction();
    m_controller->DropFrames(paths);
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    if (m_controller) m_controller->OnClose();
    // The window closes even when OnClose had a failure to show.
    event->accept();
}

void CMainWindow::focusInEvent(QFocusEvent*) {
    if (m_controller) m_controller->FocusMainWindow();
}
