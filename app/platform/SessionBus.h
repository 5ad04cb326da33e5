// The D-Bus session bus the toolkit looks for at start (accessibility, desktop services).
#pragma once

#include <string>

// Without a session bus address and without a bus socket in XDG_RUNTIME_DIR, libdbus tries to
// start a bus for the X display by forking the whole program and running dbus-launch. Where no
// dbus-launch is installed that can only fail, and the fork still marks every page of the
// program copy-on-write while the first picture is being read and drawn. Then the address is set
// to one that fails at once ("disabled:"), before the toolkit starts; anything else is left as
// it is. True when it set the address. pathDirs and binDir are where libdbus looks for
// dbus-launch (PATH and its own bin folder).
bool AvoidFailingBusAutolaunch(const char* pathDirs, const std::string& binDir = "/usr/bin");
