/*
 * Picks the Qt platform in two steps: ApplySessionPlatform gathers the facts into a
 * SessionEnvironment, and ChooseQtPlatform decides from these alone, without touching the
 * environment. The result goes back through QT_QPA_PLATFORM, which Qt reads when the application
 * object is made.
 */
#include "app/platform/SessionPlatform.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

QByteArray ChooseQtPlatform(const SessionEnvironment& session)
{
    if (!session.qpaPlatform.isEmpty() || session.platformArgument)
        return {};
    // Tested before DISPLAY, because a Wayland session with XWayland sets both and would otherwise
    // end up on X11.
    if ((!session.waylandDisplay.isEmpty() || session.sessionType == "wayland") && session.waylandPlugin)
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
    // Qt's Wayland platform plugins are "wayland" and "wayland-egl" (libqwayland-*.so), in Qt's
    // plugin folder or one that QT_PLUGIN_PATH names.
    QStringList folders = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // The field defaults to true, so it must be cleared before the search can report a missing
    // plugin.
    session.waylandPlugin = false;
    for (const QString& folder : folders)
        if (!QDir(folder + QStringLiteral("/platforms")).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            session.waylandPlugin = true;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            session.platformArgument = true;
    const QByteArray platform = ChooseQtPlatform(session);
    // An empty choice leaves the variable untouched, including a value the user set.
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}
