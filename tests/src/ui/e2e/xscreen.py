"""The test's own X clients over libX11 (ctypes; the Debian Python has no X bindings): a window
that shows a fixed coloured pattern, a window that records the key and button events it gets,
and pictures read with XGetImage."""

import ctypes
import ctypes.util

_x = ctypes.CDLL(ctypes.util.find_library("X11"))
_c = ctypes

_x.XOpenDisplay.restype = _c.c_void_p
_x.XOpenDisplay.argtypes = [_c.c_char_p]
_x.XCloseDisplay.argtypes = [_c.c_void_p]
_x.XRootWindow.restype = _c.c_ulong
_x.XRootWindow.argtypes = [_c.c_void_p, _c.c_int]
_x.XDefaultDepth.argtypes = [_c.c_void_p, _c.c_int]
_x.XCreateSimpleWindow.restype = _c.c_ulong
_x.XCreateSimpleWindow.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_int, _c.c_int, _c.c_uint,
                                   _c.c_uint, _c.c_uint, _c.c_ulong, _c.c_ulong]
_x.XCreatePixmap.restype = _c.c_ulong
_x.XCreatePixmap.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_uint, _c.c_uint, _c.c_uint]
_x.XCreateGC.restype = _c.c_void_p
_x.XCreateGC.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_ulong, _c.c_void_p]
_x.XFreeGC.argtypes = [_c.c_void_p, _c.c_void_p]
_x.XSetForeground.argtypes = [_c.c_void_p, _c.c_void_p, _c.c_ulong]
_x.XFillRectangle.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_void_p, _c.c_int, _c.c_int,
                              _c.c_uint, _c.c_uint]
_x.XSetWindowBackgroundPixmap.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_ulong]
_x.XStoreName.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_char_p]
_x.XSelectInput.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_long]
_x.XMapRaised.argtypes = [_c.c_void_p, _c.c_ulong]
_x.XSync.argtypes = [_c.c_void_p, _c.c_int]
_x.XPending.argtypes = [_c.c_void_p]
_x.XNextEvent.argtypes = [_c.c_void_p, _c.c_void_p]
_x.XLookupString.argtypes = [_c.c_void_p, _c.c_char_p, _c.c_int, _c.c_void_p, _c.c_void_p]
_x.XGetImage.restype = _c.c_void_p
_x.XGetImage.argtypes = [_c.c_void_p, _c.c_ulong, _c.c_int, _c.c_int, _c.c_uint, _c.c_uint,
                         _c.c_ulong, _c.c_int]
_x.XDestroyImage.argtypes = [_c.c_void_p]


class _XImage(_c.Structure):
    _fields_ = [("width", _c.c_int), ("height", _c.c_int), ("xoffset", _c.c_int),
                ("format", _c.c_int), ("data", _c.c_void_p), ("byte_order", _c.c_int),
                ("bitmap_unit", _c.c_int), ("bitmap_bit_order", _c.c_int),
                ("bitmap_pad", _c.c_int), ("depth", _c.c_int), ("bytes_per_line", _c.c_int),
                ("bits_per_pixel", _c.c_int)]


class _XKeyOrButton(_c.Structure):
    """The common head of XKeyEvent and XButtonEvent."""
    _fields_ = [("type", _c.c_int), ("serial", _c.c_ulong), ("send_event", _c.c_int),
                ("display", _c.c_void_p), ("window", _c.c_ulong), ("root", _c.c_ulong),
                ("subwindow", _c.c_ulong), ("time", _c.c_ulong), ("x", _c.c_int),
                ("y", _c.c_int), ("x_root", _c.c_int), ("y_root", _c.c_int),
                ("state", _c.c_uint), ("detail", _c.c_uint), ("same_screen", _c.c_int)]


class _XEvent(_c.Union):
    _fields_ = [("type", _c.c_int), ("key", _XKeyOrButton), ("pad", _c.c_long * 24)]


KEY_PRESS, BUTTON_PRESS = 2, 4
_KEY_PRESS_MASK, _BUTTON_PRESS_MASK = 1 << 0, 1 << 2
_ZPIXMAP = 2


def pattern_colour(column, row):
    """The colour of one tile of the pattern: every tile differs from its neighbours in all
    three channels."""
    return ((column * 67 + row * 29 + 40) % 256, (column * 23 + row * 89 + 90) % 256,
            (column * 151 + row * 53 + 170) % 256)


class Picture:
    """RGB pixels, row by row."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def crop(self, x, y, width, height):
        return Picture(width, height, [self.pixels[(y + r) * self.width + x + c]
                                       for r in range(height) for c in range(width)])


class XDisplay:
    """One connection to one screen of an X server."""

    def __init__(self, name, screen):
        self.screen = screen
        self.dpy = _x.XOpenDisplay(("%s.%d" % (name, screen)).encode())
        if not self.dpy:
            raise RuntimeError("cannot open %s.%d" % (name, screen))
        self.root = _x.XRootWindow(self.dpy, screen)

    def close(self):
        _x.XCloseDisplay(self.dpy)

    def picture(self, x, y, width, height, drawable=None):
        """The pixels of the rectangle of |drawable| (the root window: the screen)."""
        image = _x.XGetImage(self.dpy, drawable or self.root, x, y, width, height,
                             _c.c_ulong(-1).value, _ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            # The head lies in the image: read before the image is freed.
            head = _XImage.from_address(image)
            assert head.bits_per_pixel == 32, head.bits_per_pixel
            stride = head.bytes_per_line
            data = _c.string_at(head.data, stride * height)
        finally:
            _x.XDestroyImage(image)
        pixels = []
        for row in range(height):
            line = data[row * stride:row * stride + 4 * width]
            pixels.extend((line[i + 2], line[i + 1], line[i]) for i in range(0, 4 * width, 4))
        return Picture(width, height, pixels)

    def pattern_window(self, x, y, columns, rows, tile):
        """A window at (x, y) of columns x rows tiles, each tile x tile pixels of
        pattern_colour. The server paints it from its background pixmap by itself."""
        width, height = columns * tile, rows * tile
        window = _x.XCreateSimpleWindow(self.dpy, self.root, x, y, width, height, 0, 0, 0)
        pixmap = _x.XCreatePixmap(self.dpy, window, width, height,
                                  _x.XDefaultDepth(self.dpy, self.screen))
        gc = _x.XCreateGC(self.dpy, pixmap, 0, None)
        for row in range(rows):
            for column in range(columns):
                r, g, b = pattern_colour(column, row)
                _x.XSetForeground(self.dpy, gc, (r << 16) | (g << 8) | b)
                _x.XFillRectangle(self.dpy, pixmap, gc, column * tile, row * tile, tile, tile)
        _x.XFreeGC(self.dpy, gc)
        _x.XSetWindowBackgroundPixmap(self.dpy, window, pixmap)
        _x.XStoreName(self.dpy, window, b"velmar-e2e-pattern")
        _x.XMapRaised(self.dpy, window)
        _x.XSync(self.dpy, 0)
        return window

    def recorder_window(self, x, y, width, height):
        """A grey window that keeps its key and button presses (see presses)."""
        window = _x.XCreateSimpleWindow(self.dpy, self.root, x, y, width, height, 0, 0,
                                        0x808080)
        _x.XStoreName(self.dpy, window, b"velmar-e2e-recorder")
        _x.XSelectInput(self.dpy, window, _KEY_PRESS_MASK | _BUTTON_PRESS_MASK)
        _x.XMapRaised(self.dpy, window)
        _x.XSync(self.dpy, 0)
        return window

    def presses(self):
        """The key and button presses that arrived since the last call, as ("key", text)
        with the text the key typed (empty for a modifier) and ("button", number, x, y) in the
        recording window's coordinates."""
        found = []
        event = _XEvent()
        text = _c.create_string_buffer(16)
        while _x.XPending(self.dpy):
            _x.XNextEvent(self.dpy, _c.byref(event))
            if event.type == KEY_PRESS:
                length = _x.XLookupString(_c.byref(event), text, len(text), None, None)
                found.append(("key", text.raw[:length].decode("latin-1")))
            elif event.type == BUTTON_PRESS:
                found.append(("button", event.key.detail, event.key.x, event.key.y))
        return found
