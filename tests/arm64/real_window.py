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
status is 1 with the first thing that went wrong. A window that does not
appear is told with what the program was doing meanwhile: its own start
marks, its threads' waits, its windows as the X server has them, and the
machine around it.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, Xatom, display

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


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError as error:
        return f"({error.strerror})"


def descendants(pid):
    found = [pid]
    for child in children(pid):
        found += descendants(child)
    return found


# ppoll's number on arm64 (there is no poll); /proc/PID/syscall gives the
# number, six arguments, the stack pointer and the program counter.
PPOLL = 73


def poll_set(pid, syscall):
    """What a thread in ppoll waits on: each descriptor and what it is."""
    parts = syscall.split()
    if len(parts) < 3 or parts[0] != str(PPOLL):
        return ""
    fds, count = int(parts[1], 16), int(parts[2], 16)
    try:
        with open(f"/proc/{pid}/mem", "rb") as mem:
            mem.seek(fds)
            data = mem.read(8 * min(count, 64))
    except (OSError, ValueError) as error:
        return f"polls ? ({error})"
    polled = []
    for at in range(0, len(data) - 7, 8):
        fd, events, _ = struct.unpack_from("ihh", data, at)
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            target = "?"
        polled.append(f"{fd} {target} for {events:#x}")
    return "polls " + ", ".join(polled)


def code_on_stack(pid, syscall):
    """The program counter and the words near the top of a thread's stack
    that point into code, as FILE+OFFSET for addr2line on the build machine:
    the stack as far as it can be told without a debugger in the machine."""
    parts = syscall.split()
    if len(parts) < 9:
        return ""
    sp, pc = int(parts[7], 16), int(parts[8], 16)
    code = []
    for line in read_text(f"/proc/{pid}/maps").splitlines():
        fields = line.split()
        if len(fields) >= 6 and "x" in fields[1]:
            start, end = (int(v, 16) for v in fields[0].split("-"))
            code.append((start, end, int(fields[2], 16), os.path.basename(fields[5])))

    def where(address):
        return next((f"{name}+{address - start + offset:#x}" for start, end, offset, name in code
                     if start <= address < end), None)
    try:
        with open(f"/proc/{pid}/mem", "rb") as mem:
            mem.seek(sp)
            data = mem.read(16384)
    except (OSError, ValueError) as error:
        return f"pc {where(pc)}; stack ? ({error})"
    found = [where(struct.unpack_from("Q", data, at)[0]) for at in range(0, len(data) - 7, 8)]
    return f"pc {where(pc)}; stack " + " ".join([place for place in found if place][:40])


def program_windows(pid):
    """Each window whose _NET_WM_PID is pid: whether it is mapped, its
    WM_STATE (normal, iconic, withdrawn), window states, desktop and name,
    read with Xlib rather than xdotool, which may be what went wrong; and
    the same in a few words."""
    screen = display.Display()
    atom = screen.intern_atom
    root = screen.screen().root
    said = []
    brief = []

    def value(window, name, kind=X.AnyPropertyType):
        reply = window.get_full_property(atom(name), kind)
        return reply.value if reply else None
    current = value(root, "_NET_CURRENT_DESKTOP")
    said.append(f"current desktop {list(current) if current is not None else '?'}")
    pending = [root]
    while pending:
        window = pending.pop()
        try:
            pending += window.query_tree().children
            owner = value(window, "_NET_WM_PID")
            if owner is None or owner[0] != pid:
                continue
            attributes = window.get_attributes()
            geometry = window.get_geometry()
            states = [screen.get_atom_name(a) for a in (value(window, "_NET_WM_STATE") or [])]
            wm_state = value(window, "WM_STATE")
            name = value(window, "_NET_WM_NAME")
            # What xdotool's --name matches, converted to the locale's text.
            wm_name = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
            brief.append(f"{window.id:#x} {('unmapped', 'unviewable', 'viewable')[attributes.map_state]}"
                         f"{' iconic' if wm_state is not None and wm_state[0] == 3 else ''}")
            said.append(f"{window.id:#x}: map state {attributes.map_state} (0 unmapped, 1 unviewable, 2 viewable), "
                        f"WM_STATE {list(wm_state) if wm_state is not None else None} (1 normal, 3 iconic), "
                        f"_NET_WM_STATE {states}, desktop {value(window, '_NET_WM_DESKTOP')}, "
                        f"{geometry.width}x{geometry.height}+{geometry.x}+{geometry.y}, "
                        f"_NET_WM_NAME {name.decode(errors='replace') if isinstance(name, bytes) else name!r}, "
                        f"WM_NAME {(screen.get_atom_name(wm_name.property_type), wm_name.value) if wm_name else None}")
        except Exception as error:  # a window that went meanwhile
            said.append(f"{window.id:#x}: {error!r}")
    screen.close()
    return "\n".join(said), ", ".join(brief) or "none"


def why_waiting(pid, settings_file, output):
    """What a program that does not come up is doing, and the machine around
    it: its processes, each thread's wait, the X server's windows and the
    window manager, the settings it was given, memory and file systems.
    Returns the gist in a line: the program's last start mark, where its main
    thread waits, and its windows."""
    print("--- the program's processes and threads")
    for process in descendants(pid):
        print(f"process {process} {read_text(f'/proc/{process}/cmdline').replace(chr(0), ' ')}")
        links = []
        try:
            for fd in sorted(os.listdir(f"/proc/{process}/fd"), key=int):
                links.append(f"{fd} {os.readlink(f'/proc/{process}/fd/{fd}')}")
        except OSError:
            pass
        print("  descriptors: " + ", ".join(links))
        try:
            tasks = sorted(os.listdir(f"/proc/{process}/task"), key=int)
        except OSError:
            tasks = []
        for task in tasks:
            base = f"/proc/{process}/task/{task}"
            state = read_text(f"{base}/stat").rsplit(")", 1)[-1].split()[:1]
            syscall = read_text(f"{base}/syscall")
            print(f"  thread {task} {read_text(base + '/comm')}: state {' '.join(state)}, "
                  f"in {read_text(base + '/wchan')}, syscall {syscall.split()[0] if syscall else '?'}")
            for said in (poll_set(process, syscall), code_on_stack(process, syscall)):
                if said:
                    print("    " + said)
    for entry in os.listdir("/proc"):
        if entry.isdigit() and command_name(int(entry)) in ("openbox", "Xvfb"):
            syscall = read_text(f"/proc/{entry}/syscall")
            print(f"--- {command_name(int(entry))} {entry}: in {read_text(f'/proc/{entry}/wchan')}, "
                  f"syscall {syscall.split()[0] if syscall else '?'} {poll_set(int(entry), syscall)}")
    print("--- the X server's windows\n" + tool("xwininfo", "-root", "-tree"))
    windows, windows_brief = program_windows(pid)
    print("--- the program's windows, as the X server has them\n" + windows)
    # xdotool's own word, in case it is what does not see the window.
    search = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", TITLE],
                            capture_output=True, text=True, timeout=120)
    print(f"--- xdotool search: status {search.returncode}, out {search.stdout.strip()!r}, "
          f"errors {search.stderr.strip()!r}")
    print(f"--- the settings file {settings_file}: {read_text(settings_file)}")
    print("--- memory\n" + tool("free", "-m"))
    print("--- file systems\n" + tool("df", "-h", "/tmp", "/", "/dev/shm", "/run"))
    print("--- processes\n" + "\n".join(line[:200] for line in tool("ps", "-eo", "pid,ppid,stat,rss,etime,args").splitlines()))
    marks = [line.split(" ", 2)[-1] for line in output.splitlines() if line.startswith("sebom.start: ")]
    return (f"its last start mark {marks[-1] if marks else 'none'!r}, its main thread in "
            f"{read_text(f'/proc/{pid}/wchan')}, its windows {windows_brief}")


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
    # The program's own marks of its start, shown when it does not come up.
    frame = subprocess.Popen([program], stdout=log, stderr=subprocess.STDOUT,
                             env=dict(os.environ, QT_LOGGING_RULES="sebom.start.debug=true"))
    ended_well = False
    try:
        try:
            window = wait_for("the main window to appear (xdotool search)", lambda: tool(
                "xdotool", "search", "--all", "--onlyvisible", "--pid", str(frame.pid), "--name", TITLE).split("\n")[0])
        except Failed as failure:
            # Read without moving the offset the program writes at.
            so_far = os.pread(log.fileno(), 1 << 20, 0).decode(errors="replace")
            gist = why_waiting(frame.pid, settings_file, so_far)
            raise Failed(f"{failure}: {gist}; on screen: {visible_windows()}; the program's processes: "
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
        ended_well = True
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
        shown = output.splitlines()
        if ended_well:
            shown = [line for line in shown if not line.startswith("sebom.start: ")]
        print("the program's output:\n" + "\n".join(shown).strip())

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
