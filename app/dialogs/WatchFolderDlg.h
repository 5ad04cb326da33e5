// The "Watch Folder" dialog: the folder whose new files open as documents and the pattern
// they match.
#pragma once

#include <QString>

#include "app/framework/Dialog.h"

class CWatchFolderDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDC_WATCH_FOLDER = 1101, IDC_WATCH_PATTERN = 1102, IDC_WATCH_BROWSE = 1103 };

    explicit CWatchFolderDlg(QWidget* parent = nullptr);

    QString m_strFolder;
    QString m_strPattern = QStringLiteral("*.dlr");

protected:
    void DoDataExchange(CDataExchange& dx) override;

private:
    void OnBrowse();
};
