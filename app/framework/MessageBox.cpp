/*
 * Maps the requested button set to a modal Qt warning box and the button pressed back to an ID
 * code.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

int AfxMessageBox(const QString& text, MessageBoxType type)
{
    // An open modal dialog comes first, so a box raised from it has that dialog as parent.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    if (type == MB_OKCANCEL)
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
    if (type == MB_YESNOCANCEL) {
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        defaultButton = QMessageBox::Yes;
    }
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    // Cancel lands here, as does Escape in the boxes that have a Cancel button.
    default:
        return IDCANCEL;
    }
}
