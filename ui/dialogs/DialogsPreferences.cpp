/*
 * Asks for the number of computation threads in a modal dialog and hands the choice back to the
 * caller. RunPreferencesDialog seeds the spin box from its argument and overwrites that argument
 * only after OK, leaving it to the caller to store and apply the number.
 */
#include "ui/dialogs/DialogsPreferences.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "base/ComputeThreads.h"
#include "base/Library.h"

CPreferencesDialog::CPreferencesDialog(QWidget* parent, int threads) : QDialog(parent) {
    setWindowTitle("Preferences");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_threads = new QSpinBox(this);
    m_threads->setObjectName("threads");
    // Qt shows the special text at the range's minimum, so the range must start at 0.
    m_threads->setRange(0, kMaxComputeThreads);
    // 0 stands for "as many as the machine has", which follows the machine the program runs on.
    m_threads->setSpecialValueText(QString("All cores (%1)").arg(GetProcessorCount()));
    // Out-of-range input is pulled in: -3 becomes 0, which means all cores.
    m_threads->setValue(threads < 0 ? 0 : threads > kMaxComputeThreads ? kMaxComputeThreads : threads);
    auto* hint = new QLabel("Analysis, alignment, stacking and processing share these threads. "
                            "A change applies to every computation that starts after it.",
                            this);
    hint->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow("Computation threads:", m_threads);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(m_buttons);
    setMinimumWidth(360);
}

// Gives 0 for "All cores", not the processor count.
int CPreferencesDialog::GetThreads() const {
    return m_threads->value();
}

bool RunPreferencesDialog(QWidget* mainWindow, int& threads) {
    CPreferencesDialog dialog(mainWindow, threads);
    // Cancel or closing the window leaves threads untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    threads = dialog.GetThreads();
    return true;
}
