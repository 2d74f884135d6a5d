// starloom: the desktop program. An optional first argument names a workspace to open.
#include <QApplication>
#include <QScreen>

#include "base/ComputeThreads.h"
#include "base/Library.h"
#include "ui/app/MainWindow.h"
#include "ui/framework/KeyboardRouting.h"
#include "ui/framework/UserDialogs.h"

int main(int argc, char** argv) {
    UsePassiveOpenMPWait(argv);
    QApplication application(argc, argv);
    if (!StartLibrary(0)) {
        ShowMessageBox(nullptr, "Unable to initialize Corvessa.", "Starloom", messageOk);
        return -1;
    }
    InstallKeyboardRouting(&application);
    int result = 0;
    {
        CMainWindow window;
        if (window.Create(argc > 1 ? CString(argv[1]) : CString())) {
            // The size it keeps where no window manager maximises it.
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                window.resize(screen->availableGeometry().size() * 4 / 5);
            window.showMaximized();
            result = application.exec();
        }
    }
    ShutdownLibrary();
    return result;
}
