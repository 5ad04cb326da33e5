#include "app/platform/ScreenProfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/ColorProfile.h"

#ifdef LUMACREST_HAVE_X11
#include <X11/Xatom.h>

#include "XvfbServer.h"
#endif

TEST(ScreenProfile, NoneWithoutAnXDisplay)
{
    // The tests run on the offscreen platform: no X connection to ask.
    EXPECT_TRUE(QueryScreenProfile().empty());
    EXPECT_TRUE(QueryScreenProfile(nullptr).empty());
}

#ifdef LUMACREST_HAVE_X11

namespace {

// Sets (or with empty bytes deletes) a profile property on the root window, as a colour manager does.
void SetRootProperty(Display* display, const char* name, const std::vector<uint8_t>& bytes)
{
    const Atom atom = XInternAtom(display, name, False);
    if (bytes.empty())
        XDeleteProperty(display, DefaultRootWindow(display), atom);
    else
        XChangeProperty(display, DefaultRootWindow(display), atom, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                        int(bytes.size()));
    XSync(display, False);
}

} // namespace

TEST(ScreenProfile, ReadsTheRootWindowPropertyOfEachMonitor)
{
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb could not be started";
    Display* display = server.display();
    EXPECT_TRUE(QueryScreenProfile(display).empty()) << "a fresh server has no profile";

    const ProfileBytes p3 = MakeRgbProfile({0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}, 0, "Display P3");
    ASSERT_FALSE(p3.empty());
    // Past one reply's worth of a small request, and with every byte value.
    std::vector<uint8_t> large(300000);
    for (size_t i = 0; i < large.size(); i++)
        large[i] = uint8_t(i * 7 + i / 251);

    SetRootProperty(display, "_ICC_PROFILE", p3);
    SetRootProperty(display, "_ICC_PROFILE_1", large);
    EXPECT_EQ(QueryScreenProfile(display, 0), p3);
    EXPECT_EQ(ProfileDescription(QueryScreenProfile(display, 0)), "Display P3");
    EXPECT_EQ(QueryScreenProfile(display, 1), large);
    EXPECT_TRUE(QueryScreenProfile(display, 2).empty());

    // A property of another format is no profile.
    const Atom atom = XInternAtom(display, "_ICC_PROFILE", False);
    const long words[2] = {1, 2};
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words), 2);
    XSync(display, False);
    EXPECT_TRUE(QueryScreenProfile(display).empty());

    SetRootProperty(display, "_ICC_PROFILE", {});
    EXPECT_TRUE(QueryScreenProfile(display).empty());
}

#endif
