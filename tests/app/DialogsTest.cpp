/*
 * Builds the how-to and about dialogs directly, without a main window, and checks their texts,
 * layout and closing. The tests look at the contents first, take a screenshot while the dialog is
 * shown, and then hand the dialog to one shared helper that presses its button. That helper leaves
 * the dialog hidden, so it has to come last.
 */
#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/HowToDlg.h"
#include "app/style/MenuStyle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "ScreenshotUtil.h"

namespace {

// The dialog's only button: a shaded OK that accepts it.
void ExpectShadedOkAccepts(QDialog& dialog)
{
    const QList<CShadeButton*> buttons = dialog.findChildren<CShadeButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "OK");
    EXPECT_TRUE(buttons[0]->isDefault());
    // Shown first, so that the hidden state checked below can only come from the click.
    dialog.show();
    buttons[0]->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace

TEST(HowToDlg, ShowsTheTextReadOnly)
{
    const QString expected =
        "The Dramlock file format is a RAW (without header) 256 Gray level bitmap used by Dramlock an "
        "amateur packet radio controller node to take picture with the onboard CCD camera.Download the "
        "image file with your preferred packet radio program and use drag and drop or use menu to load, "
        "specify the resolution (default 512x256), modifiy and save it in a different file format. The "
        "program automatically try to remove heading and trailing garbage";
    CHowToDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "How to use Lumacrest");
    QPlainTextEdit* text = dialog.TextField();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), expected);
    EXPECT_LE(text->toPlainText().size(), CHowToDlg::kTextLimit);
    EXPECT_TRUE(text->isReadOnly());
    dialog.show();
    text->setFocus();
    // The keys go to the field itself, so being read-only is tested by its effect and not just by
    // its getter. Backspace covers deletion, which typing letters would not.
    QTest::keyClicks(text, "typed");
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_EQ(text->toPlainText(), expected);
    SaveScreenshot("howto-dialog", dialog.grab().toImage());
    ExpectShadedOkAccepts(dialog);
}

TEST(AboutDlg, ShowsNameVersionAndIcon)
{
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "About Lumacrest");
    const auto* version = dialog.findChild<QLabel*>("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), CAboutDlg::VersionText());
    EXPECT_TRUE(version->text().startsWith("Lumacrest Version 1."));
    const auto* text = dialog.findChild<QLabel*>("aboutText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains("Dramlock Image Viewer 1.1"));
    const auto* icon = dialog.findChild<QLabel*>("aboutIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->pixmap().size(), QSize(48, 48));
    dialog.show();
    // Lets pending show and layout events run, so that the geometries compared next are the final
    // ones.
    QApplication::processEvents();
    EXPECT_GE(text->geometry().top(), version->geometry().bottom()); // laid out one below the other
    SaveScreenshot("about-dialog", dialog.grab().toImage());
    ExpectShadedOkAccepts(dialog);
}
