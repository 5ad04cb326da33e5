#include "app/platform/SessionPlatform.h"

#include <gtest/gtest.h>

// The program asks for Wayland's platform in a Wayland session (X11 after it, for a system
// without Qt's Wayland plugin), for X11 in an X11 session, and leaves a platform the user named.
TEST(SessionPlatform, WaylandInAWaylandSessionX11OtherwiseTheUsersChoiceKept)
{
    struct Case {
        const char* name;
        SessionEnvironment session;
        QByteArray platform;
    };
    const Case cases[] = {
        {"Wayland display", {"", "", "wayland-0", "", false, true}, "wayland;xcb"},
        {"Wayland display beside XWayland's", {"", "wayland", "wayland-0", ":0", false, true}, "wayland;xcb"},
        {"Wayland session type alone", {"", "wayland", "", "", false, true}, "wayland;xcb"},
        {"Wayland without Qt's Wayland plugin", {"", "wayland", "wayland-0", ":0", false, false}, "xcb"},
        {"X11 session", {"", "x11", "", ":0", false, true}, "xcb"},
        {"X display alone", {"", "", "", ":1", false, true}, "xcb"},
        {"the user's QT_QPA_PLATFORM", {"offscreen", "wayland", "wayland-0", ":0", false, true}, ""},
        {"the user's -platform", {"", "wayland", "wayland-0", "", true, true}, ""},
        {"no session at all", {"", "tty", "", "", false, true}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseQtPlatform(c.session), c.platform) << c.name;
}
