/*
 * Builds a read-only text box above an OK button that closes the dialog through accept. The text
 * comes from a static function, so it can be had without a dialog.
 */
#include "app/dialogs/HowToDlg.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/style/MenuStyle.h"

CHowToDlg::CHowToDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("How to use Lumacrest"));
    // The dialog is the parent and deletes the edit, so m_pText needs no delete.
    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName(QStringLiteral("howToText"));
    m_pText->setReadOnly(true);
    m_pText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // At most the first 1024 UTF-16 units are shown; a shorter text passes whole, since left()
    // returns all of it.
    m_pText->setPlainText(HowToText().left(kTextLimit));
    QDialogButtonBox* buttons = CreateShadedButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    layout->addWidget(buttons);
    resize(440, 260);
}

QString CHowToDlg::HowToText()
{
    return QStringLiteral(
        "The Dramlock file format is a RAW (without header) 256 Gray level bitmap used by Dramlock an "
        "amateur packet radio controller node to take picture with the onboard CCD camera.Download the "
        "image file with your preferred packet radio program and use drag and drop or use menu to load, "
        "specify the resolution (default 512x256), modifiy and save it in a different file format. The "
        "program automatically try to remove heading and trailing garbage");
}
