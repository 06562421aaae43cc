"""A program's top-level window on the X server, read and closed through
libX11 as a window manager would: whether it is mapped, and a close request
(the WM_DELETE_WINDOW client message of the window manager's close button).
GDK cannot send that message to another program's window, hence ctypes."""

import ctypes
from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_uint, c_ulong, c_void_p

_x11 = ctypes.CDLL("libX11.so.6")

_ERROR_HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)
# Windows come and go between listing and reading them: such errors only
# mean that the window is gone.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)

_CLIENT_MESSAGE = 33
_IS_VIEWABLE = 2
_XA_CARDINAL = 6
_INPUT_OUTPUT = 1


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("data", c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", c_long * 24)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("depth", c_int), ("visual", c_void_p), ("root", c_ulong), ("c_class", c_int),
                ("bit_gravity", c_int), ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong), ("save_under", c_int),
                ("colormap", c_ulong), ("map_installed", c_int), ("map_state", c_int),
                ("all_event_masks", c_long), ("your_event_mask", c_long), ("do_not_propagate_mask", c_long),
                ("override_redirect", c_int), ("screen", c_void_p)]


_x11.XOpenDisplay.restype = c_void_p
_x11.XOpenDisplay.argtypes = [c_char_p]
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XDefaultRootWindow.restype = c_ulong
_x11.XDefaultRootWindow.argtypes = [c_void_p]
_x11.XInternAtom.restype = c_ulong
_x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
_x11.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ulong)),
                            POINTER(c_uint)]
_x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                    POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(c_void_p)]
_x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(_Attributes)]
_x11.XFetchName.argtypes = [c_void_p, c_ulong, POINTER(c_char_p)]
_x11.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, POINTER(_Event)]
_x11.XSync.argtypes = [c_void_p, c_int]
_x11.XFree.argtypes = [c_void_p]


class Display:
    def __init__(self):
        _x11.XSetErrorHandler(_ignore_errors)
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def _atom(self, name):
        return _x11.XInternAtom(self.display, name.encode(), 0)

    def _cardinal(self, window, name):
        kind, size, items, after, data = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
        status = _x11.XGetWindowProperty(self.display, window, self._atom(name), 0, 1, 0, _XA_CARDINAL, byref(kind),
                                         byref(size), byref(items), byref(after), byref(data))
        value = None
        if status == 0 and data.value and items.value == 1:
            value = ctypes.cast(data, POINTER(c_ulong))[0]
        if data.value:
            _x11.XFree(data)
        return value

    def _name(self, window):
        name = c_char_p()
        if not _x11.XFetchName(self.display, window, byref(name)) or not name.value:
            return None
        text = name.value.decode(errors="replace")
        _x11.XFree(name)
        return text

    def windows(self, pid, title):
        """The top-level windows of the process with the title."""
        root, parent, children, count = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
        if not _x11.XQueryTree(self.display, _x11.XDefaultRootWindow(self.display), byref(root), byref(parent),
                               byref(children), byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            _x11.XFree(children)
        return [w for w in found if self._cardinal(w, "_NET_WM_PID") == pid and self.state(w) is not None
                and self._name(w) == title]

    def state(self, window):
        """"shown" (mapped and viewable), "hidden" (unmapped) or None when the
        window no longer exists."""
        attributes = _Attributes()
        if not _x11.XGetWindowAttributes(self.display, window, byref(attributes)):
            return None
        if attributes.c_class != _INPUT_OUTPUT:
            return None
        return "shown" if attributes.map_state == _IS_VIEWABLE else "hidden"

    def close(self, window):
        """Asks the window to close as a window manager's close button does."""
        event = _Event()
        message = event.xclient
        message.type = _CLIENT_MESSAGE
        message.window = window
        message.message_type = self._atom("WM_PROTOCOLS")
        message.format = 32
        message.data[0] = self._atom("WM_DELETE_WINDOW")
        message.data[1] = 0  # CurrentTime
        if not _x11.XSendEvent(self.display, window, 0, 0, byref(event)):
            raise RuntimeError("the close request was not sent")
        _x11.XSync(self.display, 0)
