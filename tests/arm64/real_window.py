#!/usr/bin/python3
"""Runs the real program in a real window on the X server of DISPLAY (with a
window manager already there) and checks what a person would see:

    real_window.py PROGRAM PHOTO_FOLDER SETTINGS_FILE [--fade] [--screenshot OUT.png]

The settings file (where PROGRAM keeps it) is written first: the folder,
fill mode, no help box, and a two-second interval. Then, each waited for
against the clock: the window appears; it shows a photo, not black; the
decoder that read it runs confined (seccomp filters and no_new_privs); with
--fade, a whole fade of the window's opacity reaches the X server, every
step of it as src/slideshow/fade_shape.h gives them (tests/tools/fade_shape.py),
with the server's times; Escape ends the program, and the settings
file it leaves is whole JSON naming the folder. Prints what it saw; the exit
status is 1 with the first thing that went wrong.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
import fade_shape  # noqa: E402

TITLE = "^세봄 포토 프레임"
RECORDER = os.path.join(TOOLS, "record_property.py")
# Under emulation the program takes many times as long as on the machine it
# was built for: every wait is long, and ends as soon as its condition holds.
WAIT_S = 300


class Failed(Exception):
    pass


def wait_for(what, check, seconds=WAIT_S):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed(f"{what}: not within {seconds} s")
        time.sleep(0.2)


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=120).stdout.strip()


def visible_windows():
    """The windows shown, each as its name and its program's pid, for a failure to say what was there."""
    shown = []
    for window in tool("xdotool", "search", "--all", "--onlyvisible", "--name", ".").split():
        shown.append(f"{tool('xdotool', 'getwindowname', window)!r} of pid {tool('xdotool', 'getwindowpid', window) or '?'}")
    return "; ".join(shown) or "nothing"


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # the parent is the second field after the name in brackets
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return sorted(found)


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def share_not_black(screen, window_id):
    """The share of pixels in the middle of the window that are not black."""
    window = screen.create_resource_object("window", window_id)
    geometry = window.get_geometry()
    root = screen.screen().root
    at = window.translate_coords(root, 0, 0)
    x, y = -at.x, -at.y
    w, h = geometry.width, geometry.height
    box = (x + w // 5, y + h // 5, w * 3 // 5, h * 3 // 5)
    image = root.get_image(*box, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    pixels = len(data) // 4
    lit = sum(1 for i in range(0, len(data), 4) if max(data[i], data[i + 1], data[i + 2]) > 40)
    return lit / pixels, box


def save_screenshot(screen, window_id, path):
    from PIL import Image
    window = screen.create_resource_object("window", window_id)
    geometry = window.get_geometry()
    at = window.translate_coords(screen.screen().root, 0, 0)
    image = screen.screen().root.get_image(-at.x, -at.y, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    Image.frombytes("RGB", (geometry.width, geometry.height), image.data, "raw", "BGRX").save(path)


def whole_fade(lines, window_id):
    """The first whole fade from opacity 1 in the recorder's lines for this
    window: every value the window sends, in order, as the e2e tests find it
    in C++ (the machine builds none of them). Returns [(server ms, opacity)]
    or None."""
    changes = fade_shape.changes(lines, window_id)
    starts = fade_shape.whole_fades(changes)
    return changes[starts[0]:starts[0] + len(fade_shape.sent(1.0))] if starts else None


def run(program, folder, settings_file, fade, screenshot):
    os.makedirs(os.path.dirname(settings_file), exist_ok=True)
    written = {"last_folder": folder, "show_help_on_start": False, "fit_mode": "fill",
               "geometry": "480x600+60+40", "delay": 2000}
    with open(settings_file, "w") as f:
        json.dump(written, f)
    screen = display.Display()

    recorder = None
    lines = []

    def read_recorder():
        return list(lines)
    if fade:
        recorder = subprocess.Popen([sys.executable, RECORDER, "_NET_WM_WINDOW_OPACITY"],
                                    stdout=subprocess.PIPE, text=True)

        def follow():
            for line in recorder.stdout:
                lines.append(line.strip())
        threading.Thread(target=follow, daemon=True).start()
        wait_for("the opacity recorder to start", lambda: "ready" in read_recorder(), 120)

    log = tempfile.TemporaryFile("w+")
    started = time.monotonic()
    frame = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT)
    try:
        try:
            window = wait_for("the main window to appear (xdotool search)", lambda: tool(
                "xdotool", "search", "--all", "--onlyvisible", "--pid", str(frame.pid), "--name", TITLE).split("\n")[0])
        except Failed as failure:
            raise Failed(f"{failure}; on screen: {visible_windows()}; the program's processes: "
                         + tool("ps", "-o", "pid=,stat=,comm=", "--ppid", str(frame.pid)).replace("\n", ", ")) from None
        window_id = int(window)
        print(f"window {window_id:#x} after {time.monotonic() - started:.1f} s")

        share, box = wait_for("a photo in the window (its middle stayed black)",
                              lambda: (lambda seen: seen if seen[0] > 0.95 else None)(share_not_black(screen, window_id)))
        print(f"photo shown after {time.monotonic() - started:.1f} s: {share:.0%} of the middle {box[2]}x{box[3]} not black")
        if screenshot:
            save_screenshot(screen, window_id, screenshot)

        def decoder_parent():
            return next((p for p in children(frame.pid) if command_name(p).startswith("sebom_photo_dec")), None)
        parent = wait_for("the photo decoder to run below the frame", decoder_parent, 60)
        fields = status_fields(parent)
        if fields.get("Seccomp") != "2" or fields.get("NoNewPrivs") != "1":
            raise Failed(f"the photo decoder {parent} runs unconfined: Seccomp {fields.get('Seccomp')}, "
                         f"NoNewPrivs {fields.get('NoNewPrivs')}")
        print(f"photo decoder {parent}: Seccomp {fields['Seccomp']} (filters), NoNewPrivs 1")

        if fade:
            steps = wait_for("a whole fade of the window's opacity at the X server",
                             lambda: whole_fade(read_recorder(), window_id))
            print(f"fade: {len(steps)} steps reached the X server over {steps[-1][0] - steps[0][0]} ms: "
                  + ", ".join(f"{value:.2f}@{ms - steps[0][0]}" for ms, value in steps))

        tool("xdotool", "windowactivate", "--sync", window)
        tool("xdotool", "key", "Escape")
        try:
            code = frame.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            raise Failed(f"Escape did not end the program within {WAIT_S} s")
        if code != 0:
            raise Failed(f"the program ended with status {code} after Escape")
        print(f"Escape ended the program after {time.monotonic() - started:.1f} s in all")
    finally:
        if frame.poll() is None:
            frame.kill()
            frame.wait()
        if recorder:
            recorder.kill()
            recorder.wait()
        log.seek(0)
        output = log.read()
        log.close()
        print("the program's output:\n" + output.strip())

    if "has no Landlock" in output or "cannot lock itself in" in output:
        raise Failed(f"the photo decoder is not confined: {output.strip()}")
    try:
        with open(settings_file, "rb") as f:
            saved = json.load(f)
    except (OSError, ValueError) as error:
        raise Failed(f"the settings file {settings_file} is not whole JSON after Escape: {error}")
    if not isinstance(saved, dict) or saved.get("last_folder") != folder or "geometry" not in saved:
        raise Failed(f"the settings file lost what it held: {saved}")
    # A save writes every setting, also those the file did not hold.
    if saved == written:
        raise Failed(f"Escape saved nothing: {settings_file} is as it was written before the start")
    print(f"settings file whole: {json.dumps(saved, ensure_ascii=False)}")


def main():
    args = sys.argv[1:]
    fade = "--fade" in args
    screenshot = None
    if "--screenshot" in args:
        at = args.index("--screenshot")
        screenshot = args[at + 1]
        del args[at:at + 2]
    args = [a for a in args if a != "--fade"]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, folder, settings_file = args
    try:
        run(program, os.path.abspath(folder), settings_file, fade, screenshot)
    except Failed as failure:
        print(f"FAIL: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
