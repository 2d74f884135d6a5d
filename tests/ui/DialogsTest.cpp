/*
 * Builds the properties sheet and the About dialog directly, without the main window, and reads
 * and drives their widgets. Most of the sheet tests use a fake node whose strings map supplies the
 * displayed properties and also records a rename under "name". The sheet reads the node when it is
 * built and writes to it only on Apply or OK. The FITS page is checked against a real frame,
 * written to disk and read back, which needs the library started first and shut down last. Each
 * test makes sure the Qt application exists before it creates a widget.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "FakeNode.h"
#include "UiTestSupport.h"
#include "app/StarloomCore.h"
#include "base/Library.h"
#include "fits/FitsHeader.h"
#include "fits/FitsWriter.h"
#include "tests/fixtures/TempFolder.h"
#include "ui/dialogs/DialogsAbout.h"
#include "ui/dialogs/DialogsProperties.h"
#include "ui/framework/JPEGDecoder.h"
#include "ui/framework/QtText.h"
#include "ui/framework/Resources.h"

namespace {

// The keys set here are the property names from which the sheet fills its type, camera and
// exposure values. The fixture is built anew for each test, so a rename in one cannot reach
// another.
class PropertiesSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        m_node.strings["nodetype"] = "Image Stack";
        m_node.strings["cameraname"] = "DSI Pro";
        m_node.strings["totalexposure"] = "12.5 minutes";
    }
    CFakeNode m_node{6, "Luminance", true};
};

TEST_F(PropertiesSheetTest, ShowsTheNodeOnTwoPagesUnderItsName) {
    CPropertiesSheet sheet(nullptr, nullptr, &m_node);
    EXPECT_EQ(sheet.windowTitle(), "Luminance Properties");
    ASSERT_EQ(sheet.GetTabs()->count(), 2);
    EXPECT_EQ(sheet.GetTabs()->tabText(0), "General");
    EXPECT_EQ(sheet.GetTabs()->tabText(1), "FITS");
    EXPECT_EQ(sheet.GetTabs()->currentIndex(), 0);
    EXPECT_EQ(sheet.GetNameEdit()->text(), "Luminance");
    EXPECT_EQ(sheet.GetValue(CPropertiesSheet::idTypeValue)->text(), "Image Stack");
    EXPECT_EQ(sheet.GetValue(CPropertiesSheet::idCameraValue)->text(), "DSI Pro");
    EXPECT_EQ(sheet.GetValue(CPropertiesSheet::idExposureValue)->text(), "12.5 minutes");
    EXPECT_FALSE(sheet.GetButton(QDialogButtonBox::Apply)->isEnabled()) << "nothing changed yet";
    EXPECT_NE(sheet.GetButton(QDialogButtonBox::Ok), nullptr);
    EXPECT_NE(sheet.GetButton(QDialogButtonBox::Cancel), nullptr);
    QTreeWidget* list = sheet.GetFitsList();
    EXPECT_EQ(list->topLevelItemCount(), 0) << "a node without a FITS header";
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), "Key");
    EXPECT_EQ(list->headerItem()->text(1), "Value");
}

TEST_F(PropertiesSheetTest, ApplyRenamesOnlyToANewNonEmptyName) {
    // Each case is the text typed and the name expected afterwards. A name that differs only in
    // case, the same name and an empty one all leave the node as it was.
    const struct {
        const char* typed;
        const char* name;
    } cases[] = {
        {"luminance", "Luminance"}, {"Luminance", "Luminance"}, {"", "Luminance"}, {"Deep M51", "Deep M51"}};
    for (const auto& c : cases) {
        // A fresh node for each case keeps a rename recorded by one from being counted in the
        // next.
        CFakeNode node(7, "Luminance", true);
        CPropertiesSheet sheet(nullptr, nullptr, &node);
        sheet.GetNameEdit()->selectAll();
        // Keys are sent instead of setting the text, so the sheet sees an edit as it would from a
        // person. Deleting the old name is already a change, which enables Apply even when nothing
        // is typed after it.
        QTest::keyClick(sheet.GetNameEdit(), Qt::Key_Delete);
        QTest::keyClicks(sheet.GetNameEdit(), c.typed);
        EXPECT_TRUE(sheet.GetButton(QDialogButtonBox::Apply)->isEnabled()) << "typed [" << c.typed << "]";
        sheet.GetButton(QDialogButtonBox::Apply)->click();
        EXPECT_EQ(node.GetName(), CString(c.name)) << "typed [" << c.typed << "]";
        // The "name" entry exists only after a rename. GetName alone could not tell a node that
        // was left alone from one renamed to the name it already had.
        EXPECT_EQ(node.strings.count("name") != 0, std::string(c.typed) == "Deep M51")
            << "the node is renamed only for a new name; typed [" << c.typed << "]";
        EXPECT_FALSE(sheet.GetButton(QDialogButtonBox::Apply)->isEnabled()) << "unchanged after Apply";
    }
}

TEST_F(PropertiesSheetTest, OkAppliesAndCancelKeepsTheName) {
    {
        CPropertiesSheet sheet(nullptr, nullptr, &m_node);
        // The text is added behind the existing name, giving "Luminance 2" in the edit box.
        QTest::keyClicks(sheet.GetNameEdit(), " 2");
        sheet.reject();
        EXPECT_EQ(m_node.GetName(), CString("Luminance")) << "Cancel";
    }
    {
        // A second sheet on the same node starts from the unchanged name, so OK is tested apart
        // from the cancelled edit.
        CPropertiesSheet sheet(nullptr, nullptr, &m_node);
        QTest::keyClicks(sheet.GetNameEdit(), " 2");
        sheet.GetButton(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(m_node.GetName(), CString("Luminance 2")) << "OK on a changed page";
    }
}

TEST(PropertiesSheetFits, ListsEveryHeaderKeywordInFileOrder) {
    EnsureApplication();
    StartLibrary(0);
    InitStarloomCore();
    CTempFolder folder("fitspage");
    const CString path = (folder.GetPath() + "frame.fts").c_str();
    CFitsWriter writer(16, 8, 4);
    // Adds KEY100 to KEY132. With the seven cards the writer supplies that makes 40, more than the
    // 36 cards of 80 bytes that fit in one 2880-byte FITS block, so the list has to carry on into
    // the second block.
    for (int i = 0; i < 33; ++i)
        writer.AddInteger("KEY" + std::to_string(100 + i), i);
    // One sample for each pixel of the 8 x 4 frame.
    std::vector<uint16_t> samples(32, 1000);
    writer.SetWordSamples(samples.data(), int64_t(samples.size()));
    writer.WriteFile(path);
    {
        // The inner scope destroys the sheet and then the node before the library is shut down.
        // The header pointer belongs to the node and is valid only as long as the node is.
        std::unique_ptr<IImageNode> node(CreateImageNode(2, path));
        const CFitsHeader* header = node->GetFITSHeader();
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->GetCount(), 40) << "the standard cards, BZERO, BSCALE and 33 more";
        CPropertiesSheet sheet(nullptr, nullptr, node.get());
        QTreeWidget* list = sheet.GetFitsList();
        ASSERT_EQ(list->topLevelItemCount(), 40);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(ToCString(list->topLevelItem(i)->text(0)), header->GetEntry(i).keyword) << "row " << i;
            EXPECT_EQ(ToCString(list->topLevelItem(i)->text(1)), header->GetEntry(i).value) << "row " << i;
        }
        EXPECT_EQ(list->topLevelItem(0)->text(0), "SIMPLE");
        // The columns share the width inside the frame, rounded down: 333 pixels give 66 for the
        // key and 233 for the value.
        const int width = list->width() - 2 * list->frameWidth();
        EXPECT_EQ(list->columnWidth(0), width * 20 / 100);
        EXPECT_EQ(list->columnWidth(1), width * 70 / 100);
    }
    ShutdownLibrary();
}

TEST(AboutDialog, OpensCentredOverItsParentOneThirdDown) {
    EnsureApplication();
    CBitmap picture;
    LoadJPEGResource(resourceAboutPicture, 0, picture);
    EXPECT_EQ(picture.GetWidth(), 480);
    EXPECT_EQ(picture.GetHeight(), 240);
    QWidget parent;
    parent.setGeometry(100, 120, 1000, 800);
    parent.show();
    // The picture is moved into the dialog, so its size had to be checked before this.
    CAboutDialog dialog(&parent, std::move(picture));
    EXPECT_EQ(dialog.windowTitle(), "About Starloom");
    // Shown without exec, so the test keeps control and can measure the dialog and press its
    // button.
    dialog.show();
    const QRect outer = parent.frameGeometry();
    const QRect own = dialog.frameGeometry();
    // For a parent of 1000 x 800 and a dialog of 500 x 320, frames included, the dialog is 250 to
    // the right of the parent's left edge and 160 below its top.
    EXPECT_EQ(own.left(), outer.left() + (outer.width() - own.width()) / 2);
    EXPECT_EQ(own.top(), outer.top() + (outer.height() - own.height()) / 3);
    EXPECT_TRUE(dialog.GetOkButton()->isDefault());
    dialog.GetOkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
