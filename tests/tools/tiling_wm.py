#!/usr/bin/python3
"""Stands in for the X window manager of a tiling Wayland compositor, as the
XWayland of sway or labwc shows itself to X clients: it names itself
"wlroots wm" on its check window, holds the compositing manager's selection,
places every window in a tile of its own choosing when it is mapped, gives it
the keyboard focus, and refuses every later move or resize a client asks for,
without a word back. It draws no frames.

    tiling_wm.py TILE_X TILE_Y

Prints "ready" once it manages the screen, then runs until killed.
"""

import sys

from Xlib import X, Xatom, display, error


def main():
    tile_x, tile_y = int(sys.argv[1]), int(sys.argv[2])
    d = display.Display()
    screen = d.screen()
    root = screen.root
    caught = error.CatchError(error.BadAccess)
    root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask, onerror=caught)
    d.sync()
    if caught.get_error():
        sys.exit("tiling_wm.py: another window manager runs on this screen")

    check = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent)
    utf8 = d.intern_atom("UTF8_STRING")
    supporting = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
    for window in (root, check):
        window.change_property(supporting, Xatom.WINDOW, 32, [check.id])
    check.change_property(d.intern_atom("_NET_WM_NAME"), utf8, 8, b"wlroots wm")
    check.set_selection_owner(d.intern_atom("_NET_WM_CM_S%d" % d.get_default_screen()), X.CurrentTime)
    d.sync()
    print("ready", flush=True)

    while True:
        event = d.next_event()
        if event.type == X.MapRequest:
            window = event.window
            window.configure(x=tile_x, y=tile_y)
            window.map()
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
            d.flush()
        # A ConfigureRequest is refused: the window stays where its tile is,
        # and the client is not told.


if __name__ == "__main__":
    main()
