/*
 * Runs a modal warning box and maps its button to IDOK or IDCANCEL.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>

int AfxMessageBox(const QString& text, MessageBoxType type)
{
    // An open dialog must be the parent, or the box could appear behind it.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    type == MB_OKCANCEL ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}
