#!/usr/bin/python3
"""The fade's shape as the window runs it, read from src/slideshow/fade_shape.h,
and the fades found in what tests/tools/record_property.py records of
_NET_WM_WINDOW_OPACITY. For the bench (bench/bench_common.py) and the arm64
machine's real-window check (tests/arm64/real_window.py), both in Python.

The e2e tests find fades in C++ (tests/real_program.h, PropertyRecorder and
find_fade), as QtTest runs them; the arm64 machine builds no e2e test and
checks its real window from here. Both take the shape from the one header.

    fade_shape.py BASE [HEADER]

prints the shape and the opacities of a fade from BASE as JSON, read from
HEADER if given, for the unit test that holds this reading to the window's
own values and to the header's form.
"""

import json
import os
import re
import sys

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "slideshow", "fade_shape.h")

# The constants read, and the type each is declared with.
NAMES = {"FADE_STEPS": int, "FADE_CHANGE_STEP": int, "FADE_STEP_REST_MS": int,
         "FADE_OPACITY_STEP": float, "FADE_FLOOR": float}
LINE = re.compile(r"inline constexpr (int|double) ([A-Z_]+) = ([0-9]+(?:\.[0-9]+)?);")
# Two opacities closer than this are one: the X server holds a 32-bit fraction.
SAME = 0.002


class ShapeError(Exception):
    """The header is not in the form read here."""


def read_shape(path=HEADER):
    """The header's constants by name. Every "inline constexpr" line must be
    one of NAMES, once, in the form LINE; anything else is an error, so that
    a change to the header's form stops every reader at once."""
    found = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.startswith("inline constexpr"):
                continue
            where = f"{os.path.normpath(path)}:{number}"
            match = LINE.fullmatch(line.rstrip("\n"))
            if not match:
                raise ShapeError(f"{where}: not 'inline constexpr int|double NAME = NUMBER;': {line.strip()}")
            kind, name, text = match.groups()
            if name not in NAMES:
                raise ShapeError(f"{where}: {name} is not one of {', '.join(NAMES)}")
            if name in found:
                raise ShapeError(f"{where}: {name} a second time")
            if (kind == "int") != (NAMES[name] is int):
                raise ShapeError(f"{where}: {name} declared {kind}")
            found[name] = NAMES[name](text)
    missing = [name for name in NAMES if name not in found]
    if missing:
        raise ShapeError(f"{os.path.normpath(path)}: no {', '.join(missing)}")
    if not 0 < found["FADE_CHANGE_STEP"] < found["FADE_STEPS"]:
        raise ShapeError(f"{os.path.normpath(path)}: the photo changes outside the fade's steps")
    return found


_SHAPE = read_shape()
STEPS = _SHAPE["FADE_STEPS"]
CHANGE_STEP = _SHAPE["FADE_CHANGE_STEP"]
STEP_REST_MS = _SHAPE["FADE_STEP_REST_MS"]
OPACITY_STEP = _SHAPE["FADE_OPACITY_STEP"]
FLOOR = _SHAPE["FADE_FLOOR"]


def _opacity(shape, base, i):
    if i < shape["FADE_CHANGE_STEP"]:
        return max(shape["FADE_FLOOR"], base - shape["FADE_OPACITY_STEP"] * i)
    return min(base, shape["FADE_FLOOR"] + shape["FADE_OPACITY_STEP"] * (i - shape["FADE_CHANGE_STEP"]))


def opacity(base, i):
    """Step i's opacity, as fade_opacity() in the header works it out."""
    return _opacity(_SHAPE, base, i)


def opacities(base):
    return [opacity(base, i) for i in range(STEPS)]


def sent(base):
    """The opacities the X server gets for one fade from base, its return to
    base included, each with the steps since the one before: a step that
    sets the value already there sends nothing."""
    values = opacities(base) + [base]
    found = []
    last = base
    steps = 0
    for value in values:
        steps += 1
        if abs(value - last) < SAME:
            continue
        found.append((value, steps))
        last = value
        steps = 0
    found[0] = (found[0][0], 0)
    return found


def changes(lines, window):
    """(server ms, opacity) of one window from record_property.py's lines;
    a deleted property is opaque. Lines of another form ("ready") are left out."""
    found = []
    for line in lines:
        parts = line.split()
        if len(parts) != 3 or int(parts[1], 16) != window:
            continue
        found.append((int(parts[0]), 1.0 if parts[2] == "deleted" else int(parts[2]) / 0xFFFFFFFF))
    return found


def whole_fades(found, base=1.0):
    """Where each whole fade from base starts in (ms, opacity) changes: every
    value it sends, in order, with nothing between."""
    fade = [value for value, _ in sent(base)]
    return [i for i in range(len(found) - len(fade) + 1)
            if all(abs(found[i + k][1] - value) < SAME for k, value in enumerate(fade))]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    base = float(sys.argv[1])
    try:
        shape = read_shape(sys.argv[2]) if len(sys.argv) == 3 else _SHAPE
    except ShapeError as error:
        print(f"fade_shape.py: {error}", file=sys.stderr)
        return 1
    print(json.dumps({"steps": shape["FADE_STEPS"], "change_step": shape["FADE_CHANGE_STEP"],
                      "step_rest_ms": shape["FADE_STEP_REST_MS"],
                      "opacities": [_opacity(shape, base, i) for i in range(shape["FADE_STEPS"])]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
