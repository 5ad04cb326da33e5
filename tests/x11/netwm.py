"""Asks a client on an X display whether it still answers, and asks the window manager to
close a window, the way a desktop does (the _NET_WM_PING and _NET_CLOSE_WINDOW messages of the
window-manager hints). Plain Xlib through ctypes, so the harnesses need nothing built.

A client that lists _NET_WM_PING in its WM_PROTOCOLS (Qt's windows do) sends the ping back to
the root window from its event loop: the answer comes only once its user-interface thread has
handled every event before it, so it tells that the program is not hung.
"""
import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_STRUCTURE_NOTIFY = 1 << 17
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

# Windows of the client may vanish at any moment (it ends, a dialog closes): Xlib's default
# handler would end this process on the error, so errors are ignored instead.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p


class Connection:
    """A connection of its own to the display; close() ends it."""

    def __init__(self, display_name):
        _x11.XSetErrorHandler(_ignore_errors)
        self._display = _x11.XOpenDisplay(display_name.encode())
        if not self._display:
            raise OSError(f"cannot open display {display_name}")
        self._root = _x11.XDefaultRootWindow(self._display)
        self._protocols = self._atom(b"WM_PROTOCOLS")
        self._ping = self._atom(b"_NET_WM_PING")
        self._close = self._atom(b"_NET_CLOSE_WINDOW")
        # The answers to pings are sent to the root window for its structure listeners (Qt) or
        # substructure listeners (what the hints ask for).
        _x11.XSelectInput(self._display, self._root, _STRUCTURE_NOTIFY | _SUBSTRUCTURE_NOTIFY)
        _x11.XSync(self._display, 0)
        self._serial = 0

    def _atom(self, name):
        return _x11.XInternAtom(self._display, name, 0)

    def _message(self, window, message_type, data):
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = message_type
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        return event

    def ping(self, window, timeout, keep_waiting=None):
        """Seconds the client of `window` took to answer a ping, None when it did not answer
        within `timeout` seconds or `keep_waiting()` turned false meanwhile (the client ended)."""
        self._serial += 1
        stamp = self._serial
        event = self._message(window, self._protocols, [self._ping, stamp, window, 0, 0])
        started = time.monotonic()
        _x11.XSendEvent(self._display, window, 0, 0, ctypes.byref(event))
        _x11.XFlush(self._display)
        reply = _Event()
        while time.monotonic() - started < timeout:
            while _x11.XPending(self._display) > 0:
                _x11.XNextEvent(self._display, ctypes.byref(reply))
                message = reply.xclient
                if (reply.type == _CLIENT_MESSAGE and message.message_type == self._protocols
                        and message.data[0] == self._ping and message.data[1] == stamp):
                    return time.monotonic() - started
            if keep_waiting is not None and not keep_waiting():
                return None
            time.sleep(0.005)
        return None

    def request_close(self, window):
        """Asks the window manager to close the window (it sends the client WM_DELETE_WINDOW)."""
        event = self._message(window, self._close, [0, 2, 0, 0, 0])
        _x11.XSendEvent(self._display, self._root, 0, _SUBSTRUCTURE_NOTIFY | _SUBSTRUCTURE_REDIRECT,
                        ctypes.byref(event))
        _x11.XFlush(self._display)

    def close(self):
        if self._display:
            _x11.XCloseDisplay(self._display)
            self._display = None
