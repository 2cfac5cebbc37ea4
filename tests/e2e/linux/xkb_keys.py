#!/usr/bin/python3
"""Types keys by their keycodes on the X display, in the keyboard's current group.

    xkb_keys.py group N           locks the keyboard to group N (0 is the first layout)
    xkb_keys.py type COMBO...     each COMBO is keycodes joined by '+', pressed in order
                                  and released in reverse: 37+54 is Ctrl+C on a US layout

xdotool looks a keycode up in the first group and locks that group while it types, so a
key it sends never gives the letter of another group; XTest's fake key events go through
the server's keyboard state as it is, as a physical key would.
"""
import ctypes
import sys

USE_CORE_KEYBOARD = 0x100

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def main(argv):
    if len(argv) < 3 or argv[1] not in ("group", "type"):
        sys.stderr.write(__doc__)
        return 2
    display = x11.XOpenDisplay(None)
    if not display:
        sys.stderr.write("xkb_keys.py: cannot open the display\n")
        return 1
    if argv[1] == "group":
        if not x11.XkbLockGroup(display, USE_CORE_KEYBOARD, int(argv[2])):
            sys.stderr.write("xkb_keys.py: the server has no XKB\n")
            return 1
    else:
        for combo in argv[2:]:
            codes = [int(code) for code in combo.split("+")]
            for code in codes:
                xtst.XTestFakeKeyEvent(display, code, 1, 0)
            for code in reversed(codes):
                xtst.XTestFakeKeyEvent(display, code, 0, 0)
            x11.XSync(display, 0)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
