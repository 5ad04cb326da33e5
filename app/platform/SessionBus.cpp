/*
 * Disables the session bus address in the environment when there is no address, no user bus socket
 * and no dbus-launch to start one. The checks run from cheapest to dearest and stop at the first
 * that finds a way to a bus.
 */
#include "app/platform/SessionBus.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

bool DbusLaunchInstalled(const char* pathDirs, const std::string& binDir)
{
    if (Executable(binDir + "/dbus-launch"))
        return true;
    const std::string dirs = pathDirs != nullptr ? pathDirs : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        // Without a further colon, find gives npos, which min cuts to the end of the string; start
        // then passes the size and the loop ends.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && Executable(dir + "/dbus-launch"))
            return true;
        start = end + 1;
    }
    return false;
}

bool UserBusExists()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime != nullptr && runtime[0] != '\0' &&
           stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

bool AvoidFailingBusAutolaunch(const char* pathDirs, const std::string& binDir)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if ((address != nullptr && address[0] != '\0') || UserBusExists() || DbusLaunchInstalled(pathDirs, binDir))
        return false;
    // The 1 allows overwriting, needed when the variable exists but is empty.
    return setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0;
}
