// The source's own window while it is enabled: the scan mode and resolution, "Scan" and
// "Close", and while a scan runs a progress bar and "Cancel". It is the object the source posts
// its events to (CSourceEvent), which the program hands back through DAT_EVENT.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QStringList>
#include <QVector>

#include "../Twain.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// An event the source posts to its window for the program's event loop: MSG_XFERREADY or
// MSG_CLOSEDSREQ.
class CSourceEvent : public QEvent {
public:
    explicit CSourceEvent(TW_UINT16 message) : QEvent(Type()), m_message(message) {}
    TW_UINT16 Message() const { return m_message; }
    static QEvent::Type Type();

private:
    TW_UINT16 m_message;
};

class CSourceWindow : public QDialog {
    Q_OBJECT
public:
    CSourceWindow(const QString& deviceTitle, QWidget* parent);

    void SetModes(const QStringList& modes, const QString& current);
    void SetResolutions(const QVector<int>& dpis, int current);
    QString Mode() const;
    int Resolution() const;

    // While scanning: options and Scan disabled, Cancel and the progress bar shown.
    void ShowScanning(bool scanning);
    // While an image waits for the program: Scan disabled.
    void SetScanAllowed(bool allowed);
    // 0..100, or -1 for a busy bar while the size is unknown.
    void SetProgress(int percent);
    void SetStatus(const QString& text);

    // Asks the program to close the source (MSG_CLOSEDSREQ).
    void PostToProgram(TW_UINT16 message);

signals:
    void modeChosen(const QString& mode);
    void scanRequested(const QString& mode, int dpi);
    void cancelRequested();
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QComboBox* m_mode;
    QComboBox* m_resolution;
    QPushButton* m_scan;
    QPushButton* m_close;
    QPushButton* m_cancel;
    QProgressBar* m_progress;
    QLabel* m_status;
    bool m_bScanAllowed = true;
    bool m_bScanning = false;
};
