#!/usr/bin/python3
"""A monkey for the desktop program, for the AddressSanitizer build: random input for a set time.

Starts its own Xvfb and openbox, the window manager with a bare configuration of its own (no
key bindings, no root menu, mouse buttons that only focus and raise a window), so that no key
or click can start anything outside the program. The program opens a 24-bit photograph, a
palette GIF, a PNG with alpha, an icon and a DLR file; then, until the time is up, the monkey
walks the menus by keyboard (Alt+letter, arrows, Return), answers dialogs with odd values (0,
-1, 256, 100000, letters, nothing), presses shortcuts (Undo, Redo, Copy, Paste, zoom, Esc, the
next picture, full screen), alone or in quick bursts right after a menu command (racing what it
started), clicks, opens the context menu, drags and turns the wheel, the pointer always inside
the program's windows.

Actions that would leave the program's control are refused: file dialogs get a file inside the
run's temporary folder or are cancelled (so Save As never writes elsewhere), print dialogs are
cancelled. Run as root, the program runs as the unprivileged user nobody, so even a stray key
cannot overwrite anything outside world-writable places. When a command ends the program (Exit)
it is started again and the restart counted.

Fails on a crash, any sanitizer report, a hang (the main window does not answer a ping within
--hang-seconds) or a program that does not close when asked at the end. Prints the seed (pass
it back with --seed to make the same choices again), the actions and restarts; --figures writes
them as Markdown.

Usage: monkey.py --program build-test/app/lumacrest [--seconds 60] [--seed N] [--figures FILE]
                 [--keep] [--verbose]"""
import argparse
import collections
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
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "x11"))
sys.path.insert(0, HERE)
import netwm  # noqa: E402
from soak import REPORT, Desktop, Failure, rss_kb, screenshot  # noqa: E402

from PIL import Image  # noqa: E402

# Answers typed into dialog fields.
ODD_VALUES = ["0", "-1", "256", "100000", "abc", "", "x", "65536", "-100000", "2147483648", "3.5", "1e9"]
# Windows whose keys could reach outside the program: never given random keys.
OPEN_DIALOGS = ("Open image file", "Choose the folder to watch")
SAVE_DIALOG = "Save image file"
CANCELLED_DIALOGS = ("Print", "Print Preview", "Page Setup")
# The menus that open with Alt+letter; the one without a mnemonic (Pixmorph) is reached with
# Right from View.
MENU_LETTERS = "fevwh"
SHORTCUTS = [["ctrl+z"], ["ctrl+y"], ["alt+BackSpace"], ["ctrl+c"], ["ctrl+Insert"], ["ctrl+v"], ["shift+Insert"],
             ["KP_Add"], ["KP_Subtract"], ["KP_Divide"], ["Escape"], ["Next"], ["Prior"], ["space"], ["BackSpace"],
             ["Home"], ["End"], ["F11"], ["ctrl+Tab"], ["ctrl+shift+Tab"], ["ctrl+n"], ["ctrl+o"], ["ctrl+s"],
             ["ctrl+p"], ["ctrl+x"], ["shift+Delete"], ["F6"], ["shift+F6"], ["ctrl+F4"], ["Left"], ["Right"],
             ["Up"], ["Down"]]
# Keys pressed in quick bursts, right after a menu command or on their own, to race what the
# command started (an operation on a worker thread, a picture loading). None of them accepts a
# dialog (no Return, no space), so a dialog the command opens is left to the guards.
BURST_KEYS = ["ctrl+z", "ctrl+y", "KP_Add", "KP_Subtract", "KP_Divide", "Escape", "Next", "Prior", "Home", "End",
              "F11", "ctrl+Tab", "ctrl+c", "ctrl+v", "ctrl+F4", "Left", "Right", "Up", "Down"]
# How much of the time goes to each kind of action on the main window.
ACTIONS = [("menu", 30), ("shortcut", 22), ("race", 8), ("burst", 5), ("click", 10), ("context", 10), ("drag", 7),
           ("wheel", 10), ("double", 3)]
# The memory above which the monkey closes every document (documents pile up: Duplicate, New
# Window, the channel splits).
MEMORY_LIMIT_KB = 3 * 1024 * 1024
# Largest picture the program accepts in this run (Resample 100000 x 100000 is refused, as on
# a machine with little memory), so the memory of a run stays bounded.
MAX_PIXELS = 1 << 24
NOBODY = 65534


def log(message):
    print(f"[monkey {time.strftime('%H:%M:%S')}] {message}", flush=True)


def bare_openbox_config(folder):
    """rc.xml and menu.xml for openbox: no key bindings, an empty menu, mouse buttons that only
    focus and raise the window under them. Returns openbox's arguments."""
    menu = os.path.join(folder, "menu.xml")
    with open(menu, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<openbox_menu xmlns="http://openbox.org/3.4/menu">\n'
                '</openbox_menu>\n')
    press = ('<mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>')
    contexts = "".join(f'<context name="{name}">{press}</context>'
                       for name in ("Frame", "Client", "Titlebar", "Title"))
    rc = os.path.join(folder, "rc.xml")
    with open(rc, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">\n'
                '<focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n'
                '<placement><policy>Smart</policy></placement>\n'
                '<desktops><number>1</number></desktops>\n'
                f'<menu><file>{menu}</file></menu>\n'
                '<keyboard></keyboard>\n'
                f'<mouse>{contexts}</mouse>\n'
                '</openbox_config>\n')
    return ["--config-file", rc]


def make_pictures(folder, rng):
    """The pictures the program opens at each start; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    width, height = 640, 480
    noise = Image.effect_noise((width, height), 40)
    photo = Image.merge("RGB", (Image.radial_gradient("L").resize((width, height)),
                                Image.linear_gradient("L").resize((width, height)), noise))
    paths = []

    def save(name, image, **options):
        path = os.path.join(folder, name)
        image.save(path, **options)
        paths.append(path)

    save("photograph.jpg", photo, quality=88)
    save("palette.gif", photo.resize((320, 240)).convert("P", palette=Image.ADAPTIVE, colors=200))
    alpha = Image.linear_gradient("L").rotate(90).resize((300, 200))
    save("alpha.png", Image.merge("RGBA", (*photo.resize((300, 200)).split(), alpha)))
    save("icon.ico", Image.merge("RGBA", (*photo.resize((48, 48)).split(), alpha.resize((48, 48)))),
         sizes=[(16, 16), (32, 32), (48, 48)])
    dlr = os.path.join(folder, "camera.dlr")
    with open(dlr, "wb") as f:
        f.write(b"DLR camera node\r\nframe 3\r\n")
        f.write(bytes(rng.randrange(256) for _ in range(512 * 256)))
    paths.append(dlr)
    return paths


class Program:
    """One run of the program on the pictures; its output goes to a log of its own."""

    def __init__(self, desktop, binary, work, pictures, number):
        self.desktop = desktop
        self.log_path = os.path.join(work, f"program-{number}.log")
        env = dict(desktop.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "HOME": os.path.join(work, "home"),
            "XDG_CONFIG_HOME": os.path.join(work, "home", "config"),
            "XDG_RUNTIME_DIR": os.path.join(work, "home", "runtime"),
            "TMPDIR": os.path.join(work, "home", "tmp"),
            "SANE_CONFIG_DIR": os.path.join(work, "sane"),
            "LUMACREST_MAX_PIXELS": str(MAX_PIXELS),
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
            "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1:quarantine_size_mb=64:fast_unwind_on_malloc=0",
            "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
            "LSAN_OPTIONS": "suppressions=" + os.path.join(HERE, "lsan.supp"),
        })
        env.pop("WAYLAND_DISPLAY", None)
        self.output = open(self.log_path, "w")
        cpus = sorted(os.sched_getaffinity(0))[:2]
        self.process = subprocess.Popen([*unprivileged(), binary, *pictures], env=env, stdout=self.output,
                                        stderr=subprocess.STDOUT, cwd=os.path.join(work, "home"),
                                        preexec_fn=lambda: os.sched_setaffinity(0, cpus))
        self.pid = self.process.pid
        self.main = None

    def alive(self):
        return self.process.poll() is None

    def reports(self):
        self.output.flush()
        with open(self.log_path, errors="replace") as f:
            return [line for line in f if REPORT.search(line)]

    def kill(self):
        if self.alive():
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.output.close()


def unprivileged():
    """The command prefix that runs the program as nobody when the monkey runs as root."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        return []
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]


class Monkey:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.rng = random.Random(args.seed)
        self.counts = collections.Counter()
        self.recent = collections.deque(maxlen=40)
        self.actions_log = open(os.path.join(work, "actions.log"), "w")
        self.restarts = 0
        self.saved = 0
        self.program = None
        self.slowest_ping = 0.0
        self.unknown_titles = set()
        self.answers = collections.Counter()
        self.desktop = None
        self.x = None

    # -- set-up ------------------------------------------------------------------------------
    def prepare(self):
        for name in ("home", "home/config", "home/runtime", "home/tmp", "sane", "saved", "wm"):
            os.makedirs(os.path.join(self.work, name), exist_ok=True)
        os.chmod(os.path.join(self.work, "home", "runtime"), 0o700)
        self.pictures = make_pictures(os.path.join(self.work, "pictures"), self.rng)
        if unprivileged():
            for folder, dirs, files in os.walk(self.work):
                for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                    os.chown(name, NOBODY, NOBODY)
            os.chown(self.work, NOBODY, NOBODY)
        config = bare_openbox_config(os.path.join(self.work, "wm"))
        self.desktop = Desktop(config, {"XDG_CONFIG_HOME": os.path.join(self.work, "wm")})
        self.x = netwm.Connection(self.desktop.display)
        log(f"X server on {self.desktop.display}")

    def start(self):
        number = self.restarts + 1
        self.program = Program(self.desktop, self.args.program, self.work, self.pictures, number)
        deadline = time.time() + 90
        while time.time() < deadline:
            self.check_alive(allow_exit=False)
            main = self.find_main()
            if main:
                self.program.main = main
                return
            self.answer_dialogs()
            time.sleep(0.2)
        raise Failure("the main window did not appear")

    def find_main(self):
        best, best_area = None, 0
        for wid, name in self.windows().items():
            if not name.startswith("Lumacrest"):
                continue
            geometry = self.geometry(wid)
            if geometry and geometry[2] * geometry[3] > best_area:
                best, best_area = wid, geometry[2] * geometry[3]
        return best if best_area >= 500 * 350 else None

    # -- the X side --------------------------------------------------------------------------
    def xdotool(self, *args):
        try:
            result = subprocess.run(["xdotool", *args], env=self.desktop.env, capture_output=True, text=True,
                                    timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure(f"xdotool {' '.join(args)} did not return")
        return result.stdout

    def windows(self):
        """The program's visible top-level windows: id -> title."""
        found = {}
        for wid in self.xdotool("search", "--onlyvisible", "--pid", str(self.program.pid)).split():
            found[wid] = self.xdotool("getwindowname", wid).strip()
        return found

    def dialogs(self):
        """The program's windows that the window manager manages, but the main window: dialogs
        and message boxes. Menus and tool tips (which it does not manage: the keys reach them
        anyway) and native child windows inside the main window are left out."""
        found = {}
        for wid, name in self.windows().items():
            if wid == self.program.main:
                continue
            state = subprocess.run(["xprop", "-id", wid, "WM_STATE"], env=self.desktop.env, capture_output=True,
                                   text=True, timeout=30).stdout
            if "window state: Normal" in state:
                found[wid] = name
        return found

    def geometry(self, wid):
        """(x, y, width, height) of the window's inside on the screen (without the window
        manager's frame), None when it is gone."""
        out = subprocess.run(["xwininfo", "-id", wid], env=self.desktop.env, capture_output=True, text=True,
                             timeout=30).stdout
        values = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(-?\d+)\s*$", out, re.M))
        try:
            return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        except KeyError:
            return None

    def activate(self, wid):
        """Asks the window manager to give the window the focus and waits a moment for it. Not
        xdotool's --sync: it waits for long when a popup menu holds the keyboard; the keys then
        go to the popup, which is the program's too."""
        self.xdotool("windowactivate", wid)
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline and self.xdotool("getactivewindow").strip() != wid:
            time.sleep(0.03)

    def keys(self, *keys):
        self.xdotool("key", "--clearmodifiers", "--delay", "25", *keys)

    def type_text(self, text):
        if text:
            self.xdotool("type", "--clearmodifiers", "--delay", "10", text)

    def point_in(self, wid, margin=4):
        geometry = self.geometry(wid)
        if not geometry:
            return None
        x, y, w, h = geometry
        return (self.rng.randrange(x + margin, x + max(margin + 1, w - margin)),
                self.rng.randrange(y + margin, y + max(margin + 1, h - margin)))

    # -- checks ------------------------------------------------------------------------------
    def check_alive(self, allow_exit=True):
        program = self.program
        if program.alive():
            return True
        status = program.process.returncode
        reports = program.reports()
        if reports:
            raise Failure(f"sanitizer report: {reports[0].strip()} (see {program.log_path})")
        if status != 0 or not allow_exit:
            raise Failure(f"the program ended with status {status} (see {program.log_path})")
        return False

    def check_answers(self):
        """The main window answers a ping within the limit; a crash or report fails at once."""
        if not self.check_alive():
            return
        took = self.x.ping(int(self.program.main, 0), self.args.hang_seconds, self.program.alive)
        if took is None:
            if not self.check_alive():
                return
            raise Failure(f"the main window did not answer within {self.args.hang_seconds} s")
        self.slowest_ping = max(self.slowest_ping, took)
        if took > 2:
            log(f"the main window took {took:.1f} s to answer after {self.recent[-1] if self.recent else '-'}")
        reports = self.program.reports()
        if reports:
            raise Failure(f"sanitizer report: {reports[0].strip()} (see {self.program.log_path})")

    def record(self, kind, detail):
        self.counts[kind] += 1
        line = f"{time.strftime('%H:%M:%S')} {kind}: {detail}"
        self.recent.append(line)
        self.actions_log.write(line + "\n")
        self.actions_log.flush()
        if self.args.verbose:
            log(line)

    # -- dialogs -----------------------------------------------------------------------------
    def answer_dialogs(self):
        """Answers the program's dialogs, guarded ones first; true when one was answered."""
        dialogs = self.dialogs()
        if not dialogs:
            return False
        guarded = [w for w, n in dialogs.items() if n in OPEN_DIALOGS + (SAVE_DIALOG,) + CANCELLED_DIALOGS]
        wid = guarded[0] if guarded else self.rng.choice(sorted(dialogs))
        name = dialogs[wid]
        self.answers[wid] += 1
        if self.answers[wid] == 25:
            # Noted once: a window that takes many answers without going (the run goes on).
            properties = subprocess.run(["xprop", "-id", wid, "WM_CLASS", "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR",
                                         "_NET_WM_STATE"], env=self.desktop.env, capture_output=True, text=True,
                                        timeout=30).stdout
            log(f"window {wid} {name!r} at {self.geometry(wid)} still there after 25 answers: "
                + properties.replace("\n", "; "))
        self.activate(wid)
        if name in OPEN_DIALOGS:
            self.answer_open(name)
        elif name == SAVE_DIALOG:
            self.answer_save()
        elif name in CANCELLED_DIALOGS:
            self.keys("Escape")
            self.record("cancel", name)
        else:
            if name not in KNOWN_DIALOGS and name not in self.unknown_titles and not name.startswith("Lumacrest"):
                self.unknown_titles.add(name)
                log(f"a window of unknown title answered at random: {name!r} at {self.geometry(wid)}")
            self.answer_at_random(wid, name)
        return True

    def answer_open(self, name):
        if self.rng.random() < 0.4:
            self.keys("Escape")
            self.record("cancel", name)
            return
        # A typed name starting with "//" is taken as typed whatever the filter (the same file
        # to the system).
        target = self.rng.choice(self.pictures) if name == "Open image file" else os.path.dirname(self.pictures[0])
        self.keys("ctrl+a")
        self.type_text("/" + target)
        self.keys("Return")
        self.record("file", f"{name}: {os.path.basename(target)}")

    def answer_save(self):
        if self.rng.random() < 0.3:
            self.keys("Escape")
            self.record("cancel", SAVE_DIALOG)
            return
        self.saved += 1
        extension = self.rng.choice(["bmp", "png", "jpg", "tif", "tga", "ico", "dlr", "gif", "pcx", "webp", "xyz"])
        target = os.path.join(self.work, "saved", f"saved{self.saved}.{extension}")
        self.keys("ctrl+a")
        self.type_text("/" + target)
        self.keys("Return")
        self.record("file", f"{SAVE_DIALOG}: {os.path.basename(target)}")

    def answer_at_random(self, wid, name):
        """A few keys into the dialog, ending with the key that answers it (so no key of this
        burst can land in a window the answer opens), or a click inside it."""
        choice = self.rng.random()
        message_box = name.startswith("Lumacrest")
        if choice < 0.15:
            self.keys("Escape")
            self.record("answer", f"{name}: Escape")
        elif choice < 0.3:
            self.keys("Return")
            self.record("answer", f"{name}: Return")
        elif choice < 0.4:
            point = self.point_in(wid)
            if point:
                self.xdotool("mousemove", "--sync", str(point[0]), str(point[1]), "click", "1")
                self.record("answer", f"{name}: click at {point}")
        elif message_box:
            keys = [self.rng.choice(["Tab", "Left", "Right"]) for _ in range(self.rng.randrange(3))]
            self.keys(*keys, self.rng.choice(["Return", "space", "Escape"]))
            self.record("answer", f"{name}: {' '.join(keys)} then a button")
        else:
            tabs = ["Tab"] * self.rng.randrange(5)
            value = self.rng.choice(ODD_VALUES)
            if tabs:
                self.keys(*tabs)
            self.keys("ctrl+a", "BackSpace")
            self.type_text(value)
            extra = [self.rng.choice(["Up", "Down", "space"])] if self.rng.random() < 0.2 else []
            last = self.rng.choice(["Return", "Return", "Tab", "Escape"])
            self.keys(*extra, last)
            self.record("answer", f"{name}: field {len(tabs)} = {value!r} {' '.join(extra)} {last}")

    # -- actions on the main window ----------------------------------------------------------
    def act(self):
        main = self.program.main
        kind = self.rng.choices([k for k, _ in ACTIONS], [w for _, w in ACTIONS])[0]
        self.activate(main)
        if kind in ("menu", "race"):
            letter = self.rng.choice(MENU_LETTERS)
            walk = ["Right"] * (self.rng.randrange(4) if self.rng.random() < 0.3 else 0)
            walk += ["Down"] * self.rng.randrange(1, 20)
            if self.rng.random() < 0.35:
                walk += ["Right"] + ["Down"] * self.rng.randrange(10)
            last = "Escape" if kind == "menu" and self.rng.random() < 0.08 else "Return"
            after = [self.rng.choice(BURST_KEYS) for _ in range(self.rng.randrange(1, 4))] if kind == "race" else []
            self.keys(f"alt+{letter}", *walk, last, *after)
            self.record(kind, f"alt+{letter} {' '.join(walk)} {last} {' '.join(after)}")
        elif kind == "burst":
            keys = [self.rng.choice(BURST_KEYS) for _ in range(self.rng.randrange(3, 9))]
            self.xdotool("key", "--clearmodifiers", "--delay", "5", *keys)
            self.record("burst", " ".join(keys))
        elif kind == "shortcut":
            keys = self.rng.choice(SHORTCUTS)
            self.keys(*keys)
            self.record("shortcut", " ".join(keys))
        elif kind in ("click", "double", "context"):
            point = self.point_in(main)
            if not point:
                return
            button, repeat = {"click": ("1", "1"), "double": ("1", "2"), "context": ("3", "1")}[kind]
            self.xdotool("mousemove", "--sync", str(point[0]), str(point[1]), "click", "--repeat", repeat,
                         "--delay", "60", button)
            detail = f"button {button} x{repeat} at {point}"
            if kind == "context" and self.rng.random() < 0.85:
                time.sleep(0.2)
                walk = ["Down"] * self.rng.randrange(1, 25)
                if self.rng.random() < 0.3:
                    walk += ["Right"] + ["Down"] * self.rng.randrange(8)
                last = "Escape" if self.rng.random() < 0.1 else "Return"
                self.keys(*walk, last)
                detail += f", {' '.join(walk)} {last}"
            self.record(kind, detail)
        elif kind == "drag":
            start, end = self.point_in(main), self.point_in(main)
            if not start or not end:
                return
            steps = self.rng.randrange(2, 8)
            self.xdotool("mousemove", "--sync", str(start[0]), str(start[1]), "mousedown", "1")
            for i in range(1, steps + 1):
                x = start[0] + (end[0] - start[0]) * i // steps
                y = start[1] + (end[1] - start[1]) * i // steps
                self.xdotool("mousemove", "--sync", str(x), str(y))
            self.xdotool("mouseup", "1")
            self.record("drag", f"{start} to {end}")
        elif kind == "wheel":
            point = self.point_in(main)
            if not point:
                return
            button = self.rng.choice(["4", "5", "6", "7"])
            turns = str(self.rng.randrange(1, 6))
            modifier = self.rng.choice([None, None, "ctrl", "shift"])
            command = ["mousemove", "--sync", str(point[0]), str(point[1])]
            if modifier:
                command += ["keydown", modifier]
            command += ["click", "--repeat", turns, "--delay", "30", button]
            if modifier:
                command += ["keyup", modifier]
            self.xdotool(*command)
            self.record("wheel", f"button {button} x{turns}{' with ' + modifier if modifier else ''} at {point}")

    def keep_memory_bounded(self):
        try:
            rss, _ = rss_kb(self.program.pid)
        except (FileNotFoundError, ProcessLookupError, KeyError):
            return
        if rss > MEMORY_LIMIT_KB:
            self.activate(self.program.main)
            self.keys("Escape", "alt+w", *["Down"] * 4, "Return")
            self.record("close-all", f"VmRSS {rss // 1024} MB")

    # -- the run -----------------------------------------------------------------------------
    def run(self):
        self.prepare()
        self.start()
        log(f"seed {self.args.seed}; program started, main window {self.program.main}")
        started = time.time()
        end = started + self.args.seconds
        next_report = started + 30
        while time.time() < end:
            if not self.check_alive():
                self.restart()
                continue
            if not self.answer_dialogs():
                self.act()
            self.check_answers()
            time.sleep(0.05)
            if self.counts.total() % 25 == 0:
                self.keep_memory_bounded()
            if time.time() >= next_report:
                next_report += 30
                log(f"{self.counts.total()} actions, {self.restarts} restarts")
                if self.args.keep:
                    screenshot(self.desktop, os.path.join(self.work, f"screen-{int(time.time() - started)}.png"))
        self.finish()
        return time.time() - started

    def restart(self):
        self.program.output.close()
        self.restarts += 1
        self.record("restart", f"the program ended with status 0 (after {self.recent[-1] if self.recent else '-'})")
        self.start()

    def finish(self):
        """Asks the program to close, answering what it asks meanwhile (No to saving), and
        checks that it ends cleanly within the limit."""
        if not self.check_alive():
            log("the program had just ended by a command, with status 0 and no report")
            return
        deadline = time.time() + self.args.close_seconds
        asked = 0.0
        tries = collections.Counter()
        while self.program.alive() and time.time() < deadline:
            if time.time() - asked > 5:
                self.x.request_close(int(self.program.main, 0))
                asked = time.time()
                time.sleep(0.5)
            for wid, name in sorted(self.dialogs().items()):
                self.activate(wid)
                # "Save changes to ...?": No; a box that has no No (OK and Cancel), and any
                # other dialog: Escape.
                tries[wid] += 1
                self.keys("alt+n" if name.startswith("Lumacrest") and tries[wid] % 2 == 1 else "Escape")
            time.sleep(0.3)
        if self.program.alive():
            raise Failure(f"the program did not close within {self.args.close_seconds} s of being asked")
        self.program.process.wait()
        self.check_alive()
        self.program.output.close()
        log("the program closed when asked, with status 0 and no report")


KNOWN_DIALOGS = {"Resample", "Threshold", "Watch Folder", "Rotate", "Increase Bpp", "Opacity", "Options",
                 "Decrease Bpp", "DL Image Parameter", "Colorize", "Dither", "About Lumacrest",
                 "How to use Lumacrest", "Select Source", "Capture"}


def write_figures(path, monkey, seconds):
    counts = monkey.counts
    actions = sum(v for k, v in counts.items() if k not in ("restart", "close-all"))
    with open(path, "w") as f:
        f.write(f"# Monkey on the desktop program, {time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC\n\n")
        f.write("tests/soak/monkey.py on the AddressSanitizer build (Debug, ASan + UBSan), Xvfb 1280 x 1024 and "
                "openbox\nwith a bare configuration, the program on two processors "
                f"(`--seconds {monkey.args.seconds} --seed {monkey.args.seed}`).\n"
                "Pictures opened at each start: a 24-bit JPEG photograph, a palette GIF, a PNG with alpha, an icon "
                "and a DLR file.\n\n")
        f.write("| figure | value |\n|---|---|\n")
        f.write(f"| run time | {seconds:.0f} s |\n| seed | {monkey.args.seed} |\n| actions | {actions} |\n")
        for kind in ("menu", "race", "shortcut", "burst", "click", "double", "context", "drag", "wheel", "answer", "file",
                     "cancel"):
            f.write(f"| of them {kind} | {counts[kind]} |\n")
        f.write(f"| restarts (a command ended the program) | {counts['restart']} |\n")
        f.write(f"| Close All for memory | {counts['close-all']} |\n")
        f.write(f"| slowest answer to a ping | {monkey.slowest_ping:.2f} s |\n")
        f.write("| crashes | 0 |\n| sanitizer reports | 0 |\n| hangs | 0 |\n")
        f.write("| closed when asked at the end | yes |\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--hang-seconds", type=float, default=30, help="longest wait for the main window to answer")
    parser.add_argument("--close-seconds", type=float, default=60, help="longest wait for the program to close")
    parser.add_argument("--figures")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--verbose", action="store_true", help="log every action")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 2 ** 31)
    log(f"seed {args.seed} (repeat with --seed {args.seed})")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="lumacrest-monkey-")
    os.chmod(work, 0o755)
    monkey = Monkey(args, work)
    ok = False
    try:
        seconds = monkey.run()
        ok = True
    except Failure as failure:
        log(f"FAILED: {failure}")
        if monkey.desktop:
            screenshot(monkey.desktop, os.path.join(work, "failure.png"))
        log("last actions:\n  " + "\n  ".join(monkey.recent))
        log(f"seed {args.seed}; work folder kept: {work}")
    finally:
        if monkey.program:
            monkey.program.kill()
        if monkey.x:
            monkey.x.close()
        if monkey.desktop:
            monkey.desktop.close()
        monkey.actions_log.close()
    if not ok:
        return 1
    counts = monkey.counts
    log(f"passed: {counts.total() - counts['restart']} actions in {seconds:.0f} s, {counts['restart']} restarts, "
        f"seed {args.seed}; " + ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    if args.figures:
        write_figures(args.figures, monkey, seconds)
        log(f"figures written to {args.figures}")
    if args.keep:
        log(f"work folder: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
