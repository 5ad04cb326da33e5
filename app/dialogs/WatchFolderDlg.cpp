/*
 * Asks for a folder and a file pattern, and fails the exchange on saving unless the folder exists
 * and the pattern yields at least one filter. Browsing only writes into the folder edit, so a
 * chosen folder passes the same check as a typed one.
 */
#include "app/dialogs/WatchFolderDlg.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "app/platform/FolderWatch.h"

CWatchFolderDlg::CWatchFolderDlg(QWidget* parent) : CDialog(QStringLiteral("Watch Folder"), parent)
{
    AddEdit(IDC_WATCH_FOLDER, QStringLiteral("&Folder:"))->setMinimumWidth(360);
    AddEdit(IDC_WATCH_PATTERN, QStringLiteral("File &pattern:"));
    if (QPushButton* browse = AddButtonBeside(IDC_WATCH_FOLDER, IDC_WATCH_BROWSE, QStringLiteral("&Browse...")))
        connect(browse, &QPushButton::clicked, this, &CWatchFolderDlg::OnBrowse);
}

void CWatchFolderDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Text(dx, IDC_WATCH_FOLDER, m_strFolder);
    // Only a trimmed copy is tested; m_strFolder itself keeps the text as exchanged.
    if (dx.m_bSaveAndValidate && !dx.Failed() && !QFileInfo(m_strFolder.trimmed()).isDir())
        dx.Fail(QStringLiteral("Please choose an existing folder."));
    DDX_Text(dx, IDC_WATCH_PATTERN, m_strPattern);
    // Skipped once the folder has failed, so the first message stands.
    if (dx.m_bSaveAndValidate && !dx.Failed() && CFolderWatch::Filters(m_strPattern).isEmpty())
        dx.Fail(QStringLiteral("Please enter a file pattern such as *.dlr."));
}

void CWatchFolderDlg::OnBrowse()
{
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_WATCH_FOLDER));
    if (!edit)
        return;
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Choose the folder to watch"), edit->text(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Cancel returns an empty string, which must not wipe the folder already typed.
    if (!folder.isEmpty())
        edit->setText(folder);
}
