#include "app/platform/SessionPlatform.h"

#include <QtGlobal>

#include <cstring>

QByteArray ChooseQtPlatform(const SessionEnvironment& session)
{
    if (!session.qpaPlatform.isEmpty() || session.platformArgument)
        return {};
    if (!session.waylandDisplay.isEmpty() || session.sessionType == "wayland")
        return "wayland;xcb";
    if (!session.display.isEmpty())
        return "xcb";
    return {};
}

void ApplySessionPlatform(int argc, char* argv[])
{
    SessionEnvironment session;
    session.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    session.sessionType = qgetenv("XDG_SESSION_TYPE");
    session.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    session.display = qgetenv("DISPLAY");
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            session.platformArgument = true;
    const QByteArray platform = ChooseQtPlatform(session);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}
