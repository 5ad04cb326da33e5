"""A throw-away X desktop for the end-to-end tests: Xvfb on a free display, openbox, the real
lumacrest binary, xdotool for keys and clicks and root-window screenshots read back with PIL.

Everything started here runs in a process group of its own and is killed when the desktop
closes, so a test leaves no process behind whatever happens; the last screenshot of a failing
test stays beside its log.
"""
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "x11"))
import wmready  # noqa: E402

SCREEN = (1280, 1024)
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer")


class Failure(Exception):
    """A check of a test case did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=20.0, interval=0.1):
    """Calls probe until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


class Desktop:
    def __init__(self, out_dir: Path, home: Path):
        self.out = out_dir
        self.home = home
        self.procs = []
        self.display = None
        self.last_shot = None
        self.app = None
        self.app_log = None

    # -- processes ---------------------------------------------------------------------------
    def _spawn(self, args, **kw):
        proc = subprocess.Popen(args, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def env(self, **extra):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
                   XDG_RUNTIME_DIR=str(self.home / "runtime"), QT_QPA_PLATFORM="xcb",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def __enter__(self):
        (self.home / "config").mkdir(parents=True, exist_ok=True)
        (self.home / "runtime").mkdir(mode=0o700, parents=True, exist_ok=True)
        read_fd, write_fd = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                     "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb did not report a display")
        self.display = ":" + number
        self._spawn(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        check(wmready.wait_until_managing(self.display), "openbox did not start managing windows")
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        return False

    def run(self, args, check_rc=True, stderr=False, input_bytes=None, timeout=20):
        result = subprocess.run(args, env=self.env(), input=input_bytes, capture_output=True, timeout=timeout)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(map(str, args))} failed: {result.stderr.decode(errors='replace')}")
        out = result.stdout.decode(errors="replace")
        return out + (result.stderr.decode(errors="replace") if stderr else "")

    def run_bytes(self, args, timeout=20):
        result = subprocess.run(args, env=self.env(), capture_output=True, timeout=timeout)
        if result.returncode != 0:
            raise Failure(f"{' '.join(map(str, args))} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout

    def background(self, args, **kw):
        """A helper client (xclip, the drop client) that the desktop kills at the end."""
        return self._spawn(args, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    # -- the program -------------------------------------------------------------------------
    def start_app(self, binary, *files, log_name="lumacrest.log", cpus=None):
        """Starts the program on the files; cpus ("0", "0,1") keeps it to those processors."""
        check(self.app is None or self.app.poll() is not None, "the program is already running")
        self.app_log = self.out / log_name
        log = open(self.app_log, "wb")
        pinned = ["taskset", "-c", cpus] if cpus else []
        self.app = self._spawn([*pinned, binary, *map(str, files)], env=self.env(), stdout=log,
                               stderr=subprocess.STDOUT)
        log.close()
        return self.app

    def main_window(self, timeout=30):
        return wait_for("the main window", lambda: self.find_window("^Lumacrest"), timeout)

    def quit_app(self, timeout=30):
        """Closes the main window as a user would (the window manager's close), waits for the
        program to end and fails on a non-zero exit or any sanitizer report in its output."""
        check(self.app is not None, "the program is not running")
        window = self.main_window()
        self.run(["xdotool", "windowactivate", "--sync", window], check_rc=False)
        self.key("alt+F4")
        try:
            code = self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after its main window closed")
        self.check_log()
        check(code == 0, f"the program ended with status {code}")
        self.app = None

    def check_log(self):
        text = self.app_log.read_text(errors="replace") if self.app_log else ""
        for mark in SANITIZER_MARKS:
            check(mark not in text, f"sanitizer report in {self.app_log.name}: {mark}")

    def check_alive(self):
        """Fails at once when the program ended by itself (a crash, a sanitizer abort)."""
        if self.app is not None and self.app.poll() is not None:
            self.check_log()
            raise Failure(f"the program ended unexpectedly with status {self.app.returncode}")

    # -- windows, keys and the pointer -------------------------------------------------------
    def find_window(self, name_regex):
        self.check_alive()
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", name_regex], check_rc=False)
        ids = out.split()
        return ids[0] if ids else None

    def wait_window(self, name_regex, timeout=20):
        return wait_for(f"window {name_regex!r}", lambda: self.find_window(name_regex), timeout)

    def wait_dialog(self, name_regex, timeout=20):
        """Waits for a dialog and gives it the keyboard focus (a new window may open without
        it while another window is being activated)."""
        window = self.wait_window(name_regex, timeout)
        time.sleep(0.3)
        self.run(["xdotool", "windowactivate", "--sync", window], check_rc=False)
        self.run(["xdotool", "windowfocus", "--sync", window], check_rc=False)
        time.sleep(0.2)
        return window

    def wait_window_gone(self, name_regex, timeout=20):
        wait_for(f"window {name_regex!r} to close", lambda: self.find_window(name_regex) is None, timeout)

    def title(self, window):
        return self.run(["xdotool", "getwindowname", window]).strip()

    def geometry(self, window):
        """Absolute position and size of the window's client area (xwininfo reports them
        without the window manager's frame, unlike xdotool)."""
        out = self.run(["xwininfo", "-id", window])
        values = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(-?\d+)\s*$", out, re.M))
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def key(self, *keys, delay_ms=60):
        self.run(["xdotool", "key", "--delay", str(delay_ms), *keys])
        time.sleep(0.15)

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])
        time.sleep(0.1)

    def move(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.15)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.run(["xdotool", "click", str(button)])
        time.sleep(0.15)

    # -- screenshots -------------------------------------------------------------------------
    def screenshot(self) -> Image.Image:
        self.check_alive()
        data = self.run_bytes(["import", "-silent", "-window", "root", "png:-"])
        path = self.out / "last-screenshot.png"
        path.write_bytes(data)
        self.last_shot = path
        return Image.open(path).convert("RGB")

    def wait_screen(self, what, probe, timeout=20):
        """Takes screenshots until probe(image) returns something true."""
        return wait_for(what, lambda: probe(self.screenshot()), timeout, interval=0.2)
