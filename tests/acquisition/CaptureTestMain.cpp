// Entry point of the window-capture tests: an X server (Xvfb, 800 x 600) on a free display with
// openbox managing it, started before Qt so that Qt runs on it; both are stopped at the end.
#include <QApplication>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Starts Xvfb on the first free display it finds; the display's name, empty on failure.
std::string StartXvfb(pid_t& pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid = Spawn({LUMACREST_XVFB, "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten",
                 "tcp", "-noreset"});
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

bool HasProperty(Display* connection, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(connection, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                                          &items, &remaining, &data) == Success && items == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

// Waits until a window manager manages new windows on the display: it has announced itself and
// has given a probe window its WM_STATE. A window mapped while the manager is still starting can
// go unnoticed, so the probe is mapped again until the manager takes it.
bool WaitForWindowManager(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr)
        return false;
    const Window root = DefaultRootWindow(connection);
    const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom wmState = XInternAtom(connection, "WM_STATE", False);
    const Window probe = XCreateSimpleWindow(connection, root, 0, 0, 20, 20, 0, 0, 0);
    XStoreName(connection, probe, "probe");
    bool ready = false;
    for (int i = 0; i < 400 && !ready; i++) {
        if (!HasProperty(connection, root, check)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (i % 20 == 0) { // again every second
            XUnmapWindow(connection, probe);
            XMapWindow(connection, probe);
            XSync(connection, False);
        }
        ready = HasProperty(connection, probe, wmState);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XDestroyWindow(connection, probe);
    XCloseDisplay(connection);
    return ready;
}

bool Listing(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The tests paint their windows from a second thread on a shared connection.
    XInitThreads();
    pid_t xvfb = -1, openbox = -1;
    if (!Listing(argc, argv)) {
        const std::string display = StartXvfb(xvfb);
        if (display.empty()) {
            std::fprintf(stderr, "Xvfb could not be started\n");
            Stop(xvfb);
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
        openbox = Spawn({LUMACREST_OPENBOX, "--sm-disable"});
        if (!WaitForWindowManager(display)) {
            std::fprintf(stderr, "openbox did not start on %s\n", display.c_str());
            Stop(openbox);
            Stop(xvfb);
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", xvfb > 0 ? "xcb" : "offscreen");
    int result = 0;
    bool leaked = false;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
        // Leaks are looked for here, as in the program's other tests: once every test has
        // cleaned up and while Qt still runs, not at exit, where Qt's threads and its
        // connection to the X server are still being torn down. A leak fails the run after
        // the X server has been stopped (the check at exit is off).
        leaked = __lsan_do_recoverable_leak_check() != 0;
#endif
    }
    Stop(openbox);
    Stop(xvfb);
    return leaked ? 1 : result;
}
