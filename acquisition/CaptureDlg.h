// The "Capture" dialog: "Desktop" and the titles of the windows that can be captured, and the
// Capture command around it, which captures the chosen window into a ScreenGrab. The main frame
// makes the document ("Captured Image %d", CDibImage::CreateFromHBITMAP over grab.Bitmap()).
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>

#include <functional>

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

    // After OK: the chosen entry's title and window.
    QString m_strTitle;
    unsigned long m_hWnd = 0;

    QListWidget* List() const { return m_list; }
    void accept() override;

private:
    QListWidget* m_list;
};

enum class CaptureOutcome {
    Captured,       // `grab` holds the picture
    Cancelled,      // the user cancelled the dialog
    NothingVisible, // the window has no visible area (or is gone): nothing happens
    NoX11,          // no X11 session: the user was told so
};

// True when the program runs on X11 (Qt's xcb platform) and the display can be opened.
bool CaptureSessionAvailable();

// The Capture command up to the picture: on X11 the dialog, then the capture of the chosen
// window with `mainWindow` brought back on top afterwards; without X11 `showMessage` (a message
// box over the main window when empty) tells the user that capture needs an X11 session.
CaptureOutcome RunCaptureCommand(QWidget* mainWindow, ScreenGrab& grab, ButtonBoxFactory makeButtons = nullptr,
                                 const std::function<void(const QString&)>& showMessage = {});
