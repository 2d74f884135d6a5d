#pragma once
// CPreferencesDialog: Edit > Preferences..., the settings of the desktop program that belong to
// the user rather than to a workspace. One today: how many threads the computation uses
// (0: one per processor, shown as "All cores (N)"), the same setting as the command line's
// --threads. OK keeps the values the dialog shows; Cancel leaves them as they were.
// Threading: the user-interface thread only.
#include <QDialog>
#include <QDialogButtonBox>
#include <QSpinBox>

class CPreferencesDialog : public QDialog {
public:
    CPreferencesDialog(QWidget* parent, int threads);

    // The thread count shown (0: one per processor).
    int GetThreads() const;
    QSpinBox* GetThreadsBox() const { return m_threads; }
    QPushButton* GetButton(QDialogButtonBox::StandardButton which) const { return m_buttons->button(which); }

private:
    QSpinBox* m_threads;
    QDialogButtonBox* m_buttons;
};

// Runs the dialog modally over the main window with the thread count given; true when the user
// pressed OK, and `threads` then holds the count chosen.
bool RunPreferencesDialog(QWidget* mainWindow, int& threads);
