/*
 * Lets the user pick an entry from a list and turns the choice into a picture. Both constructors
 * create the widgets through Build and fill the list through AddEntries; accept copies the current
 * row into m_strTitle and m_hWnd, which the caller reads once exec has returned. RunCaptureCommand
 * chooses the route by Qt platform: Wayland goes to the portal, X11 shows the dialog and gives the
 * chosen window to CWindowCapture, and the rest end with a message.
 */
#include "CaptureDlg.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>

#include "PortalCapture.h"

namespace {

bool OnX11()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Qt's Wayland platforms are "wayland" and "wayland-egl".
bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

// The list box's size of 285 x 45 dialog units in this font.
QSize ListSize(const QFontMetrics& metrics)
{
    // A horizontal unit is a quarter of the average character width, a vertical one an eighth of
    // the height. With 7 x 16 characters this gives 1995 / 4 = 498 by 720 / 8 = 90 pixels.
    return QSize(metrics.averageCharWidth() * 285 / 4, metrics.height() * 45 / 8);
}

} // namespace

CCaptureDlg::CCaptureDlg(CWindowCapture& capture, QWidget* parent, ButtonBoxFactory makeButtons) : QDialog(parent)
{
    Build(makeButtons);
    // The dialog's own window exists from here on, so it can be left out of the list.
    std::vector<unsigned long> excluded;
    // Only on xcb is winId an X11 window id, the kind of number ListWindows compares against.
    if (OnX11())
        excluded.push_back(static_cast<unsigned long>(winId()));
    AddEntries(capture.ListWindows(excluded));
}

CCaptureDlg::CCaptureDlg(const std::vector<CaptureWindowEntry>& entries, QWidget* parent, ButtonBoxFactory makeButtons)
    : QDialog(parent)
{
    Build(makeButtons);
    AddEntries(entries);
}

void CCaptureDlg::Build(ButtonBoxFactory makeButtons)
{
    setObjectName(QStringLiteral("captureDialog"));
    setWindowTitle(QStringLiteral("Capture"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("1001"));
    m_list->setMinimumSize(ListSize(fontMetrics()));
    const auto standard = QDialogButtonBox::Ok | QDialogButtonBox::Cancel;
    QDialogButtonBox* buttons = makeButtons != nullptr ? makeButtons(standard, this) : new QDialogButtonBox(standard, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
}

void CCaptureDlg::AddEntries(const std::vector<CaptureWindowEntry>& entries)
{
    for (const CaptureWindowEntry& entry : entries) {
        auto* item = new QListWidgetItem(QString::fromStdString(entry.title), m_list);
        item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(entry.window));
    }
    // Preselecting the first row lets OK work without a click; an empty list has no current item.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

void CCaptureDlg::accept()
{
    const QListWidgetItem* item = m_list->currentItem();
    // Without a current item m_hWnd stays 0 and the dialog still closes as accepted, so callers
    // test for 0 as well.
    if (item != nullptr) {
        m_hWnd = static_cast<unsigned long>(item->data(Qt::UserRole).toULongLong());
        m_strTitle = item->text();
    }
    QDialog::accept();
}

bool CaptureSessionAvailable()
{
    return OnX11() && CWindowCapture().IsAvailable();
}

CaptureOutcome RunCaptureCommand(QWidget* mainWindow, ScreenGrab& grab, ButtonBoxFactory makeButtons,
                                 const std::function<void(const QString&)>& showMessage)
{
    // Emptied first, so the early returns below leave no earlier picture behind.
    grab = ScreenGrab{};
    if (OnWayland())
        return RunPortalCaptureCommand(mainWindow, grab, makeButtons, showMessage);
    CWindowCapture capture;
    if (!OnX11() || !capture.IsAvailable()) {
        const QString text = QString::fromUtf8(kCaptureNeedsX11);
        if (showMessage)
            showMessage(text);
        else
            QMessageBox::information(mainWindow, QStringLiteral("Capture"), text);
        return CaptureOutcome::NoX11;
    }
    CCaptureDlg dialog(capture, mainWindow, makeButtons);
    if (dialog.exec() != QDialog::Accepted || dialog.m_hWnd == 0)
        return CaptureOutcome::Cancelled;
    const unsigned long main = mainWindow != nullptr ? static_cast<unsigned long>(mainWindow->window()->winId()) : 0;
    // Keeps the program repainting while Capture waits; clicks and keys are held back until it is
    // over.
    auto pump = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    return capture.Capture(dialog.m_hWnd, main, grab, pump) ? CaptureOutcome::Captured : CaptureOutcome::NothingVisible;
}
