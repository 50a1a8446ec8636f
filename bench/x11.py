"""The little of Xlib the window's benchmarks need, through ctypes: keys faked with XTest, as a
person types them, and a pixel of the root window, as the screen shows it."""
import ctypes


class X11:
    def __init__(self, display=None):
        """Opens `display` (a name such as ":99"; None: the one $DISPLAY names); exits when it cannot."""
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.libc = ctypes.CDLL(None)
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(display.encode() if display else None)
        if not self.d:
            raise SystemExit("cannot open the display " + (display or "$DISPLAY"))
        self.root = self.x.XDefaultRootWindow(self.d)

    def pixel(self, x, y):
        """The root window's pixel at (x, y), as 0xRRGGBB."""
        image = self.x.XGetImage(self.d, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]  # XImage.data
        value = ctypes.cast(data, ctypes.POINTER(ctypes.c_uint32))[0] & 0xFFFFFF
        self.libc.free(ctypes.c_void_p(data))
        self.libc.free(ctypes.c_void_p(image))
        return value

    def key(self, name, down):
        """The key of keysym `name` ("x", "space") pressed or let go, sent at once."""
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.d, code, 1 if down else 0, 0)
        self.x.XFlush(self.d)

    def tap(self, name):
        self.key(name, True)
        self.key(name, False)
