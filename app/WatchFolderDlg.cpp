/*
 * Asks for a folder and a file pattern; the folder can be typed or picked with Browse. Picking
 * changes only the edit's text, and the members take it over in the data exchange, which also
 * checks both values.
 */
#include "WatchFolderDlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "FolderWatch.h"

CWatchFolderDlg::CWatchFolderDlg(QWidget* parent) : CDialog(QStringLiteral("Watch Folder"), parent)
{
    AddEdit(IDC_WATCH_FOLDER, QStringLiteral("&Folder:"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    browse->setObjectName(QString::number(IDC_WATCH_BROWSE));
    // Keeps Enter from pressing Browse in place of the dialog's default button.
    browse->setAutoDefault(false);
    AddBelow(browse);
    AddEdit(IDC_WATCH_PATTERN, QStringLiteral("File &pattern:"));
    if (auto* folder = qobject_cast<QLineEdit*>(GetDlgItem(IDC_WATCH_FOLDER)))
        folder->setMinimumWidth(360);
    connect(browse, &QPushButton::clicked, this, &CWatchFolderDlg::OnBrowse);
}

void CWatchFolderDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Text(dx, IDC_WATCH_FOLDER, m_strFolder);
    // Checked only on the way from the controls to the members, and not after an earlier failure.
    // The test trims a copy; m_strFolder itself stays as it was exchanged.
    if (dx.m_bSaveAndValidate && !dx.Failed() && !QFileInfo(m_strFolder.trimmed()).isDir())
        dx.Fail(QStringLiteral("Please choose an existing folder."));
    DDX_Text(dx, IDC_WATCH_PATTERN, m_strPattern);
    if (dx.m_bSaveAndValidate && !dx.Failed() && CFolderWatch::Filters(m_strPattern).isEmpty())
        dx.Fail(QStringLiteral("Please enter a file pattern such as *.dlr."));
}

void CWatchFolderDlg::OnBrowse()
{
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_WATCH_FOLDER));
    if (!edit)
        return;
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Watch Folder"), edit->text(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the picker was cancelled, so the folder already entered stays.
    if (!folder.isEmpty())
        edit->setText(folder);
}
