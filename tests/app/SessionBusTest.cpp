/*
 * Checks when AvoidFailingBusAutolaunch turns the session bus off: it returns true and sets the
 * address to "disabled:" when there is no address, no bus socket and no dbus-launch, and returns
 * false and leaves the variable alone once one of them is present. The test starts with nothing
 * present, then adds one source at a time from temporary folders. XDG_RUNTIME_DIR points at one of
 * these throughout, so a bus running on the machine cannot decide the result.
 */
#include "app/platform/SessionBus.h"

#include <cstring>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "AppTestUtil.h"

namespace {

// A bus socket at path, bound and left unused.
int BindSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    // The name must be strictly shorter than sun_path, so that the zeroed structure still leaves a
    // NUL after the copied bytes.
    if (fd < 0 || size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? fd : -1;
}

// An executable dbus-launch in dir.
bool PlaceDbusLaunch(const QString& dir)
{
    QFile file(QDir(dir).filePath("dbus-launch"));
    return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0 &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

TEST(SessionBus, OnlyAnAutolaunchThatCannotSucceedIsTurnedAway)
{
    QTemporaryDir runtime, bin, path, launcher;
    ASSERT_TRUE(runtime.isValid() && bin.isValid() && path.isValid() && launcher.isValid());
    ASSERT_TRUE(PlaceDbusLaunch(launcher.path()));
    const QByteArray emptyPath = path.path().toLocal8Bit();
    const std::string emptyBin = bin.path().toStdString();
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    {
        // No address, no bus socket, no dbus-launch anywhere: the address is set to fail at once.
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        EXPECT_TRUE(AvoidFailingBusAutolaunch(emptyPath.constData(), emptyBin));
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    }
    struct Case {
        const char* name;
        QByteArray address;
        QByteArray pathDirs;
        std::string binDir;
    };
    // The empty folder comes first, so the search has to go on past the first entry of the list to
    // find the launcher.
    const QByteArray withLauncher = emptyPath + ":" + launcher.path().toLocal8Bit();
    const Case kept[] = {
        {"an address is given", "unix:path=/run/user/1/bus", emptyPath, emptyBin},
        {"dbus-launch on PATH", QByteArray(), withLauncher, emptyBin},
        {"dbus-launch in libdbus's folder", QByteArray(), emptyPath, launcher.path().toStdString()},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.name);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        EXPECT_FALSE(AvoidFailingBusAutolaunch(c.pathDirs.constData(), c.binDir));
        // A null and an empty QByteArray compare equal, so the cases without an address pass
        // whether the variable is unset or empty.
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), c.address);
    }
    // A bus socket in the runtime folder is what libdbus uses first.
    const int fd = BindSocket(QDir(runtime.path()).filePath("bus"));
    // The socket is made only after the cases above, which would otherwise return false because of
    // it and prove nothing about their own source.
    ASSERT_GE(fd, 0);
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        EXPECT_FALSE(AvoidFailingBusAutolaunch(emptyPath.constData(), emptyBin));
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray());
    }
    // Closing leaves the socket's file in place; it goes when the QTemporaryDir removes its
    // folder.
    close(fd);
}
