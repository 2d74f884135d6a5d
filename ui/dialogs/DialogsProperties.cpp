/*
 * Builds and runs the modal sheet that shows a node's general properties and FITS keywords and can
 * rename the node. The constructor fills both pages from the node, so later changes to the node do
 * not reach an open sheet. A user edit of the name sets the changed flag and enables Apply; Apply
 * and OK both go through Apply(), which writes the name back and runs the caller's callback. The
 * sheet keeps a plain pointer to the node, which therefore has to outlive it.
 */
#include "ui/dialogs/DialogsProperties.h"

#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/Format.h"
#include "fits/FitsHeader.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/framework/MenuHelpers.h"
#include "ui/framework/QtText.h"
#include "workspace/ImageNode.h"

namespace {

// Gives a field a findable identity: id 1003 becomes the object name "control1003" and the
// property "controlId".
void MarkControlId(QWidget* widget, int id) {
    widget->setObjectName(QString("control%1").arg(id));
    widget->setProperty("controlId", id);
}

QLabel* AddStatic(QWidget* page, const QString& text, const QRect& rect) {
    QLabel* label = new QLabel(text, page);
    // Plain text keeps markup in a node's name or property, such as "<b>", from being interpreted
    // by the label.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(rect);
    return label;
}

} // namespace

CPropertiesSheet::CPropertiesSheet(QWidget* parent, std::function<void()> renamed, IImageNode* node)
    : QDialog(parent), m_renamed(std::move(renamed)), m_node(node) {
    setWindowTitle(ToQString(FormatString("%s Properties", node->GetName())));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_tabs = new QTabWidget(this);
    // The pages are built before m_buttons is set, so nothing in the page builders may call
    // SetChanged or GetButton directly.
    m_tabs->addTab(BuildGeneralPage(), "General");
    m_tabs->addTab(BuildFitsPage(), "FITS");
    m_tabs->setCurrentIndex(0);
    m_buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    GetButton(QDialogButtonBox::Apply)->setEnabled(false);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CPropertiesSheet::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(GetButton(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Apply(); });
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
}

QWidget* CPropertiesSheet::BuildGeneralPage() {
    QWidget* page = new QWidget;
    page->setMinimumSize(DialogUnitsToPixels(248, 220));
    AddStatic(page, "Name:", DialogUnitsToPixels(7, 8, 50, 13));
    m_name = new QLineEdit(ToQString(m_node->GetName()), page);
    m_name->setGeometry(DialogUnitsToPixels(60, 7, 181, 13));
    MarkControlId(m_name, idNameEdit);
    // textEdited fires for the user's edits only, so setting the text from code leaves the sheet
    // unchanged.
    connect(m_name, &QLineEdit::textEdited, this, [this] { SetChanged(true); });
    AddStatic(page, "Type:", DialogUnitsToPixels(7, 32, 50, 13));
    AddStatic(page, "Camera:", DialogUnitsToPixels(7, 48, 50, 13));
    AddStatic(page, "Exposure:", DialogUnitsToPixels(7, 64, 50, 13));
    const struct {
        int id;
        const char* property;
        int y;
    } values[] = {{idTypeValue, "nodeType", 32},
                  {idCameraValue, "cameraName", 48},
                  {idExposureValue, "totalExposure", 64}};
    // The table must stay in the order of the control ids, because GetValue turns an id into an
    // index of m_values by subtraction.
    for (int i = 0; i < 3; ++i) {
        m_values[i] = AddStatic(page, ToQString(m_node->GetPropertyString(values[i].property)),
                                DialogUnitsToPixels(60, values[i].y, 181, 13));
        MarkControlId(m_values[i], values[i].id);
    }
    return page;
}

QWidget* CPropertiesSheet::BuildFitsPage() {
    QWidget* page = new QWidget;
    page->setMinimumSize(DialogUnitsToPixels(248, 220));
    m_fits = new QTreeWidget(page);
    m_fits->setGeometry(DialogUnitsToPixels(7, 7, 234, 206));
    MarkControlId(m_fits, idFitsList);
    m_fits->setRootIsDecorated(false);
    m_fits->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fits->setColumnCount(2);
    m_fits->setHeaderLabels({"Key", "Value"});
    // Takes the frame off both sides before the columns share the width: 300 pixels give 60 for
    // the key and 210 for the value.
    const int width = m_fits->width() - 2 * m_fits->frameWidth();
    m_fits->setColumnWidth(0, width * 20 / 100);
    m_fits->setColumnWidth(1, width * 70 / 100);
    // A node without a FITS header leaves the list empty, with its column titles.
    if (const CFitsHeader* header = m_node->GetFITSHeader()) {
        for (int i = 0; i < header->GetCount(); ++i) {
            const SFitsKeyword& entry = header->GetEntry(i);
            m_fits->addTopLevelItem(new QTreeWidgetItem({ToQString(entry.keyword), ToQString(entry.value)}));
        }
    }
    return page;
}

QLabel* CPropertiesSheet::GetValue(int id) const {
    // Ids outside the three value fields give null; idCameraValue (1005) gives index 1.
    if (id < idTypeValue || id > idExposureValue) return nullptr;
    return m_values[id - idTypeValue];
}

void CPropertiesSheet::SetChanged(bool changed) {
    m_changed = changed;
    GetButton(QDialogButtonBox::Apply)->setEnabled(changed);
}

void CPropertiesSheet::Apply() {
    if (!m_changed) return;
    const CString text = GetWindowText(m_name);
    // An empty name, or one that differs only in case ("M31" to "m31"), leaves the node alone, yet
    // the change still counts as applied below.
    if (!text.IsEmpty() && !text.EqualsNoCase(m_node->GetName())) {
        m_node->SetPropertyString("name", text);
        if (m_renamed) m_renamed();
    }
    SetChanged(false);
}

void CPropertiesSheet::accept() {
    // The rename comes first, while the sheet is still open; on an unchanged sheet this call does
    // nothing.
    Apply();
    QDialog::accept();
}

void ShowPropertiesSheet(QWidget* parent, IImageNode* node, std::function<void()> renamed) {
    if (!node) return;
    // The sheet lives on the stack and exec() blocks until it is closed, so the node must stay
    // alive for that whole time.
    CPropertiesSheet sheet(parent, std::move(renamed), node);
    sheet.exec();
}
