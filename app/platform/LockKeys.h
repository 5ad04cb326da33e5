// The keyboard's lock indicators (Caps, Num and Scroll Lock) for the status bar's panes.
#pragma once

#include <QString>

struct _XDisplay; // Xlib's Display

struct LockKeyState {
    bool caps = false, num = false, scroll = false;
};

enum class LockKey { Caps, Num, Scroll };

// The indicators on the keyboard of the program's X display (through XKB); all off without an X
// display (the offscreen platform, Wayland) or without the XKB extension.
LockKeyState QueryLockKeys();
// The same on a given Xlib connection; all off for null.
LockKeyState QueryLockKeys(_XDisplay* display);

// The pane's indicator text, which also sizes it: "CAP", "NUM", "SCRL".
QString LockKeyIndicator(LockKey key);
// What the pane shows: its indicator while the lock is on, empty while off.
QString LockKeyPaneText(LockKey key, const LockKeyState& state);
