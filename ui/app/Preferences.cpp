/*
 * Reads and writes the thread count through QSettings, with both directions replacing a value
 * outside 0 to kMaxComputeThreads by 0.
 */
#include "ui/app/Preferences.h"

#include <QSettings>

#include "base/ComputeThreads.h"

namespace {

const char* const kThreadsKey = "computation/threads";

QSettings OpenSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Starloom", "Starloom");
}

} // namespace

int ReadThreadsPreference() {
    bool ok = false;
    // toInt clears ok for text that is no number, and the entry then counts as 0.
    const int threads = OpenSettings().value(kThreadsKey, 0).toInt(&ok);
    return ok && threads >= 0 && threads <= kMaxComputeThreads ? threads : 0;
}

void WriteThreadsPreference(int threads) {
    QSettings settings = OpenSettings();
    settings.setValue(kThreadsKey, threads >= 0 && threads <= kMaxComputeThreads ? threads : 0);
    settings.sync();
}
