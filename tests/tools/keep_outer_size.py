#!/usr/bin/python3
"""Does to one window what mutter does once it has placed a window with a
frame: when the frame goes, the window is given the frame's whole place, so
that it grows by the title bar and the borders.

    keep_outer_size.py WINDOW

A line "ready" once it watches the window's _NET_FRAME_EXTENTS; then, the
first time the extents go from a frame to none, the window is moved and
resized to where its frame was, and once the X server has made it that big, a
line

    kept <x>,<y> <width>x<height>

Then it ends.
"""

import sys

from Xlib import X, Xatom, display


def extents(window, atom):
    prop = window.get_full_property(atom, Xatom.CARDINAL)
    return list(prop.value) if prop and len(prop.value) == 4 else [0, 0, 0, 0]


def client_rect(d, window):
    geometry = window.get_geometry()
    place = window.translate_coords(d.screen().root, 0, 0)
    return -place.x, -place.y, geometry.width, geometry.height


def main():
    d = display.Display()
    window = d.create_resource_object("window", int(sys.argv[1], 0))
    atom = d.intern_atom("_NET_FRAME_EXTENTS")
    window.change_attributes(event_mask=X.PropertyChangeMask | X.StructureNotifyMask)
    d.sync()
    frame = extents(window, atom)
    print("ready", flush=True)
    while True:
        event = d.next_event()
        if event.type != X.PropertyNotify or event.atom != atom:
            continue
        now = extents(window, atom)
        if any(frame) and not any(now):
            break
        frame = now
    left, right, top, bottom = frame
    x, y, width, height = client_rect(d, window)
    outer = (x - left, y - top, width + left + right, height + top + bottom)
    window.configure(x=outer[0], y=outer[1], width=outer[2], height=outer[3])
    d.sync()
    # Told by the window's own notices, which stay in the queue: the program
    # may have put it back by the time the server is asked.
    while True:
        event = d.next_event()
        if event.type == X.ConfigureNotify and (event.width, event.height) == outer[2:]:
            break
    print(f"kept {outer[0]},{outer[1]} {outer[2]}x{outer[3]}", flush=True)


if __name__ == "__main__":
    main()
