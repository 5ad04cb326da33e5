"""Waits until the window manager on a display manages new windows.

openbox announces itself on the root window a moment before it reliably takes new windows: a
window mapped in that moment can stay unmapped for good. A probe window is mapped (again every
second) until the manager has given it its WM_STATE; then the display is ready for the tests.
Plain Xlib through ctypes, so the harnesses need nothing built.
"""
import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XCreateSimpleWindow.restype = ctypes.c_ulong
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
for name in ("XMapWindow", "XUnmapWindow", "XDestroyWindow", "XStoreName"):
    getattr(_x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong] + ([ctypes.c_char_p] if name == "XStoreName" else [])
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


def _has_property(display, window, atom):
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    items, remaining, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    status = _x11.XGetWindowProperty(display, window, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                     ctypes.byref(items), ctypes.byref(remaining), ctypes.byref(data))
    if data.value:
        _x11.XFree(data)
    return status == 0 and items.value >= 1


def wait_until_managing(display_name, timeout=20.0):
    """True once the manager on display_name manages a new window, False after timeout seconds."""
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        return False
    try:
        root = _x11.XDefaultRootWindow(display)
        check = _x11.XInternAtom(display, b"_NET_SUPPORTING_WM_CHECK", 0)
        wm_state = _x11.XInternAtom(display, b"WM_STATE", 0)
        probe = _x11.XCreateSimpleWindow(display, root, 0, 0, 20, 20, 0, 0, 0)
        _x11.XStoreName(display, probe, b"wm-probe")
        deadline = time.monotonic() + timeout
        next_map = 0.0
        ready = False
        while not ready and time.monotonic() < deadline:
            if _has_property(display, root, check) and time.monotonic() >= next_map:
                _x11.XUnmapWindow(display, probe)
                _x11.XMapWindow(display, probe)
                _x11.XSync(display, 0)
                next_map = time.monotonic() + 1.0
            ready = _has_property(display, probe, wm_state)
            if not ready:
                time.sleep(0.05)
        _x11.XDestroyWindow(display, probe)
        _x11.XSync(display, 0)
        return ready
    finally:
        _x11.XCloseDisplay(display)
