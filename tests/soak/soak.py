#!/usr/bin/python3
"""Soak test of the desktop program on a real X server, for the AddressSanitizer build.

Starts its own Xvfb (on a free display) and openbox, then the program, and drives it with
xdotool like a user: opens about fifty documents through File Open (every format it reads,
damaged files among them, whose message boxes it answers), starts Blur on many documents at
once from the menu, presses Undo, Redo and Cancel Operation while they run, closes documents
while they are busy, then Close All and Exit. Fails on a crash, a hang, any sanitizer or leak
report, a non-zero exit status, or memory that does not come back near its start level after
Close All. Prints the memory figures (VmRSS from /proc) and writes them to --figures as a
Markdown table. Stops its X server and every process it started, also on failure.

Usage: soak.py --program build-test/app/lumacrest [--figures FILE] [--keep] [--verbose]"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(os.path.dirname(HERE), "malformed")
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "x11"))
import wmready  # noqa: E402
REPORT = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer")
# The whole run ends by then, whatever hangs (it takes about two and a half minutes).
TIME_LIMIT_SECONDS = 300
# Memory may stay above the start level by this much after Close All (allocator caches, Qt's
# caches of fonts and pixmaps, thread stacks): a leak of the documents' images is far larger.
ALLOWED_GROWTH_KB = 60 * 1024


class Failure(Exception):
    pass


def log(message):
    print(f"[soak {time.strftime('%H:%M:%S')}] {message}", flush=True)


class Desktop:
    """Xvfb and openbox on a display of their own; stopped by close(). `openbox_args` are
    handed to openbox (a --config-file of the caller's, say)."""

    def __init__(self, openbox_args=(), openbox_env=None):
        self.processes = []
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable", *openbox_args],
                                               env=dict(self.env, **(openbox_env or {})),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wmready.wait_until_managing(self.display):
            self.close()
            raise Failure("openbox did not start managing windows")

    def xdotool(self, *args, check=False):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


class Program:
    def __init__(self, desktop, binary, work):
        self.desktop = desktop
        self.log_path = os.path.join(work, "program.log")
        config = os.path.join(work, "config")
        sane = os.path.join(work, "sane")
        os.makedirs(config)
        os.makedirs(sane)
        env = dict(desktop.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "XDG_CONFIG_HOME": config,
            # No scanner probing: SANE reads an empty configuration.
            "SANE_CONFIG_DIR": sane,
            # A small quarantine, and free memory handed back soon, so that memory after
            # Close All tells whether the documents were freed.
            # Stacks unwound in full, so that the leak suppressions match by library (Qt's
            # libraries have no frame pointers for the fast unwinder).
            "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1:quarantine_size_mb=16:"
                            "allocator_release_to_os_interval_ms=500:fast_unwind_on_malloc=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
            "LSAN_OPTIONS": "suppressions=" + os.path.join(HERE, "lsan.supp"),
        })
        self.output = open(self.log_path, "w")
        # On two processors, as the memory limit below was measured: each row thread of the
        # operations keeps allocator caches of its own, so the memory left after Close All grows
        # with the number of processors the program may use.
        cpus = sorted(os.sched_getaffinity(0))[:2]
        self.process = subprocess.Popen([binary], env=env, stdout=self.output, stderr=subprocess.STDOUT,
                                        cwd=work, preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        self.pid = self.process.pid
        self.main = None
        self.answered = []
        self.deadline = time.time() + TIME_LIMIT_SECONDS

    def alive(self):
        return self.process.poll() is None

    def check_alive(self):
        if time.time() > self.deadline:
            raise Failure(f"the run took longer than {TIME_LIMIT_SECONDS} s")
        if not self.alive():
            raise Failure(f"the program ended (status {self.process.returncode}); see {self.log_path}")

    def windows(self):
        """The program's visible top-level windows: id -> name."""
        found = {}
        for wid in self.desktop.xdotool("search", "--onlyvisible", "--pid", str(self.pid)).split():
            found[wid] = self.desktop.xdotool("getwindowname", wid).strip()
        return found

    def dialogs(self):
        return {wid: name for wid, name in self.windows().items() if wid != self.main}

    def find_main(self, timeout=60):
        """The main window: the largest visible window once the start-up boxes are answered."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.check_alive()
            best, best_area = None, 0
            for wid in self.windows():
                geometry = self.desktop.xdotool("getwindowgeometry", wid)
                size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
                area = int(size.group(1)) * int(size.group(2)) if size else 0
                if area > best_area:
                    best, best_area = wid, area
            if best and best_area >= 600 * 400:
                self.main = best
                return
            self.answer_boxes()
            time.sleep(0.2)
        raise Failure("the main window did not appear")

    def key(self, *keys, window=None, activate=True):
        if activate:
            self.desktop.xdotool("windowactivate", "--sync", window or self.main)
        self.desktop.xdotool("key", "--clearmodifiers", "--delay", "15", *keys)

    def answer_boxes(self):
        """Answers message boxes and the raw-parameter dialog with their defaults (Return)."""
        answered = 0
        for wid, name in self.dialogs().items():
            if name in ("Open image file", "Save image file"):
                continue
            self.answered.append(name)
            self.key("Return", window=wid)
            answered += 1
        return answered

    def main_title(self):
        return self.desktop.xdotool("getwindowname", self.main).strip()

    def wait_idle(self, timeout=60, settle=0.6):
        """Answers boxes until none has appeared for a moment."""
        deadline = time.time() + timeout
        quiet_since = time.time()
        while time.time() < deadline:
            self.check_alive()
            if self.answer_boxes():
                quiet_since = time.time()
            elif time.time() - quiet_since >= settle:
                return
            time.sleep(0.1)
        raise Failure(f"dialogs kept appearing: {self.dialogs()}")

    def open_file(self, path, timeout=60):
        self.key("ctrl+o")
        deadline = time.time() + timeout
        dialog = None
        while dialog is None and time.time() < deadline:
            self.check_alive()
            dialog = next((w for w, n in self.dialogs().items() if n == "Open image file"), None)
            time.sleep(0.1)
        if dialog is None:
            raise Failure("the Open dialog did not appear")
        # The dialog lists DLR files only and greys Open for a typed name it does not list;
        # a name starting with "//" it takes as typed (the same file to the system).
        self.key("ctrl+a", window=dialog)
        self.desktop.xdotool("type", "--clearmodifiers", "--delay", "2", "/" + path)
        self.key("Return", window=dialog)
        while time.time() < deadline:
            self.check_alive()
            names = self.dialogs().values()
            if "Open image file" not in names:
                break
            time.sleep(0.1)
        self.wait_idle(timeout=max(5, deadline - time.time()))

    def menu(self, mnemonic, *keys, activate=True):
        """Opens a menu by its mnemonic, waits until it shows (a busy program may take a
        moment), and walks it with the keys."""
        before = set(self.windows())
        self.key(f"alt+{mnemonic}", activate=activate)
        deadline = time.time() + 10
        while time.time() < deadline and not set(self.windows()) - before:
            time.sleep(0.05)
        self.key(*keys, activate=False)

    # View, then the next menu (Pixmorph): Ellipse, Mirror, Flip, Negative, Filters; in Filters:
    # Threshold, Colorize, Lighten, Darken, Contrast, Erode, Dilate, Blur.
    BLUR = ["alt+v", "Right", *["Down"] * 4, "Right", *["Down"] * 7, "Return"]

    def start_blur_on_next(self):
        """The next document, and Blur on it: one burst of keys, so starts follow closely."""
        self.key("ctrl+Tab", *self.BLUR, activate=False)

    def start_blur_and_close(self):
        """Blur on the active document, closed at once while it runs."""
        self.key(*self.BLUR, "alt+f", "c", activate=False)

    def close_all(self):
        """Close All from the Window menu (New Window, Cascade, Tile, Arrange Icons, Close All);
        true when every document has gone. It runs on the user-interface thread, each busy
        document waiting a bounded time for its threads, so the title changes as documents go;
        a menu the keys missed under load is opened once more."""
        for _ in range(3):
            self.key("Escape", "Escape")
            self.menu("w", *["Down"] * 4, "Return")
            title, changed = self.main_title(), time.time()
            while title != "Lumacrest" and time.time() - changed < 15:
                self.check_alive()
                time.sleep(0.5)
                if self.main_title() != title:
                    title, changed = self.main_title(), time.time()
            if title == "Lumacrest":
                return True
        return False

    def exit(self):
        self.menu("f", "x")


def screenshot(desktop, path):
    subprocess.run(["import", "-display", desktop.display, "-window", "root", path], env=desktop.env,
                   capture_output=True, timeout=30)


def settle_memory(pid, seconds=30):
    """VmRSS once it has not fallen for three seconds (operations of closed documents end on
    their own, and freed memory returns to the system in steps)."""
    low, _ = rss_kb(pid)
    steady_since = time.time()
    deadline = time.time() + seconds
    while time.time() < deadline and time.time() - steady_since < 3:
        time.sleep(0.5)
        now, _ = rss_kb(pid)
        if now < low - 512:
            steady_since = time.time()
        low = min(low, now)
    return low


def soak(args, work):
    files = os.path.join(work, "files")
    listing = subprocess.run([sys.executable, os.path.join(HERE, "make_files.py"), files, SUITE],
                             capture_output=True, text=True, check=True).stdout.split("\n")
    entries = [line.split() for line in listing if line.strip()]
    rng = random.Random(2026)
    rng.shuffle(entries)
    figures = {}
    desktop = Desktop()
    program = None
    try:
        log(f"X server on {desktop.display}")
        program = Program(desktop, args.program, work)
        program.find_main()
        program.wait_idle(settle=2.0)
        time.sleep(2.0)
        figures["cold"] = settle_memory(program.pid, 5)
        # A first round warms what stays loaded once used (the file dialog's folder model and
        # icons, the codecs' libraries, fonts): the start level is measured after it.
        warm = [e for e in entries if e[0].startswith("doc4_")]
        for name, _ in warm:
            program.open_file(os.path.join(files, name))
        program.start_blur_on_next()
        if not program.close_all():
            raise Failure("the first round's documents were left after Close All")
        figures["start"] = settle_memory(program.pid)
        log(f"started, VmRSS {figures['cold']} kB; after a first round of {len(warm)} documents "
            f"{figures['start']} kB")

        for name, kind in entries:
            opened_at = time.time()
            program.open_file(os.path.join(files, name))
            if args.verbose:
                log(f"opened {name} ({kind}) in {time.time() - opened_at:.1f} s: {program.main_title()!r}")
        log(f"opened {len(entries)} files ({sum(k == 'damaged' for _, k in entries)} damaged); "
            f"{len(program.answered)} boxes answered")
        figures["opened"], _ = rss_kb(program.pid)
        if args.keep:
            screenshot(desktop, os.path.join(work, "opened.png"))

        # Operations on many documents at once, Undo, Redo and Cancel among them, closes while
        # busy: the keys go to the main window, which keeps the focus (no dialog comes up).
        closed_busy = 0
        started = 0
        program.key("Escape", "Escape")
        for round_ in range(6):
            for _ in range(7):
                program.start_blur_on_next()
                started += 1
                choice = rng.random()
                if choice < 0.25:
                    program.key("ctrl+z", activate=False)
                elif choice < 0.45:
                    program.key("ctrl+y", activate=False)
                elif choice < 0.55:
                    program.key("Escape", activate=False)  # Cancel Operation
            if args.keep and round_ == 0:
                screenshot(desktop, os.path.join(work, "busy.png"))
            program.key("ctrl+z", "ctrl+y", "ctrl+z", activate=False)
            program.start_blur_and_close()
            started += 1
            closed_busy += 1
            program.check_alive()
        program.wait_idle(settle=1.0)
        figures["busy"], _ = rss_kb(program.pid)
        log(f"started Blur {started} times, closed {closed_busy} documents while busy")

        if not program.close_all():
            raise Failure(f"documents left after Close All: the title reads {program.main_title()!r}")
        if args.keep:
            screenshot(desktop, os.path.join(work, "closed.png"))
        figures["closed"] = settle_memory(program.pid)
        _, figures["peak"] = rss_kb(program.pid)
        log(f"after Close All VmRSS {figures['closed']} kB (peak {figures['peak']} kB)")

        program.exit()
        try:
            status = program.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Exit")
        program.output.close()
        with open(program.log_path, errors="replace") as f:
            output = f.read()
        reports = [line for line in output.splitlines() if REPORT.search(line)]
        if reports:
            raise Failure("sanitizer report: " + reports[0] + f" (see {program.log_path})")
        if status != 0:
            raise Failure(f"the program ended with status {status} (see {program.log_path})")
        growth = figures["closed"] - figures["start"]
        if growth > ALLOWED_GROWTH_KB:
            raise Failure(f"memory after Close All is {growth} kB above the start level")
        figures["files"] = len(entries)
        figures["boxes"] = len(program.answered)
        figures["started"] = started
        figures["closed_busy"] = closed_busy
        return figures
    except Failure:
        if args.keep:
            screenshot(desktop, os.path.join(work, "failure.png"))
        raise
    finally:
        if program and program.alive():
            program.process.send_signal(signal.SIGKILL)
            program.process.wait()
        desktop.close()


def write_figures(path, figures, seconds):
    mb = lambda kb: f"{kb / 1024:.1f}"
    with open(path, "w") as f:
        f.write(f"# Soak test of the desktop program, {time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC\n\n")
        f.write("tests/soak/soak.py on the AddressSanitizer build (Debug, ASan + UBSan, quarantine 16 MB), Xvfb and\n")
        f.write(f"openbox, {os.cpu_count()} cores. {figures['files']} files opened through File Open "
                f"({figures['boxes']} message boxes answered), Blur\nstarted {figures['started']} times on "
                f"documents in turn with Undo, Redo and Cancel Operation among them,\n"
                f"{figures['closed_busy']} documents closed while busy, then Close All and Exit: no sanitizer "
                f"or leak report, exit\nstatus 0. Run time {seconds:.0f} s. The start level is taken after a "
                "first round (the 9 smallest files\nopened, Blur, Close All), which loads what stays loaded "
                "once used (the file dialog, codecs, fonts).\n\n")
        f.write("| moment | VmRSS (MB) |\n|---|---|\n")
        f.write(f"| started, no document | {mb(figures['cold'])} |\n")
        f.write(f"| start level: after the first round and Close All | {mb(figures['start'])} |\n")
        f.write(f"| all files opened | {mb(figures['opened'])} |\n")
        f.write(f"| after the operations | {mb(figures['busy'])} |\n")
        f.write(f"| peak (VmHWM) | {mb(figures['peak'])} |\n")
        f.write(f"| after Close All | {mb(figures['closed'])} |\n")
        f.write(f"\nAfter Close All: {mb(figures['closed'] - figures['start'])} MB above the start level "
                f"(allowed {mb(ALLOWED_GROWTH_KB)} MB).\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--figures")
    parser.add_argument("--keep", action="store_true", help="keep the work folder and take screenshots")
    parser.add_argument("--verbose", action="store_true", help="log every file opened")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    # Stopped from outside (a time-out of the caller): still stop the X server and the program.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="lumacrest-soak-")
    started = time.time()
    try:
        figures = soak(args, work)
    except Failure as failure:
        log(f"FAILED: {failure}")
        log(f"work folder kept: {work}")
        return 1
    seconds = time.time() - started
    if args.figures:
        write_figures(args.figures, figures, seconds)
        log(f"figures written to {args.figures}")
    log(f"passed in {seconds:.0f} s")
    if args.keep:
        log(f"work folder: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
