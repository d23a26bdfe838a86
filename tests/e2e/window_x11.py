"""Window-manager requests as a pager sends them (EWMH client messages to the root window), for
the window tests: maximise a window, ask the window manager to close it."""

import ctypes
import ctypes.util

_x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19
SUBSTRUCTURE_REDIRECT = 1 << 20


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _send(display_name, window_id, message, data):
    dpy = _x11.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display_name)
    try:
        event = _Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window_id
        event.client.message_type = _x11.XInternAtom(dpy, message.encode(), 0)
        event.client.format = 32
        for i, value in enumerate(data):
            event.client.data[i] = _x11.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
        _x11.XSendEvent(dpy, _x11.XDefaultRootWindow(dpy), 0, SUBSTRUCTURE_NOTIFY | SUBSTRUCTURE_REDIRECT,
                        ctypes.byref(event))
        _x11.XFlush(dpy)
    finally:
        _x11.XCloseDisplay(dpy)


def maximize(display_name, window_id):
    """Asks the window manager to maximise the window (_NET_WM_STATE add, both directions)."""
    _send(display_name, window_id, "_NET_WM_STATE",
          [1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 2, 0])


def close(display_name, window_id):
    """Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW)."""
    _send(display_name, window_id, "_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])
