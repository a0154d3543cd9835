#!/usr/bin/python3
"""Announces a display colour profile on the X screen, as a colour-managed
desktop does: the bytes of an ICC file in the _ICC_PROFILE property of the
root window, or no property at all.

    set_screen_profile.py FILE.icc
    set_screen_profile.py --none
"""

import sys

from Xlib import X, Xatom, display


def main():
    screen = display.Display()
    root = screen.screen().root
    atom = screen.intern_atom("_ICC_PROFILE")
    if sys.argv[1] == "--none":
        root.delete_property(atom)
    else:
        with open(sys.argv[1], "rb") as f:
            root.change_property(atom, Xatom.CARDINAL, 8, f.read(), X.PropModeReplace)
    screen.sync()


if __name__ == "__main__":
    main()
