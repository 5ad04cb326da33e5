/*
 * Tells which lock keys are on by one of two routes, and turns the answer into pane text. On X11 a
 * call asks the server through XKB at that moment. On Wayland an event filter on the application
 * object remembers the modifiers of the last key event, and a call only reads that memory. The
 * first Wayland call installs the filter, so key events before it leave no trace. Both routes fill
 * a LockKeyState, whose defaults are all off, which is also the answer wherever neither route
 * works.
 */
#include "app/platform/LockKeys.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>

#include <optional>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

#ifdef LUMACREST_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// Xlib's event names hide QEvent's.
#undef KeyPress
#undef KeyRelease
#endif

namespace {

#ifdef LUMACREST_HAVE_X11

// The named indicator's state; unknown when the keyboard has no indicator of that name.
std::optional<bool> NamedIndicator(Display* display, const char* name)
{
    // True looks the atom up without creating it. A name nobody has interned cannot belong to an
    // indicator, so None means unknown here.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return std::nullopt;
    Bool on = False;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return std::nullopt;
    return on == True;
}

LockKeyState QueryXkb(Display* display)
{
    int opcode = 0, event = 0, error = 0;
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor))
        return {};
    // Without named indicators, the locked modifiers tell Caps and Num Lock.
    XkbStateRec modifiers = {};
    // XkbGetState returns a status code, where Success is 0, unlike the Bool of the calls around
    // it.
    const bool haveState = XkbGetState(display, XkbUseCoreKbd, &modifiers) == Success;
    // Num Lock has no fixed modifier bit, so the keymap is asked. The mask is 0 when no modifier
    // carries the key.
    const unsigned numMask = XkbKeysymToModifiers(display, XK_Num_Lock);
    LockKeyState state;
    // The locked modifiers count only when the indicator is unknown; one that is found but unlit
    // still gives false.
    state.caps = NamedIndicator(display, "Caps Lock").value_or(haveState && (modifiers.locked_mods & LockMask));
    state.num = NamedIndicator(display, "Num Lock").value_or(haveState && numMask != 0 && (modifiers.locked_mods & numMask));
    state.scroll = NamedIndicator(display, "Scroll Lock").value_or(false);
    return state;
}

#endif

// Keeps the lock state of the last key event the program received (Wayland).
class CKeyModifierWatch : public QObject {
public:
    explicit CKeyModifierWatch(QObject* parent) : QObject(parent) { parent->installEventFilter(this); }

    LockKeyState state;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Installed on the application, the filter sees the events of all its objects. The base
        // call returns false, so the keys still reach their receivers.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            state = LockKeysFromXkbModifiers(static_cast<QKeyEvent*>(event)->nativeModifiers());
        return QObject::eventFilter(watched, event);
    }
};

bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

} // namespace

LockKeyState LockKeysFromXkbModifiers(uint32_t modifiers)
{
    constexpr uint32_t kLockMask = 1u << 1; // XKB's "Lock"
    constexpr uint32_t kMod2Mask = 1u << 4; // "Mod2", Num Lock in the standard keymaps
    LockKeyState state;
    // A mask of 0x12 has bits 1 and 4 set and gives Caps and Num; 0x10 gives Num alone.
    state.caps = (modifiers & kLockMask) != 0;
    state.num = (modifiers & kMod2Mask) != 0;
    return state;
}

LockKeyState QueryLockKeys(_XDisplay* display)
{
#ifdef LUMACREST_HAVE_X11
    if (display != nullptr)
        return QueryXkb(display);
#else
    (void)display;
#endif
    return {};
}

LockKeyState QueryLockKeys()
{
    if (qGuiApp == nullptr)
        return {};
    if (OnWayland()) {
        // The watch lives as long as the application, which deletes it.
        static QPointer<CKeyModifierWatch> watch;
        // The QPointer turns null when the application deletes the watch, so a later application
        // object gets a fresh one instead of a dangling pointer.
        if (!watch)
            watch = new CKeyModifierWatch(qGuiApp);
        return watch->state;
    }
#if QT_CONFIG(xcb)
    // The interface is null on platforms other than X11, which then fall through to all off.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return QueryLockKeys(x11->display());
#endif
    return {};
}

QString LockKeyIndicator(LockKey key)
{
    switch (key) {
    case LockKey::Caps:
        return QStringLiteral("CAP");
    case LockKey::Num:
        return QStringLiteral("NUM");
    case LockKey::Scroll:
        return QStringLiteral("SCRL");
    }
    return QString();
}

QString LockKeyPaneText(LockKey key, const LockKeyState& state)
{
    const bool on = key == LockKey::Caps ? state.caps : key == LockKey::Num ? state.num : state.scroll;
    return on ? LockKeyIndicator(key) : QString();
}
