"""A throw-away Wayland desktop for the end-to-end tests: sway on its headless backend (no display
hardware, pixman rendering) with a private D-Bus session bus, PipeWire, xdg-desktop-portal and
xdg-desktop-portal-wlr (which takes screenshots with grim), the real lumacrest binary on Qt's
Wayland platform, wtype for keys and grim screenshots read back with PIL.

sway refuses to run as root, so as root the session runs as an unprivileged user made for the
tests (setpriv keeps the process ids, so the session can end what it started). Everything runs
in process groups of its own and is killed when the session closes.
"""
import glob
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import time
from io import BytesIO
from pathlib import Path

from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
from desktop import Desktop, Failure, check, wait_for  # noqa: E402,F401

SCREEN = (1280, 800)
BACKGROUND = (32, 64, 96)          # the output's solid background
TEST_USER = "lumacrest-wl"

# Without XWayland the program can only run on Qt's Wayland platform.
SWAY_CONFIG = f"""\
xwayland disable
output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]} position 0 0 bg #{BACKGROUND[0]:02x}{BACKGROUND[1]:02x}{BACKGROUND[2]:02x} solid_color
default_border normal
focus_follows_mouse no
"""

# The portal backend's settings: no output chooser for screen casts (the screenshot of the whole
# screen needs none).
PORTAL_WLR_CONFIG = """\
[screencast]
chooser_type=none
"""


NO_SERVICES_BUS_CONFIG = """\
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


def test_user():
    """The unprivileged user the session runs as when the tests run as root (made if missing)."""
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", TEST_USER], check=True, capture_output=True)
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


class WaylandSession(Desktop):
    """The X desktop's process handling, program checks and screenshot waits, over Wayland."""

    def __init__(self, out_dir: Path, work: Path, portal=True):
        super().__init__(out_dir, work / "home")
        self.work = work
        self.portal = portal
        self.runtime = work / "runtime"
        self.files = work / "files"       # pictures the tests make and the program writes
        self.uid = self.gid = None
        self.prefix = []

    # -- processes ---------------------------------------------------------------------------
    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                            "SWAYSOCK", "XAUTHORITY")}
        env.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / "config"),
                   XDG_RUNTIME_DIR=str(self.runtime), XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="sway", DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.runtime}/bus",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1")
        if getattr(self, "wayland_display", None):
            env["WAYLAND_DISPLAY"] = self.wayland_display
        if getattr(self, "swaysock", None):
            env["SWAYSOCK"] = self.swaysock
        if self.uid is not None:
            env["USER"] = env["LOGNAME"] = TEST_USER
            # The leak suppressions, where the session's user can read them.
            env["LSAN_OPTIONS"] = re.sub(r"suppressions=[^:]*", f"suppressions={self.work / 'lsan.supp'}",
                                         env.get("LSAN_OPTIONS", ""))
        env.update(extra)
        return env

    def _spawn(self, args, env=None, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen([*self.prefix, *map(str, args)], env=env or self.env(),
                                start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def _own(self, path: Path, mode):
        path.mkdir(mode=mode, parents=True, exist_ok=True)
        os.chmod(path, mode)
        if self.uid is not None:
            os.chown(path, self.uid, self.gid)

    def __enter__(self):
        if os.getuid() == 0:
            self.uid, self.gid = test_user()
            self.prefix = ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--"]
        os.chmod(self.work, 0o755)
        suppressions = re.search(r"suppressions=([^:]*)", os.environ.get("LSAN_OPTIONS", ""))
        if suppressions and Path(suppressions.group(1)).is_file():
            shutil.copy(suppressions.group(1), self.work / "lsan.supp")
            os.chmod(self.work / "lsan.supp", 0o644)
        self._own(self.home, 0o700)
        self._own(self.home / "config", 0o700)
        self._own(self.runtime, 0o700)
        self._own(self.files, 0o755)
        config = self.home / "config"
        (self.work / "sway.conf").write_text(SWAY_CONFIG)
        wlr = config / "xdg-desktop-portal-wlr"
        self._own(wlr, 0o700)
        (wlr / "config").write_text(PORTAL_WLR_CONFIG)
        if self.uid is not None:
            os.chown(wlr / "config", self.uid, self.gid)

        # Without the portal, the bus is one that starts no services (the installed portal would).
        bus_config = ["--session"]
        if not self.portal:
            (self.work / "bus.conf").write_text(NO_SERVICES_BUS_CONFIG)
            bus_config = [f"--config-file={self.work / 'bus.conf'}"]
        bus = self._spawn(["dbus-daemon", *bus_config, "--nofork", f"--address=unix:path={self.runtime}/bus",
                           "--print-address=1"], stdout=subprocess.PIPE)
        check(bus.stdout.readline().strip() != b"", "the D-Bus session bus did not start")
        self._spawn(["sway", "-c", self.work / "sway.conf"], stdout=open(self.out / "sway.log", "wb"),
                    stderr=subprocess.STDOUT)
        def sockets():
            wayland = [p for p in glob.glob(str(self.runtime / "wayland-*")) if not p.endswith(".lock")]
            ipc = glob.glob(str(self.runtime / "sway-ipc.*.sock"))
            return (wayland[0], ipc[0]) if wayland and ipc else None
        wayland, ipc = wait_for("the compositor's sockets", sockets)
        self.wayland_display = Path(wayland).name
        self.swaysock = ipc
        wait_for("sway's output", lambda: self.outputs_ready(), 20)
        # A virtual keyboard that stays: the seat has a keyboard for the whole session, so the
        # program's windows get the keyboard focus (each wtype call adds its own only while it runs).
        self._spawn(["wtype", "-s", "3600000"])
        time.sleep(0.3)
        if self.portal:
            self.start_portal(wlr / "config")
        return self

    def start_portal(self, backend_config):
        self._spawn(["pipewire"], stdout=open(self.out / "pipewire.log", "wb"), stderr=subprocess.STDOUT)
        wait_for("PipeWire", lambda: (self.runtime / "pipewire-0").exists(), 20)
        self._spawn(["/usr/libexec/xdg-desktop-portal-wlr", "-l", "INFO", "-c", backend_config],
                    stdout=open(self.out / "portal-wlr.log", "wb"), stderr=subprocess.STDOUT)
        wait_for("the wlr portal backend", lambda: self.bus_has("org.freedesktop.impl.portal.desktop.wlr"), 20)
        self._spawn(["/usr/libexec/xdg-desktop-portal", "-r"], stdout=open(self.out / "portal.log", "wb"),
                    stderr=subprocess.STDOUT)
        wait_for("the desktop portal", lambda: self.bus_has("org.freedesktop.portal.Desktop"), 30)

    def __exit__(self, *exc):
        super().__exit__(*exc)
        # Services the bus started on demand (the permission and document stores) run as the
        # session's user in the bus's process group, which is gone by now; any left are ours.
        if self.uid is not None:
            for pid in self.session_pids():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        return False

    def session_pids(self):
        """Processes of the test user that see this session's runtime folder."""
        pids = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if entry.stat().st_uid != self.uid:
                    continue
                environ = (entry / "environ").read_bytes()
            except OSError:
                continue
            if f"XDG_RUNTIME_DIR={self.runtime}".encode() in environ.split(b"\0"):
                pids.append(int(entry.name))
        return pids

    def run(self, args, check_rc=True, input_bytes=None, timeout=20):
        result = subprocess.run([*self.prefix, *map(str, args)], env=self.env(), input=input_bytes,
                                capture_output=True, timeout=timeout)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(map(str, args))} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout

    def background(self, args):
        """A helper client (wl-copy) that the session kills at the end."""
        return self._spawn(args)

    def bus_has(self, name):
        out = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                       check_rc=False)
        return b"boolean true" in out

    def outputs_ready(self):
        out = self.run(["swaymsg", "-r", "-t", "get_outputs"], check_rc=False)
        try:
            return any(o.get("active") for o in json.loads(out or b"[]"))
        except ValueError:
            return False

    def give(self, path: Path):
        """Makes a file the test wrote readable by the session's user."""
        os.chmod(path, 0o644)
        return path

    # -- the program -------------------------------------------------------------------------
    def readable_copy(self, binary):
        """The program as the session's user can run it: run as root from a build the user may not
        reach (a clone under /root), it is copied with the TWAIN source manager and the SANE
        helper it finds beside itself."""
        if self.uid is None:
            return binary
        folder = self.work / "bin"
        folder.mkdir(mode=0o755, exist_ok=True)
        source = Path(binary).resolve()
        companions = [source.parent.parent / "acquisition" / name
                      for name in ("liblumacrest_twain_dsm.so", "lumacrest-sane-helper")]
        for path in [source, *companions]:
            if path.exists():
                shutil.copy2(path, folder / path.name)
                os.chmod(folder / path.name, 0o755)
        return folder / source.name

    def start_app(self, binary, *files, log_name="lumacrest.log"):
        check(self.app is None or self.app.poll() is not None, "the program is already running")
        self.app_log = self.out / log_name
        log = open(self.app_log, "wb")
        self.app = self._spawn([self.readable_copy(binary), *files], stdout=log, stderr=subprocess.STDOUT)
        log.close()
        return self.app

    def quit_app(self, timeout=30):
        """Closes the main window as a user would (the compositor's close), waits for the program
        to end and fails on a non-zero exit or any sanitizer report in its output."""
        check(self.app is not None, "the program is not running")
        self.sway('[app_id="^lumacrest$" title="^Lumacrest"] kill')
        try:
            code = self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after its main window closed")
        self.check_log()
        check(code == 0, f"the program ended with status {code}")
        self.app = None

    # -- the compositor ----------------------------------------------------------------------
    def sway(self, command):
        out = json.loads(self.run(["swaymsg", "-r", command], check_rc=False) or b"[]")
        check(all(r.get("success") for r in out), f"swaymsg {command!r}: {out}")

    def windows(self):
        """The compositor's windows: (title, app id, content rectangle x, y, w, h, focused)."""
        tree = json.loads(self.run(["swaymsg", "-r", "-t", "get_tree"]))
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                rect, inner = node["rect"], node["window_rect"]
                found.append((node.get("name") or "", node.get("app_id") or "",
                              (rect["x"] + inner["x"], rect["y"] + inner["y"], inner["width"], inner["height"]),
                              node.get("focused", False)))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def find_window(self, title_regex):
        self.check_alive()
        for title, _, rect, _ in self.windows():
            if re.search(title_regex, title):
                return rect
        return None

    def title_of_main(self):
        for title, app_id, _, _ in self.windows():
            if app_id == "lumacrest" and title.startswith("Lumacrest"):
                return title
        return None

    def main_window(self, timeout=30):
        return wait_for("the main window", lambda: self.find_window("^Lumacrest"), timeout)

    def wait_window(self, title_regex, timeout=20):
        return wait_for(f"window {title_regex!r}", lambda: self.find_window(title_regex), timeout)

    def wait_window_gone(self, title_regex, timeout=20):
        wait_for(f"window {title_regex!r} to close", lambda: self.find_window(title_regex) is None, timeout)

    def wait_focused(self, title_regex, timeout=20):
        """Waits until the window with that title has the keyboard focus."""
        def focused():
            self.check_alive()
            return any(f and re.search(title_regex, t) for t, _, _, f in self.windows())
        wait_for(f"the focus on {title_regex!r}", focused, timeout)
        time.sleep(0.3)

    # -- keys --------------------------------------------------------------------------------
    def key(self, *keys, delay=0.12):
        """Keys by their X keysym names, with modifiers as in "ctrl+c" or "alt+f"."""
        for key in keys:
            parts = key.split("+")
            mods, name = parts[:-1], parts[-1]
            args = []
            for mod in mods:
                args += ["-M", mod]
            args += ["-k", name]
            for mod in reversed(mods):
                args += ["-m", mod]
            self.run(["wtype", *args])
            time.sleep(delay)

    def type(self, text):
        self.run(["wtype", "-d", "10", "--", text])
        time.sleep(0.1)

    # -- screenshots -------------------------------------------------------------------------
    def screenshot(self) -> Image.Image:
        self.check_alive()
        data = self.run(["grim", "-t", "png", "-l", "0", "-"])
        path = self.out / "last-screenshot.png"
        path.write_bytes(data)
        self.last_shot = path
        return Image.open(BytesIO(data)).convert("RGB")

    def keep_shot(self, name):
        """A screenshot of the screen as it is now, kept beside the log."""
        self.screenshot()
        shutil.copy(self.last_shot, self.out / name)
