// The Qt platform the program starts on: Wayland's own in a Wayland session, X11 otherwise.
#pragma once

#include <QByteArray>

// What the choice looks at: the environment's QT_QPA_PLATFORM, XDG_SESSION_TYPE, WAYLAND_DISPLAY
// and DISPLAY, whether the command line names a platform (-platform) and whether Qt's Wayland
// plugin is installed.
struct SessionEnvironment {
    QByteArray qpaPlatform;
    QByteArray sessionType;
    QByteArray waylandDisplay;
    QByteArray display;
    bool platformArgument = false;
    bool waylandPlugin = true;
};

// The platform list to ask Qt for, empty to leave Qt's own choice (the user named one, or there
// is no session to tell). In a Wayland session: "wayland;xcb" (X11 through XWayland should the
// Wayland connection fail), or "xcb" without Qt's Wayland plugin; in an X11 session: "xcb".
QByteArray ChooseQtPlatform(const SessionEnvironment& session);

// Reads the environment and the arguments, and sets QT_QPA_PLATFORM to the choice, if any;
// called before the application object is made.
void ApplySessionPlatform(int argc, char* argv[]);
