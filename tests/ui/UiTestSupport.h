#pragma once
// Shared helpers of the user-interface tests: one off-screen QApplication and one visual style
// for the whole test program, and small bitmap helpers.
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <cstdint>
#include <cstdlib>

#include "ui/framework/Bitmap.h"
#include "ui/framework/Color.h"
#include "ui/framework/VisualStyle.h"

inline QApplication* EnsureApplication() {
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        auto* application = new QApplication(argc, argv);
        // The program reads the user's settings at start; the tests never read the real ones.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QDir::tempPath() + "/starloom-ui-tests-settings");
        return application;
    }();
    return app;
}

// One visual style, built once, for the tests of panes and controls.
inline const SVisualStyle& SharedStyle() {
    static SVisualStyle* style = [] {
        EnsureApplication();
        auto* built = new SVisualStyle;
        built->Build();
        return built;
    }();
    return *style;
}

// A 32-bit pixel bitmap filled with one raw pixel value.
inline void MakeFilledBitmap(CBitmap& bitmap, int w, int h, uint32_t value) {
    bitmap.Create32(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap.SetPixel(x, y, value);
}

inline SColor ColorAt(const CBitmap& bitmap, int x, int y) {
    return SColor::FromPixel(bitmap.GetPixel(x, y));
}

inline std::string Describe(SColor c) {
    return "RGB(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue) +
           ")";
}
