// Screen capture on Wayland, where a program sees no other window: the desktop portal's
// Screenshot interface (org.freedesktop.portal.Screenshot over the session bus) takes the
// picture and hands back a file, which becomes a ScreenGrab like an X11 capture.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "CaptureDlg.h"
#include "WindowCapture.h"

// The entries of the Capture dialog on Wayland (their item data; never 0, which means none).
constexpr unsigned long kPortalDesktopEntry = 1;
constexpr unsigned long kPortalChooseEntry = 2;
// The second entry, shown where the portal lets the user pick a window or an area.
inline constexpr const char* kPortalChooseEntryTitle = "Choose a window or area...";

// What the user is told when the portal gives no picture.
inline constexpr const char* kPortalMissingText =
    "Capturing the screen on Wayland needs the desktop portal (xdg-desktop-portal with a screenshot backend).";
inline constexpr const char* kPortalCancelledText = "The screenshot was cancelled.";
inline constexpr const char* kPortalRefusedText = "The desktop portal refused the screenshot.";
inline constexpr const char* kPortalNoPictureText = "The desktop portal's picture could not be read.";

enum class PortalStatus {
    Captured,   // the grab holds the portal's picture
    NoPortal,   // no portal with a Screenshot interface on the bus
    Cancelled,  // the portal answered "cancelled" (the user closed its dialog)
    Refused,    // the portal answered with an error, or went away, or never answered
    NoPicture,  // the portal's answer named no picture this program can read
};

// The dialog's entries for a portal of this Screenshot version: "Desktop", and from version 2
// on (the "interactive" option) "Choose a window or area...".
std::vector<CaptureWindowEntry> PortalCaptureEntries(uint32_t portalVersion);

// Reads the picture file into the grab; false, with the grab empty and `message` set, when it
// is missing, unreadable or larger than the pixel cap (checked before any pixel is decoded).
bool GrabFromPictureFile(const QString& path, ScreenGrab& grab, QString& message);

class CPortalCapture {
public:
    explicit CPortalCapture(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // The portal's Screenshot interface version, 0 when there is none (the portal is started
    // by the bus when it is installed but not running).
    uint32_t Version() const;

    // Asks for a screenshot (the whole screen, or with `interactive` the user's choice) and waits
    // for the answer while the program's events run; at most `timeoutMs` (0: no limit) before it
    // counts as refused (the portal going away ends the wait too). On Captured the grab holds the picture; otherwise `message` says why not.
    PortalStatus Take(bool interactive, ScreenGrab& grab, QString& message, int timeoutMs = 60000) const;

private:
    QDBusConnection m_bus;
};

// The Capture command on Wayland: the dialog with the portal's entries, then the portal's
// picture. Without a portal, or when it gives none, `showMessage` (a message box over the main
// window when empty) tells the user why and the grab stays empty.
CaptureOutcome RunPortalCaptureCommand(QWidget* mainWindow, ScreenGrab& grab, ButtonBoxFactory makeButtons,
                                       const std::function<void(const QString&)>& showMessage,
                                       const QDBusConnection& bus = QDBusConnection::sessionBus());
