// The keyboard's lock indicators (Caps, Num and Scroll Lock) for the status bar's panes.
#pragma once

#include <QString>

#include <cstdint>

struct _XDisplay; // Xlib's Display

struct LockKeyState {
    bool caps = false, num = false, scroll = false;
};

enum class LockKey { Caps, Num, Scroll };

// The indicators on the keyboard of the program's X display (through XKB). On Wayland the
// compositor tells no program the keyboard's indicators, and Qt's modifiers
// (QGuiApplication::queryKeyboardModifiers, QKeyEvent::modifiers) have no lock states; the key
// events' native modifiers do: there the state is the one the last key event the program
// received carried (Caps and Num Lock; Scroll Lock is no modifier and reads off). All off
// elsewhere (the offscreen platform) or without XKB.
LockKeyState QueryLockKeys();
// The same on a given Xlib connection; all off for null.
LockKeyState QueryLockKeys(_XDisplay* display);

// Caps and Num Lock from the XKB modifier mask a Wayland key event carries as its native
// modifiers (depressed, latched and locked together): the Lock modifier and Mod2, the one the
// standard keymaps give Num Lock.
LockKeyState LockKeysFromXkbModifiers(uint32_t modifiers);

// The pane's indicator text, which also sizes it: "CAP", "NUM", "SCRL".
QString LockKeyIndicator(LockKey key);
// What the pane shows: its indicator while the lock is on, empty while off.
QString LockKeyPaneText(LockKey key, const LockKeyState& state);
