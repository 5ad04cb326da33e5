/*
 * Shows the scan options and progress and turns the user's actions into signals; it neither scans
 * nor closes by itself. Which controls are enabled follows from two flags, one for a running scan
 * and one for whether a new scan is allowed, and each setter takes both into account so they can
 * be called in any order. Messages for the program are posted to the window as events and arrive
 * through the event loop.
 */
#include "SourceWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

QEvent::Type CSourceEvent::Type()
{
    // registerEventType hands out a new number at each call, so the static keeps one type by which
    // all these events can be recognised.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

CSourceWindow::CSourceWindow(const QString& deviceTitle, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("sourceWindow"));
    setWindowTitle(deviceTitle);
    setModal(false);

    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("mode"));
    m_resolution = new QComboBox(this);
    m_resolution->setObjectName(QStringLiteral("resolution"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Mode:"), m_mode);
    form->addRow(QStringLiteral("&Resolution:"), m_resolution);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_status = new QLabel(QStringLiteral("Ready."), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);

    m_scan = new QPushButton(QStringLiteral("&Scan"), this);
    m_scan->setObjectName(QStringLiteral("scan"));
    m_scan->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_scan);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    // textActivated is sent only for a choice by the user, so a handler may refill the lists
    // through SetModes without setting itself off again.
    connect(m_mode, &QComboBox::textActivated, this, &CSourceWindow::modeChosen);
    // The options are read at the moment of the click.
    connect(m_scan, &QPushButton::clicked, this, [this] { emit scanRequested(Mode(), Resolution()); });
    connect(m_cancel, &QPushButton::clicked, this, &CSourceWindow::cancelRequested);
    connect(m_close, &QPushButton::clicked, this, &CSourceWindow::closeRequested);
    // Brings the controls into their idle state, with Cancel hidden.
    ShowScanning(false);
}

void CSourceWindow::SetModes(const QStringList& modes, const QString& current)
{
    m_mode->clear();
    m_mode->addItems(modes);
    // indexOf gives -1 for an unknown mode, which becomes 0, the first entry. With an empty list
    // nothing is selected and Mode() is empty.
    m_mode->setCurrentIndex(std::max(0, int(modes.indexOf(current))));
    // A single entry leaves nothing to choose, and a running scan keeps the list locked even if it
    // is refilled.
    m_mode->setEnabled(!m_bScanning && modes.size() > 1);
}

void CSourceWindow::SetResolutions(const QVector<int>& dpis, int current)
{
    m_resolution->clear();
    // The number travels as item data, so Resolution() need not parse the label.
    for (int dpi : dpis)
        m_resolution->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
    m_resolution->setCurrentIndex(std::max(0, int(dpis.indexOf(current))));
    m_resolution->setEnabled(!m_bScanning && dpis.size() > 1);
}

QString CSourceWindow::Mode() const
{
    return m_mode->currentText();
}

// Gives 0 when the list is empty.
int CSourceWindow::Resolution() const
{
    return m_resolution->currentData().toInt();
}

void CSourceWindow::ShowScanning(bool scanning)
{
    m_bScanning = scanning;
    m_mode->setEnabled(!scanning && m_mode->count() > 1);
    m_resolution->setEnabled(!scanning && m_resolution->count() > 1);
    // The end of a scan does not enable Scan by itself: while a picture still waits,
    // m_bScanAllowed holds it back.
    m_scan->setEnabled(!scanning && m_bScanAllowed);
    m_cancel->setEnabled(scanning);
    m_cancel->setVisible(scanning);
    if (scanning)
        SetProgress(0);
}

void CSourceWindow::SetScanAllowed(bool allowed)
{
    m_bScanAllowed = allowed;
    // During a scan only the flag changes in effect; ShowScanning(false) applies it later.
    m_scan->setEnabled(!m_bScanning && allowed);
}

void CSourceWindow::SetProgress(int percent)
{
    if (percent < 0) {
        // Qt shows a range of 0 to 0 as a busy indicator.
        m_progress->setRange(0, 0);
        return;
    }
    // The range is restored each time because an earlier call may have left the bar busy.
    // QProgressBar ignores values beyond its range, so 103 is cut to 100 rather than leaving the
    // old value.
    m_progress->setRange(0, 100);
    m_progress->setValue(std::min(percent, 100));
}

void CSourceWindow::SetStatus(const QString& text)
{
    m_status->setText(text);
}

void CSourceWindow::PostToProgram(TW_UINT16 message)
{
    // The event must be allocated with new, as the queue takes ownership and deletes it. The call
    // returns before the event is delivered.
    QCoreApplication::postEvent(this, new CSourceEvent(message));
}

void CSourceWindow::closeEvent(QCloseEvent* event)
{
    // The program decides: it disables the source, which hides this window.
    event->ignore();
    emit closeRequested();
}

// Escape arrives here. The base class is deliberately not called, since it would hide the window
// before the program has agreed.
void CSourceWindow::reject()
{
    emit closeRequested();
}
