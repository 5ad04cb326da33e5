// The "Capture" dialog: "Desktop" and the titles of the windows that can be captured, and the
// Capture command around it, which captures the chosen window into a ScreenGrab. The main frame
// makes the document ("Captured Image %d", CDibImage::CreateFromHBITMAP over grab.Bitmap()).
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>

#include <functional>
#include <vector>

#include "WindowCapture.h"

class QListWidget;

// Makes the dialog's OK and Cancel buttons (the program passes its shaded ones); null makes
// plain ones.
using ButtonBoxFactory = QDialogButtonBox* (*)(QDialogButtonBox::StandardButtons buttons, QWidget* parent);

class CCaptureDlg : public QDialog {
    Q_OBJECT
public:
    // Fills the list from `capture`, leaving this dialog's own window out.
    explicit CCaptureDlg(CWindowCapture& capture, QWidget* parent = nullptr, ButtonBoxFactory makeButtons = nullptr);
    // Lists the given entries (the desktop portal's choices on Wayland).
    CCaptureDlg(const std::vector<CaptureWindowEntry>& entries, QWidget* parent, ButtonBoxFactory makeButtons);

    // After OK: the chosen entry's title and window.
    QString m_strTitle;
    unsigned long m_hWnd = 0;

    QListWidget* List() const { return m_list; }
    void accept() override;

private:
    void Build(ButtonBoxFactory makeButtons);
    void AddEntries(const std::vector<CaptureWindowEntry>& entries);

    QListWidget* m_list;
};

enum class CaptureOutcome {
    Captured,       // `grab` holds the picture
    Cancelled,      // the user cancelled the dialog
    NothingVisible, // the window has no visible area (or is gone): nothing happens
    NoX11,          // neither an X11 nor a Wayland session: the user was told so
    PortalFailed,   // Wayland: the desktop portal is missing or gave no picture; the user was told why
};

// True when the program runs on X11 (Qt's xcb platform) and the display can be opened. (On
// Wayland the desktop portal captures: see PortalCapture.h.)
bool CaptureSessionAvailable();

// The Capture command up to the picture: on X11 the dialog, then the capture of the chosen
// window with `mainWindow` brought back on top afterwards; on Wayland the desktop portal's
// capture (RunPortalCaptureCommand); elsewhere `showMessage` (a message box over the main window
// when empty) tells the user that capture needs an X11 session.
CaptureOutcome RunCaptureCommand(QWidget* mainWindow, ScreenGrab& grab, ButtonBoxFactory makeButtons = nullptr,
                                 const std::function<void(const QString&)>& showMessage = {});
