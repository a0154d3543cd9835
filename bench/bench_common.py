"""What the bench scripts share: where things are, the one build of the bench
programs (build-bench/, Release), the test photos, a virtual desktop of our
own, the real program run from a folder of its own with its settings file
beside it, and the figures read from /proc about its processes.

Every script in bench/ imports it plainly (it lies beside them):

    import bench_common as common
"""

import argparse
import collections
import ctypes
import ctypes.util
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The fade's shape, read from the window's own header, and the reading of
# tests/tools/record_property.py's lines: shared with the arm64 machine's
# real-window check.
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
import fade_shape  # noqa: E402
OUT = os.path.join(ROOT, "bench", "out")
LOGS = os.path.join(OUT, "gui")
# The one build of everything the benches run: the program, its helpers, the
# bench programs (in tests/: frame_soak and the stand-in decoder it drives).
BUILD = os.path.join(ROOT, "build-bench")
PROGRAM = "sebom_photo_frame"
DECODER = "sebom_photo_decoder"
DIALOG = "sebom_folder_dialog"
HELPERS = (DECODER, DIALOG)
BENCH_PROGRAMS = ("photo_bench", "worker_bench", "decoder_soak", "list_bench", "bare_window", "frame_soak",
                  "hostile_decoder")
TITLE = "^세봄 포토 프레임"
SCREEN = (1920, 1200)


def program_path(name=PROGRAM):
    """A program of the bench build: build-bench/NAME, or build-bench/tests/NAME
    for the test tools built there."""
    for folder in (BUILD, os.path.join(BUILD, "tests")):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    return os.path.join(BUILD, name)


# ---------------------------------------------------------------- set-up


def add_setup_flags(parser, build=True, deps=True, program=False):
    """The flags every script that builds or installs takes, named alike."""
    if build:
        parser.add_argument("--no-build", action="store_true", help="use what build-bench/ holds")
    if deps:
        parser.add_argument("--no-deps", action="store_true", help="install nothing (scripts/install-deps --test)")
    if program:
        parser.add_argument("--program", metavar="PATH", help=f"another build's {PROGRAM}, its helpers beside it "
                            f"(default build-bench/{PROGRAM}); implies --no-build")


def parser_for(doc):
    """The parser of a bench script, named as it is run from the checkout."""
    return argparse.ArgumentParser(prog="bench/" + os.path.basename(sys.argv[0]), description=doc,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def install_deps(extra=()):
    """The test packages (apt-get only), and any further Debian packages named."""
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "--test"], check=True)
    missing = [p for p in extra if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                                  text=True).stdout.find("ok installed") < 0]
    if missing:
        subprocess.run(["apt-get", "install", "-y", "-q", *missing], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def build(targets):
    """Configures build-bench/ (Release; the tests' targets are configured
    too, for frame_soak and its stand-in decoder, and built only when asked)
    and builds the targets."""
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DSEBOM_BUILD_TESTS=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j2", "--target", *targets], check=True, stdout=subprocess.DEVNULL)


def set_up(args, targets, extra_packages=(), photos=True):
    """What a script does first with its parsed flags: packages, the build,
    the test photos."""
    if not getattr(args, "no_deps", True):
        install_deps(extra_packages)
    if getattr(args, "program", None):
        args.no_build = True
    if not getattr(args, "no_build", True):
        build(targets)
    if photos:
        make_photos()
    os.makedirs(LOGS, exist_ok=True)


def make_photos():
    """The test photos of bench/make_photos.py in bench/out/, made once."""
    names = ["baseline.jpg", "progressive.jpg", "photo.png", "photo.webp", "photo.bmp", "screen.png", "oriented.jpg",
             "upright.jpg", "tagged.jpg", "untagged.jpg"]
    if not all(os.path.exists(os.path.join(OUT, name)) for name in names):
        print("making test photos in bench/out/ ...", file=sys.stderr)
        subprocess.run([os.path.join(ROOT, "bench", "make_photos.py"), OUT], check=True)


# ---------------------------------------------------------------- figures


def fields_of(text):
    """The name=value words of a bench program's line."""
    return dict(word.split("=", 1) for word in text.split() if "=" in word)


def timings(command):
    """The times_ms of one photo_bench or reference.py run, the first left out."""
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    found = fields_of(out).get("times_ms")
    if found is None:
        raise ValueError(f"no times in: {out!r}")
    return [float(t) for t in found.split(",")][1:]


def process_ms(command):
    """Wall time of one run of command, start of the process included."""
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def peak_rss_mb(command):
    """Maximum resident set size, in MB, of one run of command."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError(f"failed: {' '.join(command)}")
    return usage.ru_maxrss / 1024


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def package_version(name):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
    return out.stdout.strip() or "?"


def processor():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


def machine():
    with open("/etc/debian_version") as f:
        debian = f.read().strip()
    return f"{os.cpu_count()} cores, {processor()}; Debian {debian}, kernel {platform.release()}"


def keep_a_core_busy():
    """A process that spins, as other work on the machine would."""
    return subprocess.Popen([sys.executable, "-c", "while True: pass"])


def stop_process(process):
    if process and process.poll() is None:
        process.kill()
        process.wait()


def cpu_ticks(pid):
    """User and system time of one process, in clock ticks: (own, its ended
    and waited-for children's)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14])


def wait_for(condition, timeout=20.0, step=0.002):
    """The first true value of condition(), polled every step seconds; None
    when timeout passes first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None


def runs_from(folder):
    """Every process running a program that lies in folder."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.dirname(os.readlink(f"/proc/{entry}/exe")) == folder:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


class CpuGroup:
    """A control group of our own that counts the CPU time of every process
    put in it and of all they fork, ended ones included: cgroup v1's cpuacct
    controller, or v2's cpu.stat. enter() puts the calling process in it (as
    a Popen's preexec_fn: the program and everything below it)."""

    def __init__(self, name):
        name = f"sebom-bench-{name}-{os.getpid()}"
        v1 = "/sys/fs/cgroup/cpuacct"
        self.path = os.path.join(v1 if os.path.isdir(v1) else "/sys/fs/cgroup", name)
        self.v1 = os.path.isdir(v1)
        os.makedirs(self.path, exist_ok=True)

    @staticmethod
    def available():
        return os.geteuid() == 0 and (os.path.isdir("/sys/fs/cgroup/cpuacct")
                                      or os.path.exists("/sys/fs/cgroup/cgroup.controllers"))

    def enter(self):
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def cpu_ns(self):
        if self.v1:
            with open(os.path.join(self.path, "cpuacct.usage")) as f:
                return int(f.read())
        with open(os.path.join(self.path, "cpu.stat")) as f:
            return int(f.readline().split()[1]) * 1000  # usage_usec

    def close(self):
        """Ends whatever is still in it, and removes it."""
        try:
            with open(os.path.join(self.path, "cgroup.procs")) as f:
                for pid in f.read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        except FileNotFoundError:
            return
        for _ in range(100):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.05)


def thread_cpu_ns(pid):
    """CPU time of the live threads of one process (schedstat), in ns."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


# ---------------------------------------------------------------- X server


class Display:
    """Our own Xvfb and openbox (tests/desktops/start-desktop), and a way to
    read pixels back from the screen."""

    def __init__(self, first=77, size=SCREEN, black=True):
        self.dir = tempfile.mkdtemp(prefix="sebom-desktop-")
        command = [os.path.join(ROOT, "tests", "desktops", "start-desktop"), self.dir, "--from", str(first),
                   "--size", f"{size[0]}x{size[1]}"] + (["--black"] if black else [])
        started = subprocess.run(command, stdout=subprocess.PIPE, text=True)
        if started.returncode != 0:
            raise RuntimeError("no virtual desktop: see tests/desktops/start-desktop's words above")
        self.name = started.stdout.strip()
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.dpy = self.x11.XOpenDisplay(self.name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open the virtual desktop {self.name}")
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def grab(self, x, y, w, h):
        """The screen's pixels in the rectangle, as an RGB PIL image."""
        from PIL import Image
        ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
        image = self.x11.XGetImage(self.dpy, self.root, x, y, w, h, ALL_PLANES, ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        # struct XImage: int width, height, xoffset, format; char *data; ...; int bytes_per_line at 44
        data = ctypes.cast(image + 16, ctypes.POINTER(ctypes.c_void_p)).contents.value
        bytes_per_line = ctypes.cast(image + 44, ctypes.POINTER(ctypes.c_int)).contents.value
        raw = ctypes.string_at(data, bytes_per_line * h)
        # XDestroyImage is a macro calling the image's own destroy function, at offset 96.
        destroy = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(
            ctypes.cast(image + 96, ctypes.POINTER(ctypes.c_void_p)).contents.value)
        destroy(image)
        return Image.frombuffer("RGB", (w, h), raw, "raw", "BGRX", bytes_per_line, 1)

    def xdotool(self, *args, check=False):
        """xdotool on this display; its output's words."""
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True,
                              check=check).stdout.split()

    def window_of(self, pid, timeout=10.0, title=TITLE):
        """The program's window, once it is mapped."""
        found = wait_for(lambda: self.xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", title),
                         timeout, 0.01)
        if not found:
            raise RuntimeError(f"no window of process {pid} within {timeout:.0f} s")
        return int(found[0])

    def key(self, window, names):
        self.xdotool("windowactivate", "--sync", str(window), check=True)
        self.xdotool("key", *names.split(), check=True)

    def close(self):
        subprocess.run([os.path.join(ROOT, "tests", "desktops", "start-desktop"), "--stop", self.dir])
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- the program


def stage_program(folder, program=None):
    """Copies the program (default build-bench's) and its helper programs
    into folder, where the program will look for its settings file."""
    program = program or program_path()
    if not os.path.exists(program):
        raise SystemExit(f"no program at {program}: build it (leave out --no-build) or name one with --program")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(program, folder)
    for helper in HELPERS:
        path = os.path.join(os.path.dirname(program), helper)
        if os.path.exists(path):
            shutil.copy2(path, folder)
    return os.path.join(folder, PROGRAM)


def write_settings(folder, settings):
    """The settings file beside the program staged in folder: ours for a
    bench (no help shown, a 500x700 window at +40+40) and settings over them."""
    base = {"show_help_on_start": False, "geometry": "500x700+40+40"}
    base.update(settings)
    with open(os.path.join(folder, "sebom_photo_frame_config.json"), "w") as f:
        json.dump(base, f)


class Frame:
    """One run of the program from a temporary folder of its own, with its
    helper programs and its settings file beside it (it reads them from
    there). program: the build's program (default build-bench's); output:
    where its standard output and error go (default nowhere)."""

    def __init__(self, display, settings, program=None, output=None, group=None, wrapper=(), **env):
        """group: a CpuGroup the program starts in; wrapper: a command that
        runs the program (perf record ... --), its pid then the wrapper's."""
        self.dir = tempfile.mkdtemp(prefix="sebom-gui-")
        self.executable = stage_program(self.dir, program)
        write_settings(self.dir, settings)
        self.started = time.perf_counter()
        sink = output if output is not None else subprocess.DEVNULL
        self.process = subprocess.Popen([*wrapper, self.executable], env=display.env(**env), stdout=sink,
                                        stderr=sink, preexec_fn=group.enter if group else None)
        self.pid = self.process.pid
        if wrapper:
            found = wait_for(lambda: self._wrapped(), 10, 0.01)
            if not found:
                raise RuntimeError(f"{wrapper[0]} did not start the program")
            self.pid = found

    def _wrapped(self):
        """The program's process below the wrapper, once it runs the program."""
        try:
            for task in os.listdir(f"/proc/{self.process.pid}/task"):
                with open(f"/proc/{self.process.pid}/task/{task}/children") as f:
                    for pid in f.read().split():
                        if os.readlink(f"/proc/{pid}/exe") == self.executable:
                            return int(pid)
        except OSError:
            pass
        return None

    def processes(self):
        """The program's processes as (pid, kind): the window, its decoder
        parent and every process below it: the workers, the spare one among
        them."""
        found = [(self.pid, "window")]
        at = 0
        while at < len(found):
            pid, kind = found[at]
            at += 1
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except FileNotFoundError:
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        found += [(int(p), "decoder" if kind == "window" else "worker") for p in f.read().split()]
                except FileNotFoundError:
                    pass
        return found

    def pids(self):
        return [pid for pid, _ in self.processes()]

    def cpu_ns(self):
        """CPU time of all the threads of the program's processes, and of the
        processes they have ended and waited for (a worker that answered, a
        decoder given up: their parents' cutime and cstime, in clock ticks),
        in nanoseconds."""
        tick_ns = 1e9 / os.sysconf("SC_CLK_TCK")
        total = 0
        for pid in self.pids():
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
                total += int(cpu_ticks(pid)[1] * tick_ns)
            except (FileNotFoundError, ProcessLookupError):
                continue
            for task in tasks:
                try:
                    with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                        total += int(f.read().split()[0])
                except (FileNotFoundError, ProcessLookupError):  # a thread that ended meanwhile
                    pass
        return total

    def rss_by_kind(self):
        """Resident memory of the program's processes by kind: window, decoder,
        workers; pages a worker shares with the parent it was forked from
        count in both."""
        found = {"window": 0, "decoder": 0, "worker": 0}
        for pid, kind in self.processes():
            try:
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            found[kind] += int(line.split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
        return found

    def rss_kb(self):
        """Resident memory of all the program's processes, added up."""
        return sum(self.rss_by_kind().values())

    def smaps_kb(self, fields=("Pss", "Pss_Anon")):
        """Fields of smaps_rollup added up by kind of process: window, decoder,
        workers (at rest, the spare alone); {field: {kind: kB}}. Pss_Anon is
        the heap and other private memory; the rest of the PSS is the mapped
        libraries' pages, shared with whatever else maps them, so it moves
        with what runs beside the program."""
        found = {field: {"window": 0, "decoder": 0, "worker": 0} for field in fields}
        for pid, kind in self.processes():
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        name = line.split(":")[0]
                        if name in found:
                            found[name][kind] += int(line.split()[1])
            except (FileNotFoundError, ProcessLookupError):
                continue
        return found

    def pss_kb(self):
        """Proportional set size of the program's processes by kind."""
        return self.smaps_kb(("Pss",))["Pss"]

    def stop(self):
        if self.pid != self.process.pid:  # under a wrapper: the program first, then the wrapper ends
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60 if self.pid != self.process.pid else 5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # A helper of this run still there (a worker stuck in a file) goes too.
        for pid in runs_from(self.dir):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


class PhotoOpens:
    """The photos the program opens in a folder, through inotify: the moment
    of each open in times (time.monotonic(); on Linux time.perf_counter()
    reads the same clock). With reads, also the opens that read the file (a
    decode) against those that did not (a check of the photo held against
    its file), once each is closed."""

    IN_ACCESS, IN_OPEN, IN_CLOSE_NOWRITE = 0x01, 0x20, 0x10

    def __init__(self, folder, reads=False):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        mask = self.IN_OPEN | (self.IN_ACCESS | self.IN_CLOSE_NOWRITE if reads else 0)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.times = []
        self.open_now = collections.Counter()
        self.read_now = set()
        self.closed = []  # (time, name, read)

    def poll(self):
        """Reads the events waiting."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            now = time.monotonic()
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="surrogateescape")
                at += 16 + length
                if not name:  # the folder itself, when listed
                    continue
                if mask & self.IN_OPEN:
                    self.times.append(now)
                    self.open_now[name] += 1
                if mask & self.IN_ACCESS:
                    self.read_now.add(name)
                if mask & self.IN_CLOSE_NOWRITE and self.open_now[name]:
                    self.open_now[name] -= 1
                    self.closed.append((now, name, name in self.read_now))
                    if not self.open_now[name]:
                        self.read_now.discard(name)

    def between(self, t0, t1):
        """(opens, of them read) closed between two moments; needs reads."""
        got = [read for t, _, read in self.closed if t0 <= t <= t1]
        return len(got), sum(got)

    def close(self):
        os.close(self.fd)


class Recorder:
    """Every _NET_WM_WINDOW_OPACITY the X server receives, with its server time
    (CLOCK_MONOTONIC milliseconds, as time.monotonic())."""

    def __init__(self, display):
        self.process = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "tools", "record_property.py"),
                                         "_NET_WM_WINDOW_OPACITY"], env=display.env(), stdout=subprocess.PIPE,
                                        text=True)
        assert self.process.stdout.readline().strip() == "ready"
        self.lines = []
        self.partial = ""
        os.set_blocking(self.process.stdout.fileno(), False)

    def changes(self, window):
        """(server ms, opacity) of the given window so far."""
        while True:
            # Without blocking, a line can come in two parts: only whole lines count.
            line = self.process.stdout.readline()
            if not line:
                break
            self.partial += line
            if self.partial.endswith("\n"):
                self.lines.append(self.partial)
                self.partial = ""
        return fade_shape.changes(self.lines, window)

    def close(self):
        stop_process(self.process)


def fades(changes, base=1.0, ended=True):
    """Each fade as (server ms of its first fade-out value, hold ms, whole
    fade ms): the hold runs from its last fade-out value (0.65 from 1.0) to
    its first fade-in value (0.5); the whole fade to its return to base.
    ended=False counts a fade not yet back at base too, its whole length
    None. Found by its middle, so that fades nested in one another count."""
    first = fade_shape.sent(base)[0][0]
    last_out = fade_shape.opacity(base, fade_shape.CHANGE_STEP - 1)
    first_in = fade_shape.opacity(base, fade_shape.CHANGE_STEP)
    if abs(last_out - first_in) < fade_shape.SAME:
        raise ValueError(f"a fade from {base} sends nothing at its middle to be found by")
    near = lambda value, to: abs(value - to) < fade_shape.SAME
    found = []
    for i in range(1, len(changes)):
        if near(changes[i][1], first_in) and near(changes[i - 1][1], last_out):
            start = next((j for j in range(i - 1, -1, -1) if near(changes[j][1], first)), None)
            end = next((j for j in range(i, len(changes)) if near(changes[j][1], base)), None)
            if start is not None and (end is not None or not ended):
                found.append((changes[start][0], changes[i][0] - changes[i - 1][0],
                              changes[end][0] - changes[start][0] if end is not None else None))
    return found


# ---------------------------------------------------------------- photos


def photo_folder(name, files):
    """A fresh folder in bench/out/gui/ holding copies of the given photos
    ({name in the folder: source})."""
    folder = os.path.join(LOGS, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for target, source in files.items():
        shutil.copyfile(source, os.path.join(folder, target))
    return folder


def camera_jpegs():
    """Five 24 MP JPEGs: the benchmark's photo and turned or mirrored copies of it."""
    from PIL import Image
    source = os.path.join(OUT, "baseline.jpg")
    made = {"IMG_0001.JPG": source}
    variants = [Image.Transpose.FLIP_LEFT_RIGHT, Image.Transpose.FLIP_TOP_BOTTOM, Image.Transpose.ROTATE_180,
                None]
    for i, variant in enumerate(variants, start=2):
        path = os.path.join(OUT, f"camera{i}.jpg")
        if not os.path.exists(path):
            image = Image.open(source)
            image = image.transpose(variant) if variant else Image.eval(image, lambda v: 255 - v)
            image.save(path, quality=92)
        made[f"IMG_{i:04d}.JPG"] = path
    return made


def startup_photos(kind):
    """Four photos of one kind for a start-up folder; "small" is a 600x400 PNG
    whose decode takes next to nothing, so its start is the window's own."""
    from PIL import Image
    if kind == "jpeg":
        return dict(list(camera_jpegs().items())[:4])
    if kind == "small":
        path = os.path.join(OUT, "small.png")
        if not os.path.exists(path):
            Image.open(os.path.join(OUT, "baseline.jpg")).resize((600, 400)).save(path)
        return {f"{i}.png": path for i in range(1, 5)}
    name = {"png": "photo.png", "webp": "photo.webp"}[kind]
    return {f"{i}.{kind}": os.path.join(OUT, name) for i in range(1, 5)}


# ---------------------------------------------------------------- the decoder alone


def decoder_forks_workers(decoder):
    """Whether the decoder is a parent that forks a worker per photo (it
    answers a Start on its control socket), rather than a process that
    decodes the requests on its standard input itself (it ends on one)."""
    if decoder in _FORKS:
        return _FORKS[decoder]
    control, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    worker, kept = socket.socketpair()
    process = subprocess.Popen([decoder], stdin=theirs.fileno(), stdout=theirs.fileno(), stderr=subprocess.DEVNULL,
                               env={"LD_BIND_NOW": "1"}, start_new_session=True)
    theirs.close()
    socket.send_fds(control, [struct.pack("=IIq", 1, 1, 0)], [worker.fileno()])  # Start, ticket 1
    worker.close()
    control.settimeout(10)
    try:
        answer = control.recv(16)
    except socket.timeout:
        answer = b""
    control.close()
    kept.close()
    process.wait(5)
    _FORKS[decoder] = len(answer) == 16 and struct.unpack_from("=I", answer)[0] == 3  # Started
    return _FORKS[decoder]


_FORKS = {}


def decode_alone_ms(photo, program=None, box=(500, 700)):
    """A decoder process started and asked for the photo once, as the program
    asks: the time to its reply, start of the process included. A decoder
    that forks workers is started as a parent and handed the socket of one
    worker; the time runs to that worker's reply. program: the build whose
    decoder is asked (default build-bench's)."""
    decoder = os.path.join(os.path.dirname(program or program_path()), DECODER)
    forks = decoder_forks_workers(decoder)
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET if forks else socket.SOCK_STREAM)
    started = time.perf_counter()
    # As the window starts it: with nothing of its environment, but for the
    # parent that forks workers LD_BIND_NOW.
    process = subprocess.Popen([decoder], stdin=theirs.fileno(), stdout=theirs.fileno(), stderr=subprocess.DEVNULL,
                               env={"LD_BIND_NOW": "1"} if forks else {}, start_new_session=True)
    theirs.close()
    control = None
    if forks:
        control = ours
        ours, worker = socket.socketpair()
        socket.send_fds(control, [struct.pack("=IIq", 1, 1, 0)], [worker.fileno()])
        worker.close()
    path = photo.encode()
    # QDataStream, big-endian: the path as a byte array, the box, the mode, no
    # known stamp, the serial, no screen profile (a null byte array).
    payload = (struct.pack(">I", len(path)) + path + struct.pack(">iiBB", box[0], box[1], 0, 0)
               + struct.pack(">II", 1, 0xFFFFFFFF))
    ours.sendall(struct.pack("=I", len(payload)) + payload)
    ours.settimeout(30)

    def read(count):
        got = ours.recv(count)
        if not got:
            raise RuntimeError(f"{decoder} ended without a reply")
        return got

    def read_exactly(count):
        got = b""
        while len(got) < count:
            got += read(count - len(got))
        return got

    # Word of progress comes first (a length of 0xFFFFFFFF, then 16 bytes:
    # the bytes read and the file's size); then the reply's frame.
    left = struct.unpack("=I", read_exactly(4))[0]
    while left == 0xFFFFFFFF:
        read_exactly(16)
        left = struct.unpack("=I", read_exactly(4))[0]
    while left:
        left -= len(read(min(left, 1 << 20)))
    elapsed = (time.perf_counter() - started) * 1000
    ours.close()
    if control:
        control.close()
    process.wait(5)
    return elapsed


def median_text(values, unit=" ms"):
    """"median (min–max)" of values."""
    return f"{statistics.median(values):.0f}{unit} ({min(values):.0f}–{max(values):.0f})"
