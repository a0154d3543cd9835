#!/usr/bin/python3
"""Reads the alpha of a window's own pixels, as the X server holds them for a
window with an alpha channel (depth 32), which a compositor blends:

    window_alpha.py WINDOW X,Y [X,Y ...]      one line: the alpha at each point
    window_alpha.py --pixel WINDOW X,Y        one line: red, green, blue and
                                              alpha at the point
    window_alpha.py --watch SECONDS WINDOW X,Y
                                              a line "ready", then the alpha
                                              at the point as often as it can
                                              be read, one line per change

Points are in the window's own coordinates.
"""

import sys
import time

from Xlib import X, display


def pixel_at(window, x, y):
    image = window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
    blue, green, red, alpha = image.data[:4]  # the server's byte order on a little-endian machine
    return red, green, blue, alpha


def alpha_at(window, x, y):
    return pixel_at(window, x, y)[3]


def main():
    args = sys.argv[1:]
    seconds = None
    whole_pixel = args[0] == "--pixel"
    if whole_pixel:
        args = args[1:]
    if args[0] == "--watch":
        seconds = float(args[1])
        args = args[2:]
    d = display.Display()
    window = d.create_resource_object("window", int(args[0], 0))
    points = [tuple(int(v) for v in p.split(",")) for p in args[1:]]
    if whole_pixel:
        (x, y), = points
        print(" ".join(str(v) for v in pixel_at(window, x, y)), flush=True)
        return
    if seconds is None:
        print(" ".join(str(alpha_at(window, x, y)) for x, y in points), flush=True)
        return
    (x, y), = points
    print("ready", flush=True)
    last = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = alpha_at(window, x, y)
        if value != last:
            print(value, flush=True)
            last = value


if __name__ == "__main__":
    main()
