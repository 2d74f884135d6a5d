#pragma once
// CPropertiesSheet: a node's properties sheet, titled "<name> Properties", with the pages
// "General" (the name, editable, then the node type, camera and total exposure) and "FITS"
// (the node's FITS header keywords in file order under "Key" and "Value"), and the OK, Cancel
// and Apply buttons. Editing the name enables Apply; Apply (and OK on a changed page) renames
// the node when the new name is not empty and differs other than in letter case, and the
// main window's views show it again. The node is read once, when the sheet is built.
// Threading: the user-interface thread only.
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <functional>

class IImageNode;

class CPropertiesSheet : public QDialog {
public:
    // Control ids of the pages' fields.
    enum {
        idFitsList = 1000,
        idNameEdit = 1003,
        idTypeValue = 1004,
        idCameraValue = 1005,
        idExposureValue = 1006,
    };

    // `renamed` runs after the node was renamed, to show the new name (may be empty).
    CPropertiesSheet(QWidget* parent, std::function<void()> renamed, IImageNode* node);

    // Applies the General page when it was changed.
    void Apply();
    bool IsChanged() const { return m_changed; }

    QTabWidget* GetTabs() const { return m_tabs; }
    QLineEdit* GetNameEdit() const { return m_name; }
    QLabel* GetValue(int id) const;
    QTreeWidget* GetFitsList() const { return m_fits; }
    QPushButton* GetButton(QDialogButtonBox::StandardButton which) const { return m_buttons->button(which); }

protected:
    void accept() override;

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildFitsPage();
    void SetChanged(bool changed);

    std::function<void()> m_renamed;
    IImageNode* m_node;
    QTabWidget* m_tabs;
    QDialogButtonBox* m_buttons;
    QLineEdit* m_name = nullptr;
    QLabel* m_values[3] = {};
    QTreeWidget* m_fits = nullptr;
    bool m_changed = false;
};
