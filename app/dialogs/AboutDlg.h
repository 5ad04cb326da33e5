// The About box: the program's icon, name, version and what it is for, with an OK button.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // "Lumacrest Version 1.1.0" (the version of the build).
    static QString VersionText();
};
