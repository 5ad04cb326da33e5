// Start-up probe for bench/viewers.sh: starts a viewer and reports, in seconds, how long it took
// until the X server's root window shows a marker colour (the benchmark picture carries a flat
// patch of it), reading the screen back in a tight loop: after every change the server reports
// (DAMAGE extension), so the reads themselves do not keep the server from the viewer's drawing;
// every --poll-us microseconds where the extension is missing. The viewer runs in a process
// group of its own and is ended (SIGTERM, then SIGKILL) once the marker was seen or the time
// ran out; the probe then waits until the marker has left the screen, so the next run starts
// clean.
//
// With --key the probe times a step instead of the start: it waits until the first picture's
// marker (--first-marker) is on the screen, pauses --settle seconds, presses the key through the
// XTEST extension and reports the time from the key to the marker of --marker.
//
// Usage: lumacrest-screen-probe [--marker RRGGBB] [--tolerance N] [--min-pixels N]
//                               [--timeout SECONDS] [--poll-us N]
//                               [--key KEYSYM --first-marker RRGGBB [--settle SECONDS]
//                                [--first-min-pixels N] [--from-start 1]]
//                               -- COMMAND [ARG...]
//        lumacrest-screen-probe --snapshot FILE.ppm
// Prints the seconds on standard output; exit status 0, 2 on a time-out, 1 on errors.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Options {
    unsigned marker = 0xFF00FF;
    int tolerance = 24;
    // Matching pixels needed, counted on every second column of every second row.
    long minPixels = 300;
    double timeout = 20.0;
    long pollMicroseconds = 500;
    // --snapshot FILE: write the screen as a PPM picture and exit (to see what a viewer shows).
    const char* snapshot = nullptr;
    char** command = nullptr;
    // Timing a step: the key, the first picture's marker and the pause before the key.
    const char* key = nullptr;
    unsigned firstMarker = 0;
    double settle = 2.0;
    // Matching pixels of the first marker (0: as --min-pixels); and the time reported from the
    // start rather than from the key.
    long firstMinPixels = 0;
    bool fromStart = false;
};

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--") {
            if (i + 1 >= argc)
                return false;
            o.command = argv + i + 1;
            return true;
        }
        if (i + 1 >= argc)
            return false;
        const char* v = argv[++i];
        if (a == "--marker")
            o.marker = unsigned(std::strtoul(v, nullptr, 16));
        else if (a == "--tolerance")
            o.tolerance = std::atoi(v);
        else if (a == "--min-pixels")
            o.minPixels = std::atol(v);
        else if (a == "--timeout")
            o.timeout = std::atof(v);
        else if (a == "--poll-us")
            o.pollMicroseconds = std::atol(v);
        else if (a == "--key")
            o.key = v;
        else if (a == "--first-marker")
            o.firstMarker = unsigned(std::strtoul(v, nullptr, 16));
        else if (a == "--settle")
            o.settle = std::atof(v);
        else if (a == "--first-min-pixels")
            o.firstMinPixels = std::atol(v);
        else if (a == "--from-start")
            o.fromStart = std::atoi(v) != 0;
        else if (a == "--snapshot")
            return (o.snapshot = v), true;
        else
            return false;
    }
    return false;
}

// The root window read back through shared memory when the server offers it.
class RootReader {
public:
    bool Open()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return false;
        const int screen = DefaultScreen(m_display);
        m_root = RootWindow(m_display, screen);
        m_width = DisplayWidth(m_display, screen);
        m_height = DisplayHeight(m_display, screen);
        Visual* visual = DefaultVisual(m_display, screen);
        const int depth = DefaultDepth(m_display, screen);
        if (XShmQueryExtension(m_display)) {
            m_image = XShmCreateImage(m_display, visual, unsigned(depth), ZPixmap, nullptr, &m_shm, unsigned(m_width),
                                      unsigned(m_height));
            if (m_image) {
                m_shm.shmid = shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * size_t(m_height), IPC_CREAT | 0600);
                m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
                m_shm.readOnly = False;
                m_shared = m_shm.shmid >= 0 && m_shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_display, &m_shm);
                XSync(m_display, False);
                shmctl(m_shm.shmid, IPC_RMID, nullptr);
            }
        }
        return true;
    }

    ~RootReader()
    {
        if (m_shared) {
            XShmDetach(m_display, &m_shm);
            shmdt(m_shm.shmaddr);
        }
        if (m_image) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    // Asks the server to report changes of the screen.
    void WatchDamage()
    {
        int eventBase = 0, errorBase = 0;
        if (!XDamageQueryExtension(m_display, &eventBase, &errorBase))
            return;
        m_damageNotify = eventBase + XDamageNotify;
        m_damage = XDamageCreate(m_display, m_root, XDamageReportNonEmpty);
        XSync(m_display, False);
    }

    // Returns once the screen may have changed (false at until). Without the DAMAGE extension
    // after a pause of pollMicroseconds.
    bool WaitForChange(const Options& o, double until)
    {
        if (!m_damage) {
            std::this_thread::sleep_for(std::chrono::microseconds(o.pollMicroseconds));
            return Now() < until;
        }
        for (;;) {
            bool changed = false;
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                changed = changed || event.type == m_damageNotify;
            }
            if (changed) {
                XDamageSubtract(m_display, m_damage, None, None);
                return true;
            }
            const double left = until - Now();
            if (left <= 0)
                return false;
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, std::min(50, int(left * 1000) + 1));
        }
    }

    // Pixels near the marker colour, sampled on a 2 x 2 grid; stops counting at enough.
    long CountMarker(const Options& o)
    {
        XImage* image = m_image;
        if (m_shared) {
            if (!XShmGetImage(m_display, m_root, m_image, 0, 0, AllPlanes))
                return -1;
        } else {
            image = XGetImage(m_display, m_root, 0, 0, unsigned(m_width), unsigned(m_height), AllPlanes, ZPixmap);
            if (!image)
                return -1;
        }
        const int mr = int(o.marker >> 16) & 0xFF, mg = int(o.marker >> 8) & 0xFF, mb = int(o.marker) & 0xFF;
        long count = 0;
        if (image->bits_per_pixel == 32) {
            for (int y = 0; y < m_height && count < o.minPixels; y += 2) {
                const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
                for (int x = 0; x < m_width; x += 2) {
                    const uint32_t p = row[x];
                    const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
                    if (std::abs(r - mr) <= o.tolerance && std::abs(g - mg) <= o.tolerance &&
                        std::abs(b - mb) <= o.tolerance)
                        count++;
                }
            }
        }
        if (image != m_image)
            XDestroyImage(image);
        return count;
    }

    // Presses and releases a key as the keyboard would.
    // A key by its keysym name, with "ctrl+" or "shift+" in front for a modifier held meanwhile.
    bool PressKey(const char* name)
    {
        std::string key = name;
        std::string modifiers[2];
        int held = 0;
        for (const char* prefix : {"ctrl+", "shift+"}) {
            if (key.rfind(prefix, 0) == 0 && held < 2) {
                modifiers[held++] = std::strcmp(prefix, "ctrl+") == 0 ? "Control_L" : "Shift_L";
                key = key.substr(std::strlen(prefix));
            }
        }
        KeyCode mods[2] = {0, 0};
        for (int i = 0; i < held; i++) {
            mods[i] = XKeysymToKeycode(m_display, XStringToKeysym(modifiers[i].c_str()));
            if (mods[i] == 0)
                return false;
        }
        const KeySym sym = XStringToKeysym(key.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display, sym);
        if (code == 0)
            return false;
        for (int i = 0; i < held; i++)
            XTestFakeKeyEvent(m_display, mods[i], True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        for (int i = held - 1; i >= 0; i--)
            XTestFakeKeyEvent(m_display, mods[i], False, CurrentTime);
        XFlush(m_display);
        return true;
    }

    bool WritePpm(const char* path)
    {
        XImage* image = XGetImage(m_display, m_root, 0, 0, unsigned(m_width), unsigned(m_height), AllPlanes, ZPixmap);
        FILE* f = image ? std::fopen(path, "wb") : nullptr;
        if (f) {
            std::fprintf(f, "P6\n%d %d\n255\n", m_width, m_height);
            for (int y = 0; y < m_height; y++)
                for (int x = 0; x < m_width; x++) {
                    const unsigned long p = XGetPixel(image, x, y);
                    const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
            std::fclose(f);
        }
        if (image)
            XDestroyImage(image);
        return f != nullptr;
    }

private:
    Display* m_display = nullptr;
    Window m_root = 0;
    int m_width = 0;
    int m_height = 0;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
    bool m_shared = false;
    Damage m_damage = 0;
    int m_damageNotify = -1;
};

bool WaitForMarker(RootReader& screen, const Options& o, bool present, double until)
{
    do {
        const long count = screen.CountMarker(o);
        if (count >= 0 && (count >= o.minPixels) == present)
            return true;
    } while (screen.WaitForChange(o, until));
    return false;
}

void EndGroup(pid_t child)
{
    kill(-child, SIGTERM);
    const double until = Now() + 3.0;
    int status = 0;
    while (Now() < until) {
        if (waitpid(child, &status, WNOHANG) == child) {
            kill(-child, SIGKILL); // anything the viewer left behind in its group
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-child, SIGKILL);
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--marker RRGGBB] [--tolerance N] [--min-pixels N] [--timeout S] "
                             "[--poll-us N] -- COMMAND [ARG...]\n", argv[0]);
        return 1;
    }
    RootReader screen;
    if (!screen.Open()) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    if (o.snapshot)
        return screen.WritePpm(o.snapshot) ? 0 : 1;
    screen.WatchDamage();
    if (!WaitForMarker(screen, o, false, Now() + 5.0)) {
        std::fprintf(stderr, "the marker is already on the screen\n");
        return 1;
    }
    const double start = Now();
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        setpgid(0, 0);
        execvp(o.command[0], o.command);
        std::fprintf(stderr, "cannot start %s: %s\n", o.command[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);
    double from = start;
    if (o.key) {
        // The first picture, then the pause, then the key.
        Options first = o;
        first.marker = o.firstMarker;
        if (o.firstMinPixels > 0)
            first.minPixels = o.firstMinPixels;
        if (!WaitForMarker(screen, first, true, start + o.timeout)) {
            EndGroup(child);
            std::fprintf(stderr, "no first marker within %.1f s\n", o.timeout);
            return 2;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(o.settle));
        from = o.fromStart ? start : Now();
        if (!screen.PressKey(o.key)) {
            EndGroup(child);
            std::fprintf(stderr, "no key %s\n", o.key);
            return 1;
        }
    }
    const bool seen = WaitForMarker(screen, o, true, from + o.timeout);
    const double elapsed = Now() - from;
    EndGroup(child);
    WaitForMarker(screen, o, false, Now() + 5.0);
    if (!seen) {
        std::fprintf(stderr, "no marker within %.1f s\n", o.timeout);
        return 2;
    }
    std::printf("%.4f\n", elapsed);
    return 0;
}
