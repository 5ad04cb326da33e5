#!/usr/bin/python3
"""End-to-end cases on Wayland: the real lumacrest binary on Qt's Wayland platform in a headless
sway session, driven with wtype and sway's IPC and checked on grim screenshots.

Usage: cases.py CASE --binary LUMACREST --cli LUMACREST_CLI --out DIR
The case's log, the program's output, the session's logs and (on failure) its last screenshot
stay in DIR.
"""
import argparse
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

from PIL import Image

from session import SCREEN, WaylandSession, check, wait_for

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import pictures as pic  # noqa: E402

# Where the menus are in the menu bar, counted from "&File" (reached with Alt+F).
MENU_STEPS = {"File": 0, "Edit": 1, "View": 2, "Pixmorph": 3}


class Case:
    def __init__(self, session: WaylandSession, args):
        self.s = session
        self.args = args
        self.main = None

    def log(self, text):
        print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)

    def color_file(self, name="colour.png", size=(180, 110), mark=pic.COLOR_MARK, dpi=None):
        img = pic.color_pattern(*size, mark=mark)
        path = self.s.files / name
        img.save(path, **({"dpi": dpi} if dpi else {}))
        return self.s.give(path), img

    def start(self, *files):
        self.s.start_app(self.args.binary, *files)
        self.main = self.s.main_window()
        self.s.wait_focused("^Lumacrest")
        return self.main

    def wait_picture(self, expected, mark, mark_size=pic.MARK, count=1, what="the picture"):
        """Waits until `count` copies of the picture are on the screen, each exactly as expected;
        returns the top-left corner of the first."""
        def probe(shot):
            corners = pic.find_marks(shot, mark, mark_size)
            good = [c for c in corners if pic.differing_pixels(shot, c[0], c[1], expected) == 0]
            return good if len(good) == count else None
        return self.s.wait_screen(f"{what} on the screen", probe)[0]

    def prompt(self):
        """The status bar's first pane (the menu prompts), read off the screen."""
        x, y, w, h = self.s.main_window()
        strip = self.s.screenshot().crop((x, y + h - 20, x + min(420, w), y + h - 2))
        return pic.read_text(strip)

    def prompt_shows_an_item(self, timeout=3.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.prompt() not in ("", "Ready"):
                return True
            time.sleep(0.2)
        return False

    def menu(self, title, prompt):
        """Opens a menu of the menu bar with the keyboard and walks down its items until the
        status bar shows the wanted item's prompt; then chooses it."""
        # Alt+F opens the File menu with its first item's prompt; a press that came before the
        # window had the keyboard is repeated.
        for _ in range(3):
            self.s.key("alt+f")
            if self.prompt_shows_an_item():
                break
        for _ in range(MENU_STEPS[title]):
            self.s.key("Right")
        wanted = re.sub(r"\s", "", prompt)
        for _ in range(30):
            time.sleep(0.2)
            read = re.sub(r"\s", "", self.prompt())
            if read == wanted:
                self.s.key("Return")
                return
            self.s.key("Down")
        raise AssertionError(f"no item with the prompt {prompt!r} in the menu {title!r}")

    def answer_file_dialog(self, title, path):
        """Types the path into the file dialog of that title (over what it proposes) and OKs it."""
        self.s.wait_window(f"^{title}$")
        self.s.wait_focused(f"^{title}$")
        self.s.key("ctrl+a")
        self.s.type(str(path))
        self.s.key("Return")
        self.s.wait_window_gone(f"^{title}$")

    def check_title(self, text):
        wait_for(f"{text!r} in the main window's title", lambda: text in (self.s.title_of_main() or ""), 15)


def read_lines(img):
    """The lines of text on img, read with tesseract as a block."""
    return [line.strip() for line in pic._tesseract(img, "--psm", "6").splitlines() if line.strip()]


# -- the cases ---------------------------------------------------------------------------------

def case_open_picture(c: Case):
    """File > Open... (Ctrl+O), the path typed into the dialog: the picture appears exactly, in a
    child window inside the main window, and the title names the file."""
    path, img = c.color_file()
    main = c.start()
    c.s.key("ctrl+o")
    c.answer_file_dialog("Open image file", path)
    x, y = c.wait_picture(img, pic.COLOR_MARK)
    mx, my, mw, mh = main
    c.log(f"picture at {x},{y}; main window {main}")
    check(mx < x and x + img.width < mx + mw and my + 40 < y and y + img.height < my + mh,
          "the picture is not inside the main window's client area")
    c.check_title("colour.png")
    c.s.keep_shot("program.png")
    c.s.quit_app()


def case_zoom(c: Case):
    """Keypad +, / and -: the picture at 2:1 and back at 1:1, then at 1:2."""
    path, img = c.color_file()
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)
    c.s.key("KP_Add")
    zoomed = img.resize((img.width * 2, img.height * 2), Image.NEAREST)
    c.wait_picture(zoomed, pic.COLOR_MARK, pic.MARK * 2, what="the picture at 2:1")
    c.s.keep_shot("zoom-2-1.png")
    c.s.key("KP_Divide")
    c.wait_picture(img, pic.COLOR_MARK, what="the picture back at 1:1")
    c.s.key("KP_Subtract")
    # The marker at 1:2 is 2 x 2; the 4 x 4 one at 1:1 would match a 2 x 2 search as well.
    corner = c.s.wait_screen("the picture at 1:2", lambda shot: (
        None if pic.find_marks(shot, pic.COLOR_MARK, 3) else (pic.find_marks(shot, pic.COLOR_MARK, 2) or [None])[0]))
    c.log(f"the picture at 1:2 at {corner}")
    c.s.quit_app()


def case_rotate_undo(c: Case):
    """Pixmorph > Rotate... through the keyboard, its dialog answered with 30 degrees: the rotated
    picture, the same as lumacrest-cli makes; Undo (Ctrl+Z) brings the picture back."""
    path, img = c.color_file()
    c.start(path)
    x, y = c.wait_picture(img, pic.COLOR_MARK)
    expected_path = c.s.work / "rotated.bmp"
    subprocess.run([c.args.cli, "convert", str(path), str(expected_path), "--rotate", "30"], check=True)
    expected = Image.open(expected_path).convert("RGB")
    c.menu("Pixmorph", "Rotate")
    c.s.wait_window("^Rotate$")
    c.s.wait_focused("^Rotate$")
    # The dialog opens with the focus in the angle's field.
    c.s.key("ctrl+a")
    c.s.type("30")
    c.s.key("Return")
    c.s.wait_window_gone("^Rotate$")
    c.s.wait_screen("the rotated picture", lambda shot: pic.differing_pixels(shot, x, y, expected) == 0, 60)
    c.s.keep_shot("rotated.png")
    c.s.key("ctrl+z")
    c.wait_picture(img, pic.COLOR_MARK, what="the picture after Undo")
    c.s.quit_app()


def case_clipboard(c: Case):
    """Copy (Ctrl+C): wl-paste reads image/bmp and image/png, both the picture; Paste (Ctrl+V) of a
    PNG that wl-copy offers opens it as a new document."""
    path, img = c.color_file()
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)
    c.s.key("ctrl+c")
    types = wait_for("the copied picture on the clipboard", lambda: (lambda t: t if "image/bmp" in t else None)(
        c.s.run(["wl-paste", "--list-types"], check_rc=False).decode().split()), 10)
    c.log(f"clipboard types: {types}")
    for mime, name in (("image/bmp", "copied.bmp"), ("image/png", "copied.png")):
        check(mime in types, f"{mime} not offered on the clipboard")
        data = c.s.run(["wl-paste", "--no-newline", "--type", mime])
        out = c.s.work / name
        out.write_bytes(data)
        got = Image.open(out)
        check(got.size == img.size, f"{mime}: size {got.size}, expected {img.size}")
        check(pic.largest_difference(got, img) == 0, f"{mime}: the pixels differ")

    paste_path, paste_img = c.color_file("other.png", (150, 90), pic.PASTE_MARK)
    c.s.background(["sh", "-c", f"exec wl-copy --foreground --type image/png < '{paste_path}'"])
    wait_for("the other picture on the clipboard", lambda: b"image/png" in c.s.run(
        ["wl-paste", "--list-types"], check_rc=False) and b"image/bmp" not in c.s.run(
        ["wl-paste", "--list-types"], check_rc=False), 10)
    c.s.key("ctrl+v")
    c.wait_picture(paste_img, pic.PASTE_MARK, what="the pasted picture")
    c.wait_picture(img, pic.COLOR_MARK, what="the first picture, still there")
    c.s.quit_app()


def case_capture_desktop(c: Case):
    """File > Capture...: the dialog lists "Desktop" and "Choose a window or area..."; Desktop
    through the desktop portal gives "Captured Image 1", a picture of the whole screen with the
    program's window and its picture where they were."""
    # xdg-desktop-portal-wlr writes every screenshot to one file; one that another user left
    # there could not be replaced by the session's user.
    stale = Path("/tmp/out.png")
    if c.s.uid is not None and stale.exists() and stale.stat().st_uid != c.s.uid:
        stale.unlink()
    path, img = c.color_file()
    c.start(path)
    x, y = c.wait_picture(img, pic.COLOR_MARK)
    screen_before = c.s.screenshot()
    c.menu("File", "Capture...")
    dialog = c.s.wait_window("^Capture$")
    c.s.wait_focused("^Capture$")
    shot = c.s.screenshot()
    c.s.keep_shot("capture-dialog.png")
    box = shot.crop((dialog[0], dialog[1], dialog[0] + dialog[2], dialog[1] + dialog[3]))
    # The selected entry (light text on the selection's colour) is read once another is selected.
    listed = read_lines(box)
    c.s.key("Down")
    c.s.wait_screen("the second entry selected", lambda shot: pic.largest_difference(
        shot.crop((dialog[0], dialog[1], dialog[0] + dialog[2], dialog[1] + dialog[3])), box) > 0)
    listed += read_lines(c.s.screenshot().crop((dialog[0], dialog[1], dialog[0] + dialog[2], dialog[1] + dialog[3])))
    c.s.key("Up")
    time.sleep(0.3)
    c.log(f"the dialog reads {listed!r}")
    check("Desktop" in listed, "the dialog does not list Desktop")
    check("Choose a window or area..." in listed, "the dialog does not offer to choose a window or area")
    c.s.key("Return")
    c.s.wait_window_gone("^Capture$")
    c.check_title("Captured Image 1")
    time.sleep(0.5)
    c.s.keep_shot("captured.png")
    # The captured document saved as a BMP file (File > Save As...).
    saved = c.s.files / "captured.bmp"
    c.menu("File", "Save the active document with a new name")
    c.answer_file_dialog("Save image file", saved)
    wait_for("the saved capture", lambda: saved.exists() and saved.stat().st_size > 54 + SCREEN[0] * SCREEN[1] * 3 - 1)
    time.sleep(0.5)
    captured = Image.open(saved).convert("RGB")
    captured.save(c.s.out / "captured-desktop.png")
    check(captured.size == SCREEN, f"the capture is {captured.size}, not the screen's {SCREEN}")
    check(pic.differing_pixels(captured, x, y, img) == 0,
          "the capture does not show the picture where it was on the screen")
    # Above the picture the capture shows what the screen showed (menu bar, toolbar, title).
    top = (0, 0, SCREEN[0], max(1, y - 10))
    check(pic.largest_difference(captured.crop(top), screen_before.crop(top)) == 0,
          "the capture's top differs from the screen")
    c.s.quit_app()


def case_capture_without_portal(c: Case):
    """File > Capture... in a session without the desktop portal: a message says what capture
    needs, no dialog and no document come."""
    path, img = c.color_file()
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)
    c.menu("File", "Capture...")
    box = c.s.wait_window("^Capture$")
    c.s.wait_focused("^Capture$")
    c.s.keep_shot("no-portal.png")
    text = " ".join(read_lines(c.s.screenshot().crop((box[0], box[1], box[0] + box[2], box[1] + box[3]))))
    c.log(f"the message reads {text!r}")
    check("needs the desktop portal" in text, "the message does not say that capture needs the portal")
    check("Desktop" not in text.replace("desktop portal", ""), "the Capture dialog came instead of the message")
    c.s.key("Return")
    c.s.wait_window_gone("^Capture$")
    time.sleep(1.0)
    check(c.s.title_of_main() == "Lumacrest - colour.png", f"the title is {c.s.title_of_main()!r}: a document came")
    c.wait_picture(img, pic.COLOR_MARK, what="the picture, alone as before")
    c.s.quit_app()


def case_full_screen(c: Case):
    """F11: the compositor gives the program the whole screen, the picture alone on black with
    its marker; Esc brings the window and the picture back where they were."""
    path, img = c.color_file()
    c.start(path)
    x, y = c.wait_picture(img, pic.COLOR_MARK)
    c.s.key("F11")

    def alone(shot):
        corners = [shot.getpixel(p) for p in ((0, 0), (SCREEN[0] - 1, 0), (0, SCREEN[1] - 1),
                                              (SCREEN[0] - 1, SCREEN[1] - 1))]
        if any(p != (0, 0, 0) for p in corners) or c.s.main_window()[2:] != SCREEN:
            return None
        marks = pic.find_marks(shot, pic.COLOR_MARK, 1)
        return marks[0] if marks else None
    where = c.s.wait_screen("the picture alone on the whole screen", alone)
    c.log(f"full screen, the picture's corner at {where}")
    check(where == ((SCREEN[0] - img.width) // 2, (SCREEN[1] - img.height) // 2),
          f"the picture at {where} is not centred on the screen")
    check(pic.differing_pixels(c.s.screenshot(), *where, img) == 0, "the picture in full screen differs")
    c.s.keep_shot("full-screen.png")
    c.s.key("Escape")
    c.s.wait_screen("the picture back in its window", lambda shot: (
        pic.differing_pixels(shot, x, y, img) == 0 and c.s.main_window()[2:] != SCREEN))
    c.s.quit_app()


def case_print_pdf(c: Case):
    """Print (Ctrl+P) to a PDF file through Qt's print dialog: one page with the picture near its
    top-left corner at its physical size (72 dpi here)."""
    path, img = c.color_file(dpi=(72, 72))
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)
    c.s.key("ctrl+p")
    c.s.wait_window("^Print$")
    c.s.wait_focused("^Print$")
    c.s.key("Return")
    home = c.s.home
    pdfs = wait_for("the PDF", lambda: [p for p in home.glob("*.pdf") if p.stat().st_size > 0], 30)
    check(len(pdfs) == 1, f"{len(pdfs)} PDF files written")
    c.s.wait_window_gone("^Print")
    info = wait_for("a complete PDF", lambda: (lambda r: r.returncode == 0 and r.stdout)(
        subprocess.run(["pdfinfo", str(pdfs[0])], capture_output=True, text=True)), 20)
    check("Pages:           1" in info, "the PDF does not have exactly one page")
    subprocess.run(["pdftoppm", "-r", "72", "-png", "-singlefile", str(pdfs[0]), str(c.s.work / "page")], check=True)
    page = Image.open(c.s.work / "page.png").convert("RGB")
    page.save(c.s.out / "page.png")
    ink = Image.eval(page.convert("L"), lambda v: 255 if v < 250 else 0).getbbox()
    check(ink is not None, "the page is blank")
    left, top, right, bottom = ink
    c.log(f"page {page.size}, picture at {left},{top} {right - left}x{bottom - top}")
    check(0 < left < 60 and 0 < top < 60, "the picture is not near the page's top-left corner")
    check(img.width - 12 <= right - left <= img.width and img.height - 12 <= bottom - top <= img.height,
          "the picture is not printed at its physical size")
    printed = page.crop(ink)
    check(pic.mean_difference(printed, img.resize(printed.size, Image.BILINEAR)) < 12,
          "the printed picture differs from the image")
    c.s.quit_app()


def case_lock_keys(c: Case):
    """The Caps Lock pane follows the modifiers of the key events: on with a key typed while
    Caps Lock holds, off again with the next key typed without it."""
    path, img = c.color_file()
    c.start(path)
    c.wait_picture(img, pic.COLOR_MARK)

    def caps_pane():
        x, y, w, h = c.s.main_window()
        shot = c.s.screenshot()
        # The CAP pane alone (the panes' frames would read as letters).
        return pic.read_text(shot.crop((x + w - 153, y + h - 19, x + w - 113, y + h - 3)))
    check("CAP" not in caps_pane(), "CAP shows before Caps Lock")
    # wtype's keyboard is new to the compositor: it is given time to become the seat's keyboard
    # before the key comes.
    c.s.run(["wtype", "-s", "300", "-M", "capslock", "-s", "300", "-k", "x", "-s", "300", "-m", "capslock"])
    wait_for("CAP in the status bar", lambda: "CAP" in caps_pane(), 10)
    c.s.keep_shot("caps-lock.png")
    c.s.key("x")
    wait_for("CAP gone from the status bar", lambda: "CAP" not in caps_pane(), 10)
    c.s.quit_app()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


class Tee:
    def __init__(self, stream, path):
        self.stream = stream
        self.file = open(path, "w")

    def write(self, text):
        self.stream.write(text)
        self.file.write(text)
        self.file.flush()

    def flush(self):
        self.stream.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--deadline", type=int, default=150)
    args = parser.parse_args()
    out = Path(args.out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    sys.stdout = Tee(sys.stdout, out / "case.log")
    sys.stderr = sys.stdout

    def give_up(signum, _frame):
        raise AssertionError(f"stopped by signal {signum} (deadline or CTest time-out)")
    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(args.deadline)
    work = Path(tempfile.mkdtemp(prefix="lumacrest-wayland-"))
    ok = False
    try:
        with WaylandSession(out, work, portal=args.case != "capture_without_portal") as session:
            try:
                CASES[args.case](Case(session, args))
                ok = True
            except Exception:
                traceback.print_exc()
                if session.last_shot and session.last_shot.exists():
                    shutil.copy(session.last_shot, out / "failure.png")
                    print(f"last screenshot: {out / 'failure.png'}")
                if session.app_log and session.app_log.exists():
                    print("program output:\n" + session.app_log.read_text(errors="replace")[-4000:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASSED" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
