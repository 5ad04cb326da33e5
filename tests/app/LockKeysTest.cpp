/*
 * Checks how Caps, Num and Scroll Lock are read and shown: the state without an X display, the
 * pane texts, the decoding of an XKB modifier mask, and a live query. The live part starts its own
 * X server, sets the locks through one connection and compares what the query returns. It then
 * starts this same program as a child on the xcb platform, with the expected state passed in an
 * environment variable, so that the query without arguments is tested too.
 */
#include "app/platform/LockKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#ifdef LUMACREST_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "XvfbServer.h"
#endif

TEST(LockKeys, AllOffWithoutAnXDisplay)
{
    // The tests run on the offscreen platform: no X connection to ask.
    const LockKeyState state = QueryLockKeys();
    EXPECT_FALSE(state.caps);
    EXPECT_FALSE(state.num);
    EXPECT_FALSE(state.scroll);
    const LockKeyState none = QueryLockKeys(nullptr);
    EXPECT_FALSE(none.caps || none.num || none.scroll);
}

TEST(LockKeys, PaneTextsShowTheIndicatorOnlyWhileOn)
{
    LockKeyState state;
    state.num = true;
    EXPECT_EQ(LockKeyIndicator(LockKey::Caps), "CAP");
    EXPECT_EQ(LockKeyIndicator(LockKey::Num), "NUM");
    EXPECT_EQ(LockKeyIndicator(LockKey::Scroll), "SCRL");
    EXPECT_EQ(LockKeyPaneText(LockKey::Caps, state), "");
    EXPECT_EQ(LockKeyPaneText(LockKey::Num, state), "NUM");
    EXPECT_EQ(LockKeyPaneText(LockKey::Scroll, state), "");
    state = {true, false, true};
    EXPECT_EQ(LockKeyPaneText(LockKey::Caps, state), "CAP");
    EXPECT_EQ(LockKeyPaneText(LockKey::Num, state), "");
    EXPECT_EQ(LockKeyPaneText(LockKey::Scroll, state), "SCRL");
}

// A Wayland key event's native modifiers are XKB's mask of depressed, latched and locked
// modifiers: Lock is Caps Lock, Mod2 is Num Lock; the others (Shift, Control, Mod1...) are not.
TEST(LockKeys, WaylandModifierMasksGiveCapsAndNumLock)
{
    struct Case {
        uint32_t mask;
        bool caps, num;
    };
    // 0x12 is 0x02 | 0x10, so both locks are on. 0x0D (Shift, Control, Mod1) and 0xE0 (Mod3 to
    // Mod5) set neither, while 0xFF shows that the extra bits do not hide the two.
    const Case cases[] = {
        {0x00, false, false}, {0x02, true, false},  {0x10, false, true}, {0x12, true, true},
        {0x01, false, false}, {0x0D, false, false}, {0xE0, false, false}, {0xFF, true, true},
    };
    for (const Case& c : cases) {
        const LockKeyState state = LockKeysFromXkbModifiers(c.mask);
        EXPECT_EQ(state.caps, c.caps) << "mask " << c.mask;
        EXPECT_EQ(state.num, c.num) << "mask " << c.mask;
        EXPECT_FALSE(state.scroll) << "mask " << c.mask;
    }
}

#ifdef LUMACREST_HAVE_X11

namespace {

void Lock(Display* display, unsigned mask, bool on)
{
    // The mask is passed as the affected bits too, so switching one lock leaves the other as it
    // was.
    XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(display, False);
}

void SetScrollLock(Display* display, bool on)
{
    // Scroll Lock is set through its named indicator, not through a modifier. No new map is
    // created, hence the null map pointer.
    XkbSetNamedIndicator(display, XInternAtom(display, "Scroll Lock", False), True, on ? True : False, False, nullptr);
    XSync(display, False);
}

} // namespace

TEST(LockKeys, ReadsTheIndicatorsOfAnXServer)
{
    XvfbServer server;
    if (!server.Start())
        GTEST_SKIP() << "Xvfb could not be started";
    Display* display = server.display();
    // The modifier that carries Num Lock is looked up in the server's keymap. With 0 the later
    // Lock calls would change nothing, so the test stops there.
    const unsigned numMask = XkbKeysymToModifiers(display, XK_Num_Lock);
    ASSERT_NE(numMask, 0u);
    struct Case {
        bool caps, num, scroll;
    };
    const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false},
        {false, false, true}, {true, true, true}};
    for (const Case& c : cases) {
        Lock(display, LockMask, c.caps);
        Lock(display, numMask, c.num);
        SetScrollLock(display, c.scroll);
        const LockKeyState state = QueryLockKeys(display);
        EXPECT_EQ(state.caps, c.caps) << c.caps << c.num << c.scroll;
        EXPECT_EQ(state.num, c.num) << c.caps << c.num << c.scroll;
        EXPECT_EQ(state.scroll, c.scroll) << c.caps << c.num << c.scroll;
    }

    // The program's own query goes through Qt's connection: run this test program again on the
    // xcb platform against the same server, where it checks the state set here.
    Lock(display, LockMask, true);
    Lock(display, numMask, false);
    SetScrollLock(display, true);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromLatin1(server.name()));
    // One digit each for Caps, Num and Scroll: "101" matches the state set just above.
    env.insert("LUMACREST_EXPECT_LOCKS", "101");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter runs only the child's test, so the child does not start a further child.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LockKeys.ProgramDisplay"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped test also ends with exit code 0. Only the count of one passed test proves that the
    // child really compared the state.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Run by the test above in a child process on the xcb platform.
TEST(LockKeys, ProgramDisplay)
{
    const QByteArray expected = qgetenv("LUMACREST_EXPECT_LOCKS");
    // In an ordinary run the variable is unset and the test skips. The size check also keeps the
    // three index reads below in range.
    if (expected.size() != 3 || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "started by ReadsTheIndicatorsOfAnXServer";
    const LockKeyState state = QueryLockKeys();
    EXPECT_EQ(state.caps, expected[0] == '1');
    EXPECT_EQ(state.num, expected[1] == '1');
    EXPECT_EQ(state.scroll, expected[2] == '1');
}

#endif
